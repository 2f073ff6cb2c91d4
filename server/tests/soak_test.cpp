// A seeded random session: several traders send orders of every kind and cancels while the
// market makers and noise orders run. Afterwards shares and cash are conserved, every order the
// venue holds open has shares left that match its executions, and each trader's view built from
// the records (echoes minus cancel records) is what the venue holds.
#include <map>

#include "link/records.h"
#include "server/engine/order_text.h"
#include "server/market/simulator.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr int kTraders = 5;
constexpr int kActions = 4000;
constexpr std::int64_t kBalance = 50'000'000;

std::string RandomLine(market::Rng& rng, int trader, engine::Price near) {
  engine::ParsedOrder order;
  order.kind = static_cast<engine::Kind>(rng.Between(0, 2));
  order.side = rng.Between(0, 1) ? engine::Side::kBuy : engine::Side::kSell;
  order.shares = 100 * rng.Between(1, 10);
  order.instrument = rng.Between(0, 3);
  if (order.kind != engine::Kind::kMarket) order.price = near + rng.Between(-40, 40);
  order.tif = rng.Between(0, 1) ? engine::TimeInForce::kDay : engine::TimeInForce::kGtc;
  order.aon = rng.Between(0, 3) == 0;
  order.trader = trader;
  return engine::OrderText(order);
}

// What one trader's client would show: open lines from echoes minus cancel records, and the
// shares executed per order number of its execution lines.
struct ClientView {
  std::multiset<std::string> open;
  void Apply(const std::string& record, std::map<std::uint64_t, int>& executed) {
    const std::string text = RecordText(record);
    if (record.compare(0, 2, "12") == 0) open.insert(text);
    if (record.compare(0, 2, "02") == 0) {
      auto it = open.find(text);
      ASSERT_NE(it, open.end()) << "cancel record for a line that is not open: " << text;
      open.erase(it);
    }
    if (record.compare(0, 2, "15") == 0) {
      executed[std::stoull(text.substr(33, 6))] += std::stoi(text.substr(5, 7));
    }
  }
};

TEST(Soak, SharesCashAndOpenOrdersStayConsistent) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  const std::vector<int> numbers = AddTraders(store, kTraders, kBalance);
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::VenueConfig config;
  config.seed = 7;
  venue::Venue venue(store, clock, transport, config);
  const venue::Venue::Audit before = venue.TotalHoldings();

  std::vector<std::map<std::uint64_t, int>> executed(kTraders);
  std::vector<ClientView> views(kTraders);
  for (int t = 0; t < kTraders; ++t) {
    venue.Connected(t);
    char id[16], password[16];
    std::snprintf(id, sizeof id, "trader%02d", t + 1);
    std::snprintf(password, sizeof password, "pass%02d", t + 1);
    std::string logon(zv::records::kAccountSize, '\0');
    logon.replace(0, 2, "01");
    logon.replace(8, 8, id);
    logon.replace(20, 6, password);
    ASSERT_TRUE(venue.Receive(t, logon));
  }
  market::Rng rng(2026);
  for (int step = 0; step < kActions; ++step) {
    const int t = rng.Between(0, kTraders - 1);
    ClientView& view = views[static_cast<std::size_t>(t)];
    if (!view.open.empty() && rng.Between(0, 4) == 0) {
      auto it = view.open.begin();
      std::advance(it, rng.Between(0, static_cast<int>(view.open.size()) - 1));
      ASSERT_TRUE(venue.Receive(t, CancelRecord(*it)));
    } else {
      const engine::Price near = venue.stats(rng.Between(0, 3)).last;
      ASSERT_TRUE(venue.Receive(t, OrderRecord(RandomLine(rng, numbers[t], near))));
    }
    if (step % 40 == 0) {
      clock.Advance(1000);
      venue.Tick();
      venue.PublishQuotes();
      venue.Persist();
    }
    for (int c = 0; c < kTraders; ++c) {
      for (const std::string& r : transport.Take(c)) views[c].Apply(r, executed[c]);
    }
  }

  const venue::Venue::Audit after = venue.TotalHoldings();
  EXPECT_EQ(after.cash_cents, before.cash_cents);
  EXPECT_EQ(after.shares, before.shares);

  std::map<std::uint64_t, engine::Qty> remaining;
  for (int i = 0; i < 4; ++i) {
    for (const engine::Order& o : venue.book(i).OpenOrderList()) remaining[o.id] = o.qty;
  }
  std::vector<std::multiset<std::string>> held(kTraders);
  for (const venue::Venue::OpenLine& o : venue.TraderOpenOrders()) {
    const auto parsed = engine::ParseOrderText(o.line);
    ASSERT_TRUE(parsed.order);
    ASSERT_GT(remaining[o.id], 0) << "open order " << o.id << " has nothing left";
    const std::size_t t = static_cast<std::size_t>(o.trader - numbers[0]);
    const std::uint32_t shown = venue.ShownNumber(o.id);
    EXPECT_EQ(remaining[o.id] + (shown ? executed[t][shown] : 0), parsed.order->shares) << o.line;
    held[t].insert(o.line);
  }
  for (int t = 0; t < kTraders; ++t) EXPECT_EQ(views[t].open, held[t]) << "trader " << t;
  std::size_t traded = 0;
  for (const auto& orders : executed) traded += orders.size();
  EXPECT_GT(traded, 100u);  // the session did trade
}

}  // namespace
}  // namespace zve::testing
