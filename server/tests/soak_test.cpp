// A seeded random session: several desktop-protocol traders and a few FIX traders (programs, as
// the gateway hands them to the venue) send orders of every kind and cancels while the market
// makers and noise orders run. Afterwards shares and cash are conserved, every order the venue
// holds open has shares left that match its executions, each desktop trader's view built from
// the records (echoes minus cancel records) and each FIX trader's view built from its reports
// is what the venue holds, and every program order was reported.
#include <iterator>
#include <map>
#include <set>

#include "link/records.h"
#include "server/engine/order_text.h"
#include "server/market/simulator.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr int kTraders = 5;
constexpr int kPrograms = 3;  // trader06 to trader08, on connections from kProgramConn
constexpr venue::ConnId kProgramConn = 100;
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

venue::ClientOrder RandomClientOrder(market::Rng& rng, const std::string& id, engine::Price near) {
  venue::ClientOrder order;
  order.client_id = id;
  order.kind = "MLS"[rng.Between(0, 2)];
  order.buy = rng.Between(0, 1) == 1;
  order.shares = 100 * rng.Between(1, 10);
  order.instrument = rng.Between(0, 3);
  if (order.kind != 'M') order.price_cents = near + rng.Between(-40, 40);
  order.gtc = rng.Between(0, 1) == 1;
  order.aon = rng.Between(0, 3) == 0;
  return order;
}

// What one FIX trader's program would know from its reports: its open orders by number, with
// their names and sizes, and the shares filled of each.
struct ProgramView {
  std::map<std::uint64_t, std::string> open;
  std::map<std::uint64_t, std::int64_t> shares, filled;
  std::set<std::string> named;  // every ClOrdID a report named
  void Apply(const venue::OrderReport& r) {
    named.insert(r.client_id);
    named.insert(r.orig_client_id);
    switch (r.type) {
      case venue::ReportType::kNew:
        open[r.order_id] = r.client_id;
        shares[r.order_id] = r.order.shares;
        break;
      case venue::ReportType::kTrade:
        filled[r.order_id] += r.last_shares;
        EXPECT_EQ(filled[r.order_id], r.filled_shares) << r.client_id;
        EXPECT_EQ(r.filled_shares + r.left_shares, r.order.shares) << r.client_id;
        if (r.left_shares == 0) open.erase(r.order_id);
        break;
      case venue::ReportType::kCanceled:
      case venue::ReportType::kExpired:
        open.erase(r.order_id);
        break;
      default:
        break;
    }
  }
};

void LogOnPrograms(venue::Venue& venue, FakeTransport& transport) {
  for (int p = 0; p < kPrograms; ++p) {
    const venue::ConnId conn = kProgramConn + p;
    venue.ConnectedProgram(conn, "127.0.0.1");
    std::string password = "pass0" + std::to_string(kTraders + p + 1);
    venue.LogOnProgram(conn, "trader0" + std::to_string(kTraders + p + 1), password);
    ASSERT_GT(transport.logons[conn], 0) << "program " << p << " not logged on";
  }
}

// One FIX trader's step: a cancel of one of its open orders (now and then of one it never
// had), or a new order; sent: the ClOrdIDs of its orders.
void ProgramStep(venue::Venue& venue, market::Rng& rng, int p, const ProgramView& view,
                 std::vector<std::string>& sent) {
  const venue::ConnId conn = kProgramConn + p;
  const std::string prefix = "p" + std::to_string(p) + "-";
  if (!view.open.empty() && rng.Between(0, 4) == 0) {
    auto it = view.open.begin();
    std::advance(it, rng.Between(0, static_cast<int>(view.open.size()) - 1));
    const std::string orig = rng.Between(0, 9) == 0 ? prefix + "none" : it->second;
    venue.CancelClientOrder(conn, prefix + "x" + std::to_string(sent.size()), orig);
    return;
  }
  const std::string id = prefix + std::to_string(sent.size());
  sent.push_back(id);
  venue.PlaceClientOrder(conn, RandomClientOrder(rng, id, venue.stats(rng.Between(0, 3)).last));
}

