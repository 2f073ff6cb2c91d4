// The matching rules as tables of small books: each row places resting orders, sends one order
// and names the fills and the orders left open, no-trade cases included; the immediate orders'
// rows also name what the incoming order did not trade.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "server/engine/book.h"

namespace zve::engine {
namespace {

// Runs orders through a fresh Book for each table row and compares what comes out with what the
// row expects. The short builders make orders, a row sets the last price and restores its resting
// orders, and Submit then sends one order and appends events to a vector. Fills are rebuilt from
// those events, while the orders left are read from the book itself, so reported trades and stored
// state are checked independently. The last price has to be set before Submit, because stops are
// judged against it. The tests after the tables cover end events, cancels, self-trades and level
// totals.
constexpr Side B = Side::kBuy;
constexpr Side S = Side::kSell;

// The owner is taken from the id, so two orders with different ids belong to different traders and
// may trade. Only Own makes them share an owner. The arguments run quantity then price, while a
// Fill lists price then quantity.
Order Lim(OrderId id, Side side, Qty qty, Price price, bool aon = false) {
  return Order{id, static_cast<Owner>(id), side, Kind::kLimit, aon, qty, price};
}
// The price stays 0 because a market order has no limit of its own; the rows show it held to a
// band instead.
Order Mkt(OrderId id, Side side, Qty qty, bool aon = false) {
  return Order{id, static_cast<Owner>(id), side, Kind::kMarket, aon, qty, 0};
}
// The trigger travels in the field that holds a limit order's price.
Order Stp(OrderId id, Side side, Qty qty, Price trigger) {
  return Order{id, static_cast<Owner>(id), side, Kind::kStop, false, qty, trigger};
}
// Takes its order by value and returns the changed copy, so it can wrap any builder, as in
// Ioc(Mkt(9, B, 300)), and keeps the other fields, AON included.
Order Ioc(Order order) {
  order.immediacy = Immediacy::kIoc;
  return order;
}
Order Fok(Order order) {
  order.immediacy = Immediacy::kFok;
  return order;
}
// The same order placed by the owner of order 9, the incoming order of most rows.
Order Own(Order order) {
  // Matches the owner that Lim(9, ...) and Mkt(9, ...) derive from their id, so a resting order
  // wrapped in Own meets order 9 as a self-trade.
  order.owner = 9;
  return order;
}

// One trade as the incoming side sees it: {9, 1, 1000, 100} means order 9 took 100 from order 1 at
// 1000. The taker can also be a triggered stop. The defaulted comparison covers all fields, so
// comparing two vectors of fills also checks the sequence of trades.
struct Fill {
  OrderId taker, maker;
  Price price;
  Qty qty;
  bool operator==(const Fill&) const = default;
};
// An order still in the book with its remaining quantity: order 2 for 100 that gave up 50 is {2,
// 50}.
struct Open {
  OrderId id;
  Qty qty;
  bool operator==(const Open&) const = default;
};

struct Case {
  const char* name;
  // Rows without stops use 0 here; rows with stops use 1000, so that a trigger lies on a known
  // side of the last trade.
  Price last;                  // last trade price before the incoming order
  // The sequence matters: at one price the earlier entry is the older order and trades first.
  std::vector<Order> resting;  // placed as they are, without matching
  Order incoming;
  std::vector<Fill> fills;
  std::vector<Open> open;
};

// GoogleTest finds this overload by argument type and uses it in failure messages, so a fill reads
// {9<-1 100@1000} instead of raw bytes.
void PrintTo(const Fill& f, std::ostream* os) {
  *os << "{" << f.taker << "<-" << f.maker << " " << f.qty << "@" << f.price << "}";
}
void PrintTo(const Open& o, std::ostream* os) {
  *os << "{" << o.id << ":" << o.qty << "}";
}

// Open orders are written in ascending id, because the lists are compared in sequence; a stop
// placed first as order 5 still comes after 1 and 2. In the cascade row, order 9 sells to the bid
// at 990, which triggers stop 5; its sale at 980 triggers stop 6, which sells at 970. In the first
// band row, asks at 1000 and 1040 trade but 1060 does not, so changing the band's width can alter
// which rows hold.
const Case kCases[] = {
    {"limit buy takes levels at the resting prices",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1005)},
     Lim(9, B, 150, 1010),
     {{9, 1, 1000, 100}, {9, 2, 1005, 50}},
     {{2, 50}}},
    {"better price before older order",
     0,
     {Lim(1, S, 100, 1005), Lim(2, S, 100, 1000)},
     Lim(9, B, 100, 1010),
     {{9, 2, 1000, 100}},
     {{1, 100}}},
    {"older order first at one price",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1000)},
     Lim(9, B, 100, 1000),
     {{9, 1, 1000, 100}},
     {{2, 100}}},
    {"sell walks bids from the highest",
     0,
     {Lim(1, B, 100, 1000), Lim(2, B, 100, 1005)},
     Lim(9, S, 150, 900),
     {{9, 2, 1005, 100}, {9, 1, 1000, 50}},
     {{1, 50}}},
    {"no trade when the limit does not reach",
     0,
     {Lim(1, S, 100, 1005)},
     Lim(9, B, 100, 1000),
     {},
     {{1, 100}, {9, 100}}},
    {"market trades inside the band and drops the rest",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1040), Lim(3, S, 100, 1060)},
     Mkt(9, B, 300),
     {{9, 1, 1000, 100}, {9, 2, 1040, 100}},
     {{3, 100}}},
    {"market against an empty side does nothing",
     0,
     {Lim(1, B, 100, 1000)},
     Mkt(9, B, 100),
     {},
     {{1, 100}}},
    {"AON incoming that cannot fill wholly rests untouched",
     0,
     {Lim(1, S, 100, 1000)},
     Lim(9, B, 200, 1000, true),
     {},
     {{1, 100}, {9, 200}}},
    {"AON incoming fills wholly across levels",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1001)},
     Lim(9, B, 200, 1001, true),
     {{9, 1, 1000, 100}, {9, 2, 1001, 100}},
     {}},
    {"resting AON too large is passed over, not a block",
     0,
     {Lim(1, S, 500, 1000, true), Lim(2, S, 100, 1000)},
     Lim(9, B, 100, 1000),
     {{9, 2, 1000, 100}},
     {{1, 500}}},
    {"resting AON that fits is filled wholly",
     0,
     {Lim(1, S, 100, 1000, true)},
     Lim(9, B, 300, 1000),
     {{9, 1, 1000, 100}},
     {{9, 200}}},
    {"AON against AON with equal quantities trades",
     0,
     {Lim(1, S, 200, 1000, true)},
     Lim(9, B, 200, 1000, true),
     {{9, 1, 1000, 200}},
     {}},
    {"AON against a smaller AON does not trade",
     0,
     {Lim(1, S, 200, 1000, true)},
     Lim(9, B, 300, 1000, true),
     {},
     {{1, 200}, {9, 300}}},
    {"AON against a larger AON does not trade",
     0,
     {Lim(1, S, 300, 1000, true)},
     Lim(9, B, 200, 1000, true),
     {},
     {{1, 300}, {9, 200}}},
    {"market AON without enough inside the band is dropped",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1100)},
     Mkt(9, B, 200, true),
     {},
     {{1, 100}, {2, 100}}},
    {"buy stop triggers on the last trade and sweeps as market",
     1000,
     {Stp(5, B, 100, 1005), Lim(1, S, 100, 1005), Lim(2, S, 100, 1010)},
     Lim(9, B, 100, 1005),
     {{9, 1, 1005, 100}, {5, 2, 1010, 100}},
     {}},
    {"a triggered buy stop trades no higher than the band beyond its trigger",
     1000,
     {Stp(5, B, 100, 1005), Lim(1, S, 100, 1005), Lim(2, S, 100, 1100)},
     Lim(9, B, 100, 1005),
     {{9, 1, 1005, 100}},
     {{2, 100}}},
    {"stop above the last trade waits",
     1000,
     {Stp(5, B, 100, 1050), Lim(1, S, 100, 1005)},
     Lim(9, B, 100, 1005),
     {{9, 1, 1005, 100}},
     {{5, 100}}},
    {"sell stops cascade while each trade triggers the next",
     1000,
     {Stp(5, S, 100, 990), Stp(6, S, 100, 980), Lim(1, B, 100, 990), Lim(2, B, 100, 980),
      Lim(3, B, 100, 970)},
     Lim(9, S, 100, 990),
     {{9, 1, 990, 100}, {5, 2, 980, 100}, {6, 3, 970, 100}},
     {}},
    {"stop already triggered on arrival acts at once",
     1000,
     {Lim(1, S, 100, 1001)},
     Stp(9, B, 100, 990),
     {{9, 1, 1001, 100}},
     {}},
    {"own resting order is not taken and the incoming rest is cancelled",
     0,
     {Own(Lim(1, S, 100, 1000))},
     Lim(9, B, 100, 1000),
     {},
     {{1, 100}}},
    {"trades ahead of its own order, then stops there",
     0,
     {Lim(1, S, 100, 1000), Own(Lim(2, S, 100, 1000)), Lim(3, S, 100, 1000)},
     Lim(9, B, 300, 1000),
     {{9, 1, 1000, 100}},
     {{2, 100}, {3, 100}}},
    {"own AON passed over for its size is no self-trade",
     0,
     {Own(Lim(1, S, 500, 1000, true)), Lim(2, S, 100, 1000)},
     Lim(9, B, 100, 1000),
     {{9, 2, 1000, 100}},
     {{1, 500}}},
    {"AON that would need its own order is cancelled, not rested",
     0,
     {Lim(1, S, 100, 1000), Own(Lim(2, S, 100, 1000))},
     Lim(9, B, 200, 1000, true),
     {},
     {{1, 100}, {2, 100}}},
    {"market stops at its own order",
     0,
     {Own(Lim(1, S, 100, 1000)), Lim(2, S, 100, 1001)},
     Mkt(9, B, 100),
     {},
     {{1, 100}, {2, 100}}},
    {"a prevented self-trade triggers no stop",
     1000,
     {Stp(5, B, 100, 1005), Own(Lim(1, S, 100, 1005)), Lim(2, S, 100, 1010)},
     Lim(9, B, 100, 1005),
     {},
     {{1, 100}, {2, 100}, {5, 100}}},
};

