// Abuse of the exchange's money and limits, as a hostile trader would try it: orders past the
// trading limits, buying without money, selling short past the limit, trading with oneself, and
// stored orders past the limits at a restart. The server refuses with a notice that says why
// and stays up.

#include "link/records.h"
#include "server/engine/limits.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr int kZvn = 2;  // ZVN's row in the books

// An order line for ZVN; price "" for Market.
std::string Line(const char* side, int shares, const char* kind, const char* price, int trader) {
  return OrderLine(side, shares, "ZVN", kind, price, trader);
}

std::string Notice(const std::string& text) {
  return "03" + text;
}

// The next answer to an order: its echo or the notice that refused it. Executions, account
// states and cancel records of earlier orders are passed over.
std::string Answer(WireClient& client) {
  for (;;) {
    std::string record = client.Next();
    if (record.empty() || record.compare(0, 2, "12") == 0 || record.compare(0, 2, "03") == 0) {
      return record.compare(0, 2, "03") == 0 ? "03" + RecordText(record) : record;
    }
  }
}

class MoneyAbuse : public ::testing::Test {
 protected:
  // trader01 with the given balance, trader02 with plenty, to trade against.
  void Start(std::int64_t balance_cents, const TestServer::Adjust& adjust = {}) {
    {
      accounts::Store store(dir.Path("zve.db"));
      numbers.push_back(*store.AddTrader("trader01", TestHash("pass01"), balance_cents));
      numbers.push_back(*store.AddTrader("trader02", TestHash("pass02"), 1'000'000'000'00));
    }
    server = std::make_unique<TestServer>(dir.Path("zve.db"), "always", adjust);
    for (int n = 1; n <= 2; ++n) {
      clients.push_back(std::make_unique<WireClient>(server->exchange_port()));
      clients.back()->LogOn("trader0" + std::to_string(n), "pass0" + std::to_string(n));
      EXPECT_EQ(clients.back()->Next().substr(0, 2), "01");
    }
  }
  WireClient& client(int n) { return *clients[static_cast<std::size_t>(n - 1)]; }

  TempDir dir;
  std::vector<int> numbers;
  std::unique_ptr<TestServer> server;
  std::vector<std::unique_ptr<WireClient>> clients;
};

// One trader's 215 orders of the largest size at one price overflowed the level's 32-bit total
// and crashed the server. Now the open-share limit refuses the orders past it, the level keeps
// its sum, and the server goes on matching.
TEST_F(MoneyAbuse, LargestOrdersAtOnePriceAreRefusedPastTheOpenShareLimit) {
  Start(1'000'000'000'00);
  const std::string buy = Line("Buy", engine::kMaxShares, "Limit", "0.01", numbers[0]);
  std::string flood;
  for (int i = 0; i < 215; ++i) flood += OrderRecord(buy);
  client(1).Send(flood);
  const int accepted = static_cast<int>(engine::kMaxOpenShares / engine::kMaxShares);
  for (int i = 0; i < accepted; ++i) ASSERT_EQ(Answer(client(1)), OrderRecord(buy)) << i;
  ASSERT_EQ(Answer(client(1)),
            Notice("Order refused: your open orders would pass 99999999 shares."));
  for (int i = accepted + 1; i < 215; ++i) ASSERT_EQ(Answer(client(1)).substr(0, 2), "03") << i;
  const std::string sell = Line("Sell", 1'000'000, "Market", "", numbers[1]);
  client(2).Send(OrderRecord(sell));
  EXPECT_EQ(Answer(client(2)), OrderRecord(sell));
  EXPECT_EQ(client(2).Next().substr(0, 2), "15");
}

// One-share buys at a cent cost a trader almost nothing and the server memory for each: a
// flood of them is refused past the cap on one trader's open orders, and the next trader's
// past the exchange's cap on all of them; an order that ends makes room again.
TEST_F(MoneyAbuse, AFloodOfCentOrdersIsRefusedPastTheOpenOrderCaps) {
  Start(1'000'00, [](net::ServeOptions& o) {
    o.venue.max_open_orders_per_trader = 100;
    o.venue.max_open_orders = 150;
  });
  const std::string buy = Line("Buy", 1, "Limit", "0.01", numbers[0]);
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += OrderRecord(buy);
  client(1).Send(flood);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Answer(client(1)), OrderRecord(buy)) << i;
  for (int i = 100; i < 1000; ++i) {
    ASSERT_EQ(Answer(client(1)),
              Notice("Order refused: you have 100 open orders, the most one trader may have."))
        << i;
  }
  const std::string other = Line("Buy", 1, "Limit", "0.01", numbers[1]);
  for (int i = 0; i < 50; ++i) client(2).Send(OrderRecord(other));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Answer(client(2)), OrderRecord(other)) << i;
  client(2).Send(OrderRecord(other));
  EXPECT_EQ(Answer(client(2)),
            Notice("Order refused: the exchange holds 150 open orders, the most it takes."));
  std::size_t open = 0;
  server->OnVenue([&](venue::Venue& venue) { open = venue.OpenOrderCount(); });
  EXPECT_EQ(open, 150u);
  client(1).Send(CancelRecord(buy));
  std::string record;
  while ((record = client(1).Next()) != CancelRecord(buy) && !record.empty()) {
  }
  ASSERT_EQ(record, CancelRecord(buy));
  client(2).Send(OrderRecord(other));
  EXPECT_EQ(Answer(client(2)), OrderRecord(other));
}