TEST(Soak, SharesCashAndOpenOrdersStayConsistent) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  const std::vector<int> numbers = AddTraders(store, kTraders + kPrograms, kBalance);
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::VenueConfig config;
  config.seed = 7;
  venue::Venue venue(store, clock, transport, transport, config);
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
  LogOnPrograms(venue, transport);
  std::vector<ProgramView> programs(kPrograms);
  std::vector<std::vector<std::string>> sent(kPrograms);
  market::Rng rng(2026);
  for (int step = 0; step < kActions; ++step) {
    const int t = rng.Between(0, kTraders + kPrograms - 1);
    if (t >= kTraders) {
      ProgramStep(venue, rng, t - kTraders, programs[t - kTraders], sent[t - kTraders]);
    } else if (!views[t].open.empty() && rng.Between(0, 4) == 0) {
      auto it = views[t].open.begin();
      std::advance(it, rng.Between(0, static_cast<int>(views[t].open.size()) - 1));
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
    for (const venue::OrderReport& r : transport.reports) {
      const int p = std::stoi(r.trader_id.substr(6)) - kTraders - 1;
      ASSERT_TRUE(p >= 0 && p < kPrograms) << "a report for " << r.trader_id;
      programs[p].Apply(r);
    }
    transport.reports.clear();
  }

  const venue::Venue::Audit after = venue.TotalHoldings();
  EXPECT_EQ(after.cash_cents, before.cash_cents);
  EXPECT_EQ(after.shares, before.shares);

  std::map<std::uint64_t, engine::Qty> remaining;
  for (int i = 0; i < 4; ++i) {
    for (const engine::Order& o : venue.book(i).OpenOrderList()) remaining[o.id] = o.qty;
  }
  std::vector<std::multiset<std::string>> held(kTraders);
  std::vector<std::map<std::uint64_t, std::string>> held_by_programs(kPrograms);
  for (const venue::Venue::OpenLine& o : venue.TraderOpenOrders()) {
    const auto parsed = engine::ParseOrderText(o.line);
    ASSERT_TRUE(parsed.order);
    ASSERT_GT(remaining[o.id], 0) << "open order " << o.id << " has nothing left";
    const std::size_t t = static_cast<std::size_t>(o.trader - numbers[0]);
    if (t >= kTraders) {
      const ProgramView& view = programs[t - kTraders];
      EXPECT_EQ(remaining[o.id] + (view.filled.count(o.id) ? view.filled.at(o.id) : 0),
                view.shares.count(o.id) ? view.shares.at(o.id) : -1)
          << o.line;
      held_by_programs[t - kTraders][o.id] = view.open.count(o.id) ? view.open.at(o.id) : "";
      continue;
    }
    const std::uint32_t shown = venue.ShownNumber(o.id);
    EXPECT_EQ(remaining[o.id] + (shown ? executed[t][shown] : 0), parsed.order->shares) << o.line;
    held[t].insert(o.line);
  }
  for (int t = 0; t < kTraders; ++t) EXPECT_EQ(views[t].open, held[t]) << "trader " << t;
  for (int p = 0; p < kPrograms; ++p) {
    EXPECT_EQ(programs[p].open, held_by_programs[p]) << "program " << p;
    for (const std::string& id : sent[p]) {
      EXPECT_EQ(programs[p].named.count(id), 1u) << id << " was never reported";
    }
    EXPECT_GT(sent[p].size(), 100u);
    EXPECT_FALSE(programs[p].filled.empty()) << "program " << p << " never traded";
  }
  std::size_t traded = 0;
  for (const auto& orders : executed) traded += orders.size();
  EXPECT_GT(traded, 100u);  // the session did trade
}

}  // namespace
}  // namespace zve::testing
