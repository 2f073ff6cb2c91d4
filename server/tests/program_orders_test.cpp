// Programs' orders in the venue across a restart, without sockets: an order number is never
// given twice (not even one whose order was placed and cancelled in one batch), a program's
// name for its order comes back with the order, and the journal carries both.
#include <set>

#include "server/accounts/journal.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

venue::ClientOrder Limit(const std::string& name, std::int64_t cents) {
  venue::ClientOrder o;
  o.client_id = name;
  o.instrument = 2;
  o.kind = 'L';
  o.price_cents = cents;
  o.shares = 100;
  o.gtc = true;
  return o;
}

class ProgramOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<accounts::Store>(dir.Path("zve.db"));
    AddTraders(*store, 1, 1'000'000'00);
    config.market_makers = false;
  }
  // A venue on the store with trader01 logged on as a program on connection 1.
  std::unique_ptr<venue::Venue> Start(FakeTransport& transport) {
    auto venue = std::make_unique<venue::Venue>(*store, clock, transport, transport, config);
    venue->ConnectedProgram(1, "127.0.0.1");
    std::string password = "pass01";
    venue->LogOnProgram(1, "trader01", password);
    EXPECT_GT(transport.logons[1], 0);
    return venue;
  }

  TempDir dir;
  std::unique_ptr<accounts::Store> store;
  ManualClock clock{kNoon};
  venue::VenueConfig config;
};

TEST_F(ProgramOrders, NumbersAreNeverGivenTwiceAndNamesComeBack) {
  std::uint64_t gone = 0, kept = 0;
  {
    FakeTransport transport;
    auto venue = Start(transport);
    venue->PlaceClientOrder(1, Limit("kept", 101));
    // The newest number goes to an order that never reaches the tables.
    venue->PlaceClientOrder(1, Limit("gone", 100));
    venue->CancelClientOrder(1, "cancel-gone", "gone");
    venue->Persist();
    ASSERT_EQ(transport.reports.size(), 3u);
    kept = transport.reports[0].order_id;
    gone = transport.reports[1].order_id;
    EXPECT_EQ(transport.reports[2].type, venue::ReportType::kCanceled);
  }
  FakeTransport transport;
  auto venue = Start(transport);
  venue->PlaceClientOrder(1, Limit("new", 102));
  venue->ClientOrderStatus(1, "kept");
  venue->PlaceClientOrder(1, Limit("kept", 103));
  venue->CancelClientOrder(1, "cancel-kept", "kept");
  ASSERT_EQ(transport.reports.size(), 4u);
  EXPECT_GT(transport.reports[0].order_id, std::max(gone, kept));
  const venue::OrderReport& status = transport.reports[1];
  EXPECT_EQ(status.type, venue::ReportType::kStatus);
  EXPECT_EQ(status.order_id, kept);
  EXPECT_EQ(status.state, venue::OrderState::kNew);
  EXPECT_EQ(transport.reports[2].type, venue::ReportType::kRejected);  // the name is taken
  EXPECT_EQ(transport.reports[2].text, "Duplicate ClOrdID.");
  EXPECT_EQ(transport.reports[3].type, venue::ReportType::kCanceled);
  EXPECT_EQ(transport.reports[3].order_id, kept);
  // ExecIDs of the two runs never meet.
  std::set<std::string> ids;
  for (const auto& r : transport.reports) EXPECT_TRUE(ids.insert(r.exec_id).second) << r.exec_id;
}

TEST_F(ProgramOrders, ADayOrderWhoseCloseCameWhileTheExchangeWasDownIsReportedExpired) {
  {
    FakeTransport transport;
    auto venue = Start(transport);
    venue::ClientOrder day = Limit("day-1", 100);
    day.gtc = false;
    venue->PlaceClientOrder(1, day);
    venue->Persist();
  }
  clock.Set(kNoon + 86'400'000);
  FakeTransport transport;
  auto venue = Start(transport);
  ASSERT_FALSE(transport.reports.empty());
  const venue::OrderReport& expired = transport.reports.front();
  EXPECT_EQ(expired.type, venue::ReportType::kExpired);
  EXPECT_EQ(expired.client_id, "day-1");
  EXPECT_EQ(expired.trader_id, "trader01");
  EXPECT_EQ(venue->OpenOrderCount(), 0u);
}

// The journal's later sections (movements, programs' names, reserved numbers) each come back,
// alone or together, and a batch written before them still reads.
TEST(JournalSections, EachLaterSectionComesBack) {
  struct Case {
    const char* name;
    bool movement, named, reserved;
  };
  for (const Case& c : {Case{"none", false, false, false}, Case{"movement", true, false, false},
                        Case{"named", false, true, false}, Case{"reserved", false, false, true},
                        Case{"all", true, true, true}}) {
    SCOPED_TRACE(c.name);
    accounts::WriteBatch b;
    b.inserted_orders.push_back({7, 1, "line", 100, kNoon, c.named ? "my-order" : ""});
    b.inserted_orders.push_back({8, 1, "line", 100, kNoon, ""});
    if (c.movement) b.movements.push_back({1, 500, kNoon});
    if (c.reserved) b.reserved_ids = 2'000'000;
    const std::string bytes = accounts::EncodeBatch(b);
    accounts::WriteBatch back;
    ASSERT_TRUE(accounts::DecodeBatch(bytes, back));
    EXPECT_EQ(back.inserted_orders.at(0).client_id, c.named ? "my-order" : "");
    EXPECT_EQ(back.inserted_orders.at(1).client_id, "");
    EXPECT_EQ(back.movements.size(), c.movement ? 1u : 0u);
    EXPECT_EQ(back.reserved_ids, c.reserved ? 2'000'000u : 0u);
    EXPECT_EQ(accounts::EncodeBatch(back), bytes);
    EXPECT_FALSE(accounts::DecodeBatch(bytes + "xyz", back));  // no whole field
  }
}

}  // namespace
}  // namespace zve::testing
