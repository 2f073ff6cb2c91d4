// A trader's programs' order names: the ended ones are remembered up to the bound, the oldest
// forgotten first, and the table of remembered names, once past its small start, never rehashes
// again however many orders end (a rehash of thousands of names holds the venue's thread up).
#include <gtest/gtest.h>

#include <string>

#include "server/venue/client_orders.h"

namespace zve::testing {
namespace {

using venue::ClientOrders;

std::string Name(std::size_t i) {
  return "order-" + std::to_string(i);
}

ClientOrders::Ended EndedAs(std::uint64_t id) {
  ClientOrders::Ended e{};
  e.id = id;
  return e;
}

// Opens and ends orders first..last-1 under their names, order id = index.
void OpenAndEnd(ClientOrders& orders, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    orders.Opened(Name(i), i);
    orders.Closed(Name(i), EndedAs(i));
  }
}

TEST(ClientOrders, OpenNameIsKnownAndEndedOneIsRemembered) {
  ClientOrders orders;
  orders.Opened("a", 7);
  EXPECT_TRUE(orders.Known("a"));
  EXPECT_EQ(orders.FindOpen("a"), 7u);
  EXPECT_EQ(orders.FindEnded("a"), nullptr);
  orders.Closed("a", EndedAs(7));
  EXPECT_TRUE(orders.Known("a"));
  EXPECT_FALSE(orders.FindOpen("a").has_value());
  ASSERT_NE(orders.FindEnded("a"), nullptr);
  EXPECT_EQ(orders.FindEnded("a")->id, 7u);
  EXPECT_FALSE(orders.Known("b"));
}

TEST(ClientOrders, OldestEndedNamesAreForgottenPastTheBound) {
  const std::size_t bound = ClientOrders::kRemembered;
  struct Case {
    std::size_t ended;
    std::size_t first_remembered;
  };
  for (const Case& c : {Case{bound, 0}, Case{bound + 1, 1}, Case{3 * bound + 17, 2 * bound + 17}}) {
    SCOPED_TRACE(c.ended);
    ClientOrders orders;
    OpenAndEnd(orders, 0, c.ended);
    if (c.first_remembered > 0) EXPECT_FALSE(orders.Known(Name(c.first_remembered - 1)));
    ASSERT_NE(orders.FindEnded(Name(c.first_remembered)), nullptr);
    EXPECT_EQ(orders.FindEnded(Name(c.first_remembered))->id, c.first_remembered);
    ASSERT_NE(orders.FindEnded(Name(c.ended - 1)), nullptr);
    EXPECT_EQ(orders.FindEnded(Name(c.ended - 1))->id, c.ended - 1);
  }
}

// A name ended twice is remembered once: it does not push another name out early.
TEST(ClientOrders, NameEndedAgainTakesNoSecondPlace) {
  const std::size_t bound = ClientOrders::kRemembered;
  ClientOrders orders;
  OpenAndEnd(orders, 0, bound);
  orders.Closed(Name(bound - 1), EndedAs(99));
  EXPECT_TRUE(orders.Known(Name(0)));
  EXPECT_EQ(orders.FindEnded(Name(bound - 1))->id, 99u);
}

TEST(ClientOrders, RememberedTableTakesTheBoundsRoomOnceAndKeepsIt) {
  ClientOrders orders;
  OpenAndEnd(orders, 0, ClientOrders::kFullRoomFrom);
  const std::size_t small = orders.RememberedBuckets();
  EXPECT_LT(small, ClientOrders::kRemembered);
  OpenAndEnd(orders, ClientOrders::kFullRoomFrom, ClientOrders::kFullRoomFrom + 1);
  const std::size_t full = orders.RememberedBuckets();
  EXPECT_GE(full, ClientOrders::kRemembered + 1);
  OpenAndEnd(orders, ClientOrders::kFullRoomFrom + 1, 3 * ClientOrders::kRemembered);
  EXPECT_EQ(orders.RememberedBuckets(), full);
}

}  // namespace
}  // namespace zve::testing