// Each row: trader01's balance, orders placed first (by trader 1 or 2, each answered as
// expected), then the order that is judged and its answer ("" for its echo).
struct Step {
  int trader;
  std::string side;
  int shares;
  std::string kind, price;
};
struct BuyingPowerCase {
  const char* name;
  std::int64_t balance_cents;
  std::vector<Step> before;
  Step order;
  std::string answer;
};

void PrintTo(const BuyingPowerCase& c, std::ostream* os) {
  *os << c.name;
}

class BuyingPower : public MoneyAbuse, public ::testing::WithParamInterface<BuyingPowerCase> {
 protected:
  std::string Place(const Step& s) {
    const std::string line = Line(s.side.c_str(), s.shares, s.kind.c_str(), s.price.c_str(),
                                  numbers[static_cast<std::size_t>(s.trader - 1)]);
    client(s.trader).Send(OrderRecord(line));
    const std::string answer = Answer(client(s.trader));
    return answer == OrderRecord(line) ? "" : answer;
  }
};

const BuyingPowerCase kBuyingPowerCases[] = {
    {"buy beyond the cash",
     1000'00,
     {},
     {1, "Buy", 100, "Limit", "18.85"},
     "03Order refused: needs 1885.00 of buying power, has 1000.00."},
    {"buy of 100 billion with 1000",
     1000'00,
     {},
     {1, "Buy", 9'999'999, "Limit", "9999.99"},
     "03Order refused: needs 99999890000.01 of buying power, has 1000.00."},
    {"buy within the cash", 1000'00, {}, {1, "Buy", 50, "Limit", "18.85"}, ""},
    {"open orders hold buying power back",
     1000'00,
     {{1, "Buy", 50, "Limit", "18.85"}},
     {1, "Buy", 10, "Limit", "18.85"},
     "03Order refused: needs 188.50 of buying power, has 57.50."},
    {"short sale within buying power", 1000'00, {}, {1, "Sell", 50, "Limit", "18.85"}, ""},
    {"short sale beyond buying power",
     1000'00,
     {},
     {1, "Sell", 100, "Limit", "18.85"},
     "03Order refused: needs 1885.00 of buying power, has 1000.00."},
    {"short past the short limit",
     1'000'000'00,
     {},
     {1, "Sell", 1'000'001, "Limit", "0.01"},
     "03Order refused: it could take you short more than 1000000 shares."},
    {"market buy is held at the band's edge",
     1000'00,
     {{2, "Sell", 100, "Limit", "18.85"}},
     {1, "Buy", 51, "Market", ""},
     "03Order refused: needs 1009.29 of buying power, has 1000.00."},
    {"market buy inside the band's edge",
     1000'00,
     {{2, "Sell", 100, "Limit", "18.85"}},
     {1, "Buy", 50, "Market", ""},
     ""},
    {"selling what is held needs no buying power",
     1000'00,
     {{2, "Sell", 50, "Limit", "18.85"}, {1, "Buy", 50, "Limit", "18.85"}},
     {1, "Sell", 50, "Limit", "30.00"},
     ""},
    {"selling more than is held is short",
     1000'00,
     {{2, "Sell", 50, "Limit", "18.85"},
      {1, "Buy", 50, "Limit", "18.85"},
      {1, "Sell", 50, "Limit", "30.00"}},
     {1, "Sell", 10, "Limit", "30.00"},
     "03Order refused: needs 300.00 of buying power, has 57.50."},
};

TEST_P(BuyingPower, OrderIsAnsweredAsTheRulesSay) {
  const BuyingPowerCase& c = GetParam();
  Start(c.balance_cents);
  for (const Step& s : c.before) ASSERT_EQ(Place(s), "") << s.side << " " << s.shares;
  EXPECT_EQ(Place(c.order), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Rules, BuyingPower, ::testing::ValuesIn(kBuyingPowerCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A trader's buy meeting its own resting sell prints nothing: the buy is cancelled with a notice
// and the sell stays open.
TEST_F(MoneyAbuse, OwnOrdersDoNotTradeWithEachOther) {
  Start(1'000'000'00);
  const std::string sell = Line("Sell", 100, "Limit", "18.85", numbers[0]);
  const std::string buy = Line("Buy", 100, "Limit", "18.85", numbers[0]);
  client(1).Send(OrderRecord(sell));
  EXPECT_EQ(client(1).Next(), OrderRecord(sell));
  client(1).Send(OrderRecord(buy));
  EXPECT_EQ(client(1).Next(), OrderRecord(buy));
  EXPECT_EQ(client(1).Next(), CancelRecord(buy));
  EXPECT_EQ("03" + RecordText(client(1).Next()),
            Notice("Order cancelled: it would have traded with your own order."));
  client(1).Send(CancelRecord(sell));
  EXPECT_EQ(client(1).Next(), CancelRecord(sell));  // still open, untouched
}

// 215 stored orders of the largest size at one price from one trader (kept from before the
// limits), and one whose shares left pass its shares: the start puts them back without
// overflowing, the damaged one cut to its shares, and the trader's next order is refused.
TEST(MoneyAbuseRestart, StoredOrdersPastTheLimitsAreRestored) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  const int trader = AddTraders(store, 1, 1'000'000'000'00).front();
  const std::string line = Line("Buy", engine::kMaxShares, "Limit", "0.01", trader);
  for (std::uint64_t id = 1; id <= 215; ++id) {
    store.InsertOrder({id, trader, line, engine::kMaxShares, kNoon});
  }
  store.InsertOrder({216, trader, line, 2'000'000'000, kNoon});
  store.Commit();
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::VenueConfig config;
  config.market_makers = false;
  venue::Venue venue(store, clock, transport, transport, config);
  EXPECT_EQ(venue.book(kZvn).SharesAt(engine::Side::kBuy, 1), 216 * engine::Shares{9'999'999});
  EXPECT_EQ(venue.OpenOrderCount(), 216u);

  venue.Connected(1);
  ASSERT_TRUE(venue.Receive(1, LogOnRecord("trader01", "pass01")));
  ASSERT_TRUE(venue.Receive(1, OrderRecord(Line("Buy", 1, "Limit", "0.01", trader))));
  const std::vector<std::string> records = transport.Take(1);
  ASSERT_EQ(records.size(), 1u + 216 + 1);  // the account, the open orders, the answer
  EXPECT_EQ("03" + RecordText(records.back()),
            Notice("Order refused: your open orders would pass 99999999 shares."));
}

// The numbers at the end of a connection's execution lines since the last call.
std::vector<int> ShownNumbers(FakeTransport& transport, venue::ConnId conn) {
  std::vector<int> numbers;
  for (const std::string& r : transport.Take(conn)) {
    if (r.compare(0, 2, "15") == 0) numbers.push_back(std::stoi(RecordText(r).substr(33)));
  }
  return numbers;
}

// Order numbers in execution lines wrapped at a million, so a trader's day could show one
// number for two orders. They now count the trader's orders in the order they first trade in a
// numbering day (from 23:30 UTC), continue after a restart, and start again the next day.
TEST(MoneyAbuseRestart, ExecutionLineNumbersDoNotRepeatWithinADay) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  const std::vector<int> t = AddTraders(store, 2, 1'000'000'000'00);
  // An execution of the day before this change, and an open order numbered near a million.
  store.InsertExecution({5, t[0],
                         engine::ExecutionLine(engine::Side::kBuy, 100, kZvn, 1885, "11:00:00", 5),
                         kNoon - 3'600'000});
  store.InsertOrder({999'999, t[1], Line("Sell", 1000, "Limit", "18.85", t[1]), 1000, kNoon});
  store.Commit();
  ManualClock clock(kNoon);
  venue::VenueConfig config;
  config.market_makers = false;
  auto order = [&](venue::Venue& venue, int n, const char* side, const char* price) {
    ASSERT_TRUE(venue.Receive(n, OrderRecord(Line(side, 100, "Limit", price, t[n]))));
  };
  auto start = [&](venue::Venue& venue, FakeTransport& transport) {
    for (int n = 0; n < 2; ++n) {
      venue.Connected(n);
      ASSERT_TRUE(venue.Receive(
          n, LogOnRecord("trader0" + std::to_string(n + 1), "pass0" + std::to_string(n + 1))));
    }
    transport.Take(0);
  };
  {
    FakeTransport transport;
    venue::Venue venue(store, clock, transport, transport, config);
    start(venue, transport);
    order(venue, 0, "Buy", "18.85");  // trades: 6
    ASSERT_TRUE(venue.Receive(0, OrderRecord(Line("Buy", 200, "Limit", "18.80", t[0]))));
    order(venue, 1, "Sell", "18.80");  // fills half of it: 7
    EXPECT_EQ(ShownNumbers(transport, 0), (std::vector<int>{6, 7}));
  }
  FakeTransport transport;
  venue::Venue venue(store, clock, transport, transport, config);
  start(venue, transport);
  order(venue, 1, "Sell", "18.80");               // the rest of the same order: 7 again
  order(venue, 0, "Buy", "18.85");                // 8
  clock.Set(kNoon + 11 * 3'600'000 + 1'800'000);  // 23:30 UTC: a new numbering day
  order(venue, 0, "Buy", "18.85");
  EXPECT_EQ(ShownNumbers(transport, 0), (std::vector<int>{7, 8, 1}));
}

}  // namespace
}  // namespace zve::testing
