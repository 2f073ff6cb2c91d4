// zve-load's deep book plan: which book trader rests what, and that nothing of it trades with
// the load's orders or the market makers' quotes. Resting it over the network is the load run
// test's.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "server/engine/book.h"
#include "server/load/deep_book.h"
#include "server/market/simulator.h"

namespace zve::load {
namespace {

struct PlanCase {
  int orders;
  int traders;  // book traders it takes
};

TEST(DeepBookPlan, EveryOrderOnceSpreadOverTheLevelsWithinEachTradersRoom) {
  const PlanCase cases[] = {
      {1, 1}, {2, 1}, {1999, 1}, {2000, 1}, {5000, 1}, {5001, 2}, {200'000, 40}, {1'000'001, 201},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.orders);
    ASSERT_EQ(DeepBookTraders(c.orders), c.traders);
    std::map<int, int> bids, asks;  // orders at each price
    int total = 0;
    for (int t = 0; t < c.traders; ++t) {
      const std::vector<LoadOrder> plan = DeepBookPlan(c.orders, t);
      ASSERT_FALSE(plan.empty());
      ASSERT_LE(static_cast<int>(plan.size()), kDeepOrdersPerTrader);
      long sold = 0;
      for (const LoadOrder& o : plan) {
        EXPECT_EQ(o.shares, kDeepShares);
        (o.buy ? bids : asks)[o.price_cents]++;
        if (!o.buy) sold += o.shares;
      }
      // Its sales, all filled, would leave it far inside the venue's limit on short positions.
      EXPECT_LE(sold, 500'000);
      total += static_cast<int>(plan.size());
    }
    EXPECT_TRUE(DeepBookPlan(c.orders, c.traders).empty());
    EXPECT_EQ(total, c.orders);
    EXPECT_EQ(static_cast<int>(bids.size()), std::min(kDeepLevels, (c.orders + 1) / 2));
    EXPECT_EQ(static_cast<int>(asks.size()), std::min(kDeepLevels, c.orders / 2));
    for (const auto* side : {&bids, &asks}) {
      if (side->empty()) continue;
      int fewest = c.orders, most = 0;
      for (const auto& [price, n] : *side) fewest = std::min(fewest, n), most = std::max(most, n);
      EXPECT_LE(most - fewest, 1);  // no level much deeper than another
    }
    EXPECT_EQ(bids.rbegin()->first, kDeepBidTop);
    EXPECT_GT(bids.begin()->first, 0);
    if (!asks.empty()) EXPECT_EQ(asks.begin()->first, kDeepAskBottom);
  }
}

// The whole book rested, then the makers' quotes of many steps and a stream of load orders on
// top: not one fill may take a deep order, or the book would thin out as a run goes on.
TEST(DeepBookPlan, NothingTradesWithTheBook) {
  constexpr int kOrders = 20'000;
  constexpr engine::Owner kMakers = 900, kLoad = 1000;
  engine::Book book;
  std::vector<engine::Event> events;
  engine::OrderId id = 1;
  std::set<engine::OrderId> deep;
  for (int t = 0; t < DeepBookTraders(kOrders); ++t) {
    for (const LoadOrder& o : DeepBookPlan(kOrders, t)) {
      deep.insert(id);
      book.Submit({id++, static_cast<engine::Owner>(t + 1),
                   o.buy ? engine::Side::kBuy : engine::Side::kSell, engine::Kind::kLimit, false,
                   o.shares, o.price_cents},
                  events);
    }
  }
  ASSERT_TRUE(events.empty());
  market::Simulator simulator(7);
  market::Rng rng(11);
  for (int step = 0; step < 300; ++step) {
    simulator.Step();
    for (const market::MakerQuote& q : simulator.Quotes(kLoadInstrument)) {
      book.Submit({id++, kMakers, q.side, engine::Kind::kLimit, false, q.qty, q.price}, events);
    }
    for (int i = 0; i < 20; ++i) {
      const LoadOrder o = NextLoadOrder(0, static_cast<std::uint64_t>(i), rng);
      book.Submit({id++, kLoad + static_cast<engine::Owner>(i),
                   o.buy ? engine::Side::kBuy : engine::Side::kSell, engine::Kind::kLimit, false,
                   o.shares, o.price_cents},
                  events);
    }
  }
  long fills = 0;
  for (const engine::Event& e : events) {
    if (e.type != engine::Event::Type::kFill) continue;
    ++fills;
    EXPECT_FALSE(deep.count(e.maker_id) || deep.count(e.id)) << "at " << e.price;
  }
  EXPECT_GT(fills, 0);
}

}  // namespace
}  // namespace zve::load
