// A seeded random session through the real server's sockets: three FIX traders and a
// desktop-protocol trader send orders of every kind and the FIX traders cancel some. Afterwards
// cash and shares are conserved, every FIX order was answered, each FIX trader's open orders by
// its reports are as many as the venue holds, and their figures add up. The venue-level soak
// runs far more actions without sockets.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "server/market/simulator.h"
#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

constexpr int kFixTraders = 3;  // trader01 to trader03; trader04 trades by the desktop protocol
constexpr int kSteps = 400;
const char* const kSymbols[] = {"ZVC", "ZVH", "ZVN", "ZVL"};

std::string PriceNear(market::Rng& rng, std::int64_t cents) {
  const std::int64_t price = std::max<std::int64_t>(100, cents + rng.Between(-40, 40));
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(price / 100),
                static_cast<long long>(price % 100));
  return text;
}

// A FIX trader's random order: market, limit or stop, either side, day or GTC, now and then
// all-or-none.
FixFields RandomOrder(market::Rng& rng, const std::string& id, const std::int64_t (&last)[4]) {
  const int instrument = rng.Between(0, 3);
  const std::string type = std::to_string(rng.Between(1, 3));
  FixFields order =
      NewOrder(id, rng.Between(0, 1) ? "1" : "2", 100 * rng.Between(1, 5), kSymbols[instrument],
               type, type == "1" ? "" : PriceNear(rng, last[instrument]));
  order = With(order, tag::kTimeInForce, rng.Between(0, 1) ? "1" : "0");
  if (rng.Between(0, 3) == 0) order = With(order, tag::kExecInst, "G");
  return order;
}

// A desktop order, answered by its echo or, when refused (buying power), by a notice.
void DesktopTry(WireClient& desktop, const std::string& line) {
  desktop.Send(OrderRecord(line));
  for (int i = 0; i < 50; ++i) {
    const std::string record = desktop.Next();
    if (record == OrderRecord(line) || record.compare(0, 2, "03") == 0) return;
    if (record.empty()) break;
  }
  ADD_FAILURE() << "no answer to the desktop order " << line;
}

// The latest report on each order, by its ClOrdID (a cancel's report names it in OrigClOrdID).
std::map<std::string, FixMessage> LatestReports(const FixClient& fix) {
  std::map<std::string, FixMessage> latest;
  for (const FixMessage& m : fix.Received()) {
    if (m.type != "8" || m.Get(tag::kExecType) == "I") continue;
    latest[m.Has(tag::kOrigClOrdId) ? m.Get(tag::kOrigClOrdId) : m.Get(tag::kClOrdId)] = m;
  }
  return latest;
}

// Each trader's orders whose latest report leaves them open (new or partly filled).
std::vector<std::size_t> OpenByReports(const std::vector<FixClient*>& fix,
                                       const std::vector<std::vector<std::string>>& sent) {
  std::vector<std::size_t> open(fix.size());
  for (std::size_t t = 0; t < fix.size(); ++t) {
    const std::map<std::string, FixMessage> latest = LatestReports(*fix[t]);
    for (const std::string& id : sent[t]) {
      const auto it = latest.find(id);
      if (it == latest.end()) continue;
      const std::string status = it->second.Get(tag::kOrdStatus);
      open[t] += status == "0" || status == "1";
    }
  }
  return open;
}

TEST_F(FixTest, RandomTradingThroughTheGatewayKeepsCashSharesAndOrdersConsistent) {
  Start();
  venue::Venue::Audit before;
  std::int64_t last[4] = {};
  server->OnVenue([&](venue::Venue& v) {
    before = v.TotalHoldings();
    for (int i = 0; i < 4; ++i) last[i] = v.stats(i).last;
  });
  std::vector<FixClient*> fix;
  for (int t = 1; t <= kFixTraders; ++t) fix.push_back(&Fix(t));
  WireClient& desktop = Desktop(kFixTraders + 1);
  std::vector<std::vector<std::string>> sent(kFixTraders);
  std::map<std::string, FixFields> orders;
  market::Rng rng(77);
  for (int step = 0; step < kSteps; ++step) {
    const int t = rng.Between(0, kFixTraders);
    const int instrument = rng.Between(0, 3);
    if (t == kFixTraders) {
      const bool limit = rng.Between(0, 2) != 0;
      DesktopTry(desktop,
                 OrderLine(rng.Between(0, 1) ? "Buy" : "Sell", 100 * rng.Between(1, 5),
                           kSymbols[instrument], limit ? "Limit" : "Market",
                           limit ? PriceNear(rng, last[instrument]) : "", numbers[kFixTraders]));
    } else if (!sent[t].empty() && rng.Between(0, 3) == 0) {
      const std::string& orig = sent[t][rng.Between(0, static_cast<int>(sent[t].size()) - 1)];
      const FixMessage order{"D", orders[orig]};
      ASSERT_TRUE(fix[t]->Send("F", Cancel(orig + "-x" + std::to_string(step), orig,
                                           order.Get(tag::kSide), order.Get(tag::kSymbol))));
    } else {
      sent[t].push_back("s" + std::to_string(t) + "-" + std::to_string(step));
      orders[sent[t].back()] = RandomOrder(rng, sent[t].back(), last);
      ASSERT_TRUE(fix[t]->Send("D", orders[sent[t].back()]));
    }
  }
  for (int t = 0; t < kFixTraders; ++t) {
    // Once the Heartbeat is back, every report sent before it is too.
    ASSERT_TRUE(fix[t]->Send("1", {{112, "end"}}));
    ASSERT_FALSE(fix[t]->WaitFor(OfType("0", 112, "end"), 10'000).empty());
  }
  // A fill of one trader's order by another's comes to it after the venue's commit, which its
  // own Heartbeat does not wait for; so the reports are read again until they agree with the
  // venue (or a bound that only a lost report would reach).
  venue::Venue::Audit after;
  std::vector<std::size_t> held, open;
  for (int tries = 0; tries < 200; ++tries) {
    held.assign(kFixTraders, 0);
    server->OnVenue([&](venue::Venue& v) {
      after = v.TotalHoldings();
      for (const venue::Venue::OpenLine& o : v.TraderOpenOrders()) {
        const int t = o.trader - numbers[0];
        if (t < kFixTraders) ++held[t];
      }
    });
    open = OpenByReports(fix, sent);
    if (open == held) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(after.cash_cents, before.cash_cents);
  EXPECT_EQ(after.shares, before.shares);
  int fills = 0;
  for (const FixClient* client : fix) {
    for (const FixMessage& m : client->Received()) fills += Report(m.Get(tag::kClOrdId), "F")(m);
  }
  EXPECT_GT(fills, 50) << "the session hardly traded";
  for (int t = 0; t < kFixTraders; ++t) {
    SCOPED_TRACE("trader0" + std::to_string(t + 1));
    const std::map<std::string, FixMessage> latest = LatestReports(*fix[t]);
    for (const std::string& id : sent[t]) {
      const auto it = latest.find(id);
      ASSERT_NE(it, latest.end()) << id << " was never answered";
      const FixMessage& m = it->second;
      const std::string status = m.Get(tag::kOrdStatus);
      if (status == "0" || status == "1") {
        EXPECT_EQ(Num(m, tag::kCumQty) + Num(m, tag::kLeavesQty), Num(m, tag::kOrderQty))
            << m.Text();
      }
    }
    EXPECT_EQ(open[t], held[t]) << "open orders by the reports and as the venue holds them";
  }
}

}  // namespace
}  // namespace zve::testing
