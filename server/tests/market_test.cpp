// The simulated market: a seed fixes the price path, the composite follows the three stocks,
// maker ladders never cross, and the feed budget keeps every second under 5 KB.
#include <gtest/gtest.h>

#include <deque>

#include "server/market/simulator.h"

namespace zve::market {
namespace {

std::vector<double> Path(std::uint64_t seed) {
  Simulator sim(seed);
  std::vector<double> path;
  for (int step = 0; step < 200; ++step) {
    sim.Step();
    for (int i = 0; i < 4; ++i) path.push_back(sim.Fundamental(i));
  }
  return path;
}

TEST(Market, SeedFixesThePricePath) {
  EXPECT_EQ(Path(11), Path(11));
  EXPECT_NE(Path(11), Path(12));
}

TEST(Market, CompositeIsTheMeanAndLaddersDoNotCross) {
  Simulator sim(3);
  for (int step = 0; step < 100; ++step) {
    sim.Step();
    EXPECT_DOUBLE_EQ(sim.Fundamental(0),
                     (sim.Fundamental(1) + sim.Fundamental(2) + sim.Fundamental(3)) / 3);
    for (int i = 0; i < 4; ++i) {
      engine::Price best_bid = 0, best_ask = engine::kMaxPrice;
      for (const MakerQuote& q : sim.Quotes(i)) {
        if (q.side == engine::Side::kBuy) best_bid = std::max(best_bid, q.price);
        if (q.side == engine::Side::kSell) best_ask = std::min(best_ask, q.price);
      }
      EXPECT_LT(best_bid, best_ask);
    }
  }
}

TEST(Market, FeedBudgetKeepsEverySecondUnderFiveKilobytes) {
  FeedBudget budget;
  std::deque<std::pair<std::int64_t, int>> window;  // sends of the last second
  int in_window = 0;
  for (std::int64_t ms = 0; ms < 20'000; ms += 10) {
    while (budget.Take(ms, 88)) {
      window.emplace_back(ms, 88);
      in_window += 88;
    }
    while (!window.empty() && window.front().first <= ms - 1000) {
      in_window -= window.front().second;
      window.pop_front();
    }
    ASSERT_LE(in_window, 5000) << "at " << ms << " ms";
  }
}

}  // namespace
}  // namespace zve::market