// Adds nothing to the base class; it ties the suite to Case so that GetParam returns one row.
class MatchingTable : public ::testing::TestWithParam<Case> {};

TEST_P(MatchingTable, FillsAndOpenOrders) {
  const Case& c = GetParam();
  Book book;
  // Comes before Submit because an arriving stop is compared with this price: with 1000, a buy
  // stop at 990 acts at once.
  book.SetLast(c.last);
  // Restore does not match, so a row can hold a stop or an AON order exactly as written before
  // anything trades.
  for (const Order& o : c.resting) book.Restore(o);
  std::vector<Event> events;
  book.Submit(c.incoming, events);

  std::vector<Fill> fills;
  // Fills of triggered stops land in the same event vector as those of the incoming order, so a
  // row lists both, in the order they happened.
  for (const Event& e : events) {
    if (e.type == Event::Type::kFill) fills.push_back({e.id, e.maker_id, e.price, e.qty});
  }
  std::vector<Open> open;
  for (const Order& o : book.OpenOrderList()) open.push_back({o.id, o.qty});
  EXPECT_EQ(fills, c.fills);
  EXPECT_EQ(open, c.open);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so two rows must differ in more than punctuation or spacing.
INSTANTIATE_TEST_SUITE_P(Rules, MatchingTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// Immediate-or-cancel and fill-or-kill orders never stay open: each row names the fills, what the
// incoming order's end says it did not trade (and whether it met its own order), and the
// resting orders left.
struct ImmediateCase {
  const char* name;
  Price last;
  std::vector<Order> resting;
  Order incoming;
  std::vector<Fill> fills;
  // Together with the incoming order's own fills this adds up to its quantity: an order for 300
  // that traded 100 has 200 left. Fills of a triggered stop do not count towards it.
  Qty left;
  // True only if the order ended because it met its owner's order. A fill-or-kill for 200 that is
  // satisfied by order 1 before reaching its own order 2 expects false.
  bool self_trade;
  std::vector<Open> open;
};

// Two neighbouring rows show where fill-or-kill meets self-trade. With 100 ahead of its own order,
// an order for 200 would need that order, so it trades nothing and reports the self-trade; with
// 200 ahead it fills completely. A resting AON for 300 cannot give 200, yet it does not block a
// smaller order behind it.
const ImmediateCase kImmediateCases[] = {
    {"ioc against an empty book ends untouched",
     0,
     {},
     Ioc(Lim(9, B, 100, 1000)),
     {},
     100,
     false,
     {}},
    {"ioc takes what it can and its rest does not rest",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1005)},
     Ioc(Lim(9, B, 300, 1000)),
     {{9, 1, 1000, 100}},
     200,
     false,
     {{2, 100}}},
    {"ioc filled exactly",
     0,
     {Lim(1, S, 100, 1000)},
     Ioc(Lim(9, B, 100, 1000)),
     {{9, 1, 1000, 100}},
     0,
     false,
     {}},
    {"ioc sell walks the bids to its limit",
     0,
     {Lim(1, B, 100, 1005), Lim(2, B, 100, 1000), Lim(3, B, 100, 995)},
     Ioc(Lim(9, S, 400, 1000)),
     {{9, 1, 1005, 100}, {9, 2, 1000, 100}},
     200,
     false,
     {{3, 100}}},
    {"ioc stops at its own order",
     0,
     {Lim(1, S, 100, 1000), Own(Lim(2, S, 100, 1000)), Lim(3, S, 100, 1000)},
     Ioc(Lim(9, B, 300, 1000)),
     {{9, 1, 1000, 100}},
     200,
     true,
     {{2, 100}, {3, 100}}},
    {"ioc passes over a resting aon too large for it",
     0,
     {Lim(1, S, 500, 1000, true), Lim(2, S, 100, 1000)},
     Ioc(Lim(9, B, 200, 1000)),
     {{9, 2, 1000, 100}},
     100,
     false,
     {{1, 500}}},
    {"ioc takes a resting aon that fits",
     0,
     {Lim(1, S, 100, 1000, true)},
     Ioc(Lim(9, B, 300, 1000)),
     {{9, 1, 1000, 100}},
     200,
     false,
     {}},
    {"market ioc trades inside the band only",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1060)},
     Ioc(Mkt(9, B, 300)),
     {{9, 1, 1000, 100}},
     200,
     false,
     {{2, 100}}},
    {"ioc that is also aon fills wholly or not at all",
     0,
     {Lim(1, S, 100, 1000)},
     Ioc(Lim(9, B, 200, 1000, true)),
     {},
     200,
     false,
     {{1, 100}}},
    {"ioc's trade triggers a waiting stop",
     1000,
     {Stp(5, B, 100, 1005), Lim(1, S, 100, 1005), Lim(2, S, 100, 1010)},
     Ioc(Lim(9, B, 200, 1005)),
     {{9, 1, 1005, 100}, {5, 2, 1010, 100}},
     100,
     false,
     {}},
    {"fok against an empty book ends untouched",
     0,
     {},
     Fok(Lim(9, B, 100, 1000)),
     {},
     100,
     false,
     {}},
    {"fok that could fill only in part trades nothing",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1010)},
     Fok(Lim(9, B, 200, 1000)),
     {},
     200,
     false,
     {{1, 100}, {2, 100}}},
    {"fok fills wholly across levels",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1001)},
     Fok(Lim(9, B, 200, 1001)),
     {{9, 1, 1000, 100}, {9, 2, 1001, 100}},
     0,
     false,
     {}},
    {"fok takes a resting aon of its size",
     0,
     {Lim(1, S, 200, 1000, true)},
     Fok(Lim(9, B, 200, 1000)),
     {{9, 1, 1000, 200}},
     0,
     false,
     {}},
    {"fok passes over a resting aon too large and fills behind it",
     0,
     {Lim(1, S, 300, 1000, true), Lim(2, S, 100, 1000)},
     Fok(Lim(9, B, 100, 1000)),
     {{9, 2, 1000, 100}},
     0,
     false,
     {{1, 300}}},
    {"fok cannot take part of a resting aon",
     0,
     {Lim(1, S, 300, 1000, true)},
     Fok(Lim(9, B, 200, 1000)),
     {},
     200,
     false,
     {{1, 300}}},
    {"fok that would need its own order trades nothing",
     0,
     {Lim(1, S, 100, 1000), Own(Lim(2, S, 100, 1000))},
     Fok(Lim(9, B, 200, 1000)),
     {},
     200,
     true,
     {{1, 100}, {2, 100}}},
    {"fok filled before its own order trades",
     0,
     {Lim(1, S, 200, 1000), Own(Lim(2, S, 100, 1000))},
     Fok(Lim(9, B, 200, 1000)),
     {{9, 1, 1000, 200}},
     0,
     false,
     {{2, 100}}},
    {"market fok that needs prices past the band trades nothing",
     0,
     {Lim(1, S, 100, 1000), Lim(2, S, 100, 1060)},
     Fok(Mkt(9, B, 200)),
     {},
     200,
     false,
     {{1, 100}, {2, 100}}},
    {"market fok fills wholly inside the band",
     0,
     {Lim(1, B, 100, 1000), Lim(2, B, 100, 960)},
     Fok(Mkt(9, S, 200)),
     {{9, 1, 1000, 100}, {9, 2, 960, 100}},
     0,
     false,
     {}},
};

