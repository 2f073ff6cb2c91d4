// Matching engine throughput on the common open workload: one book, strictly alternating plain
// limit orders (buys 18.80-18.89, sells 18.84-18.93, 100 to 1,000 shares), made before timing,
// no cancels, the clock read once per batch of 1,024 inserts. A second case mixes in AON and
// stop orders.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/engine/book.h"
#include "server/market/simulator.h"

namespace {

using namespace zve::engine;

constexpr int kBatch = 1024;
constexpr std::size_t kOrders = 1 << 22;

std::vector<Order> MakeOrders(bool with_aon_and_stops) {
  zve::market::Rng rng(42);
  std::vector<Order> orders(kOrders);
  for (std::size_t i = 0; i < kOrders; ++i) {
    const bool buy = i % 2 == 0;
    Order& o = orders[i];
    o.id = i + 1;
    o.owner = static_cast<Owner>(i % 200);
    o.side = buy ? Side::kBuy : Side::kSell;
    o.kind = Kind::kLimit;
    o.qty = 100 * rng.Between(1, 10);
    o.price = buy ? rng.Between(1880, 1889) : rng.Between(1884, 1893);
    if (with_aon_and_stops) {
      const int pick = rng.Between(0, 19);
      if (pick == 0) o.aon = true;
      if (pick == 1) {
        o.kind = Kind::kStop;
        o.price = buy ? 1890 : 1883;
      }
    }
  }
  return orders;
}

void Run(benchmark::State& state, const std::vector<Order>& orders) {
  Book book;
  std::vector<Event> events;
  events.reserve(256);
  std::size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      events.clear();
      book.Submit(orders[next], events);
      if (++next == orders.size()) next = 0;
    }
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PlainLimitOrders(benchmark::State& state) {
  static const std::vector<Order> orders = MakeOrders(false);
  Run(state, orders);
}

void BM_WithAonAndStops(benchmark::State& state) {
  static const std::vector<Order> orders = MakeOrders(true);
  Run(state, orders);
}

BENCHMARK(BM_PlainLimitOrders)->MinTime(1.0);
BENCHMARK(BM_WithAonAndStops)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