class ImmediateTable : public ::testing::TestWithParam<ImmediateCase> {};

TEST_P(ImmediateTable, TradeOnArrivalAndNeverStayOpen) {
  const ImmediateCase& c = GetParam();
  Book book;
  book.SetLast(c.last);
  for (const Order& o : c.resting) book.Restore(o);
  std::vector<Event> events;
  // A slot is the handle to an order that stays open, so an immediate order must return none,
  // whether it filled or not.
  EXPECT_EQ(book.Submit(c.incoming, events), kNoSlot);

  std::vector<Fill> fills;
  std::vector<std::pair<Qty, bool>> ends;  // the incoming order's ends: left, self-trade
  for (const Event& e : events) {
    if (e.type == Event::Type::kFill) fills.push_back({e.id, e.maker_id, e.price, e.qty});
    // The id is checked because filled makers report their own ends in the same vector.
    if (e.type == Event::Type::kDone && e.id == c.incoming.id)
      ends.emplace_back(e.left, e.self_trade);
  }
  std::vector<Open> open;
  for (const Order& o : book.OpenOrderList()) open.push_back({o.id, o.qty});
  EXPECT_EQ(fills, c.fills);
  // Comparing with a one-element list also fails if the order reports no end, or more than one.
  EXPECT_EQ(ends, (std::vector<std::pair<Qty, bool>>{{c.left, c.self_trade}}));
  EXPECT_EQ(open, c.open);
}

// The prefix Rules can be reused because the full test name also contains the fixture's name.
INSTANTIATE_TEST_SUITE_P(Rules, ImmediateTable, ::testing::ValuesIn(kImmediateCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Every order that leaves the engine says so once, with what it did not trade.
TEST(Matching, DoneEventsCoverTakerAndFilledMakers) {
  Book book;
  book.Restore(Lim(1, S, 100, 1000));
  std::vector<Event> events;
  book.Submit(Mkt(9, B, 250), events);
  std::vector<std::tuple<OrderId, Qty>> done;
  for (const Event& e : events) {
    if (e.type == Event::Type::kDone) done.emplace_back(e.id, e.left);
  }
  // The filled maker ends first with nothing left, then the taker with 250 - 100 = 150.
  EXPECT_EQ(done, (std::vector<std::tuple<OrderId, Qty>>{{1, 0}, {9, 150}}));
}

TEST(Matching, CancelRemovesOnlyThatOpenOrder) {
  Book book;
  std::vector<Event> events;
  // Cancel needs both the slot returned here and the order's id.
  const Slot resting = book.Submit(Lim(1, B, 100, 1000), events);
  const Slot stop = book.Submit(Stp(2, S, 100, 900), events);
  EXPECT_FALSE(book.Cancel(resting, 99));  // a stale id in a reused slot
  EXPECT_TRUE(book.Cancel(resting, 1));
  // The order has already gone, so repeating the cancel reports failure.
  EXPECT_FALSE(book.Cancel(resting, 1));
  EXPECT_TRUE(book.Cancel(stop, 2));
  EXPECT_EQ(book.OpenOrders(), 0u);
  // An empty bid side reads as price 0.
  EXPECT_EQ(book.BestBid(), 0);
}

// The incoming order that met its own says why it ended; the last price stays.
TEST(Matching, SelfTradeEndsTheIncomingOrderAndKeepsTheLastPrice) {
  Book book;
  // Differs from the resting price of 1000, so a self-trade wrongly recorded as a trade would show
  // in Last.
  book.SetLast(990);
  // Placed ahead of order 2 at the same price, so the incoming order meets its own order first and
  // never reaches the one it could trade with.
  book.Restore(Own(Lim(1, S, 50, 1000)));
  book.Restore(Lim(2, S, 100, 1000));
  std::vector<Event> events;
  book.Submit(Own(Mkt(9, B, 250)), events);
  // ASSERT stops the test here, since the lines below would otherwise index an empty vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, Event::Type::kDone);
  EXPECT_EQ(events[0].id, 9u);
  EXPECT_EQ(events[0].left, 250);
  EXPECT_TRUE(events[0].self_trade);
  EXPECT_EQ(book.Last(), 990);
  EXPECT_EQ(book.OpenOrders(), 2u);
}

// The largest orders the order text allows, many traders deep at one price: the level's total
// is wider than one order's shares.
TEST(Matching, DeepLevelOfLargestOrdersKeepsItsTotal) {
  // 215 orders of 9,999,999 make 2,149,999,785 shares, just above the signed 32-bit maximum of
  // 2,147,483,647; 214 would stay below it.
  constexpr int kOrders = 215;
  Book book;
  std::vector<Event> events;
  for (int i = 1; i <= kOrders; ++i) book.Submit(Lim(i, B, 9'999'999, 1000), events);
  // Sells exactly one order's worth, so one bid leaves and 214 remain. The id also gives it an
  // owner that none of the bids has, which keeps self-trade prevention out of the way.
  book.Submit(Mkt(1000, S, 9'999'999), events);
  EXPECT_EQ(book.OpenOrders(), static_cast<std::size_t>(kOrders - 1));
  EXPECT_EQ(book.BestBid(), 1000);
  // The braces make the multiplication run in Shares rather than int. The expected total is 214 ×
  // 9,999,999 = 2,139,999,786, which is right only if the larger sum before the sale was held
  // without overflow.
  EXPECT_EQ(book.SharesAt(B, 1000), Shares{kOrders - 1} * 9'999'999);
}

}  // namespace
}  // namespace zve::engine
