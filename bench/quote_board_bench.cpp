// Throughput of quote applications on the headless quote board: each one renders nine cells and
// may colour three, followed by the main loop's highlight scan, on the test clock.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/records.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "ui/headless/headless_ui.h"

namespace {

using namespace zv;

// Quotes for the four rows with prices that rise and fall, so highlights start and end.
std::vector<records::QuoteRecord> Quotes() {
  static constexpr const char* kSymbols[] = {"ZVC", "ZVH", "ZVN", "ZVL"};
  std::vector<records::QuoteRecord> quotes;
  for (int i = 0; i < 1024; ++i) {
    records::QuoteRecord r{'0', '0'};
    records::WriteText(r.data(), records::quote::kSymbol, records::kSymbolSize, kSymbols[i % 4]);
    const double last = 100 + ((i * 37) % 64) * 0.25;
    records::WriteDouble(r.data(), records::quote::kLast, last);
    records::WriteDouble(r.data(), records::quote::kChange, last - 104);
    records::WriteDouble(r.data(), records::quote::kPercent, (last - 104) / 1.04);
    records::WriteDouble(r.data(), records::quote::kHigh, 116);
    records::WriteDouble(r.data(), records::quote::kLow, 100);
    records::WriteDouble(r.data(), records::quote::kOpen, 104);
    records::WriteInt32(r.data(), records::quote::kVolume, 100000 + i);
    quotes.push_back(r);
  }
  return quotes;
}

void BM_ApplyQuoteAndScan(benchmark::State& state) {
  platform::testing::UseTestClock(1'000'000, {2026, 12, 22, 12, 0, 0, 0});
  ui::headless::Reset();
  InitQuoteBoard();
  StartQuoteBoardCells();
  const std::vector<records::QuoteRecord> quotes = Quotes();
  for (auto _ : state) {
    for (const records::QuoteRecord& q : quotes) {
      ApplyQuote(q);
      ScanHighlights();
      platform::testing::AdvanceClock(5);  // about 20 s of market per round
    }
  }
  state.SetItemsProcessed(state.iterations() * quotes.size());
  platform::testing::UseSystemClock();
}
BENCHMARK(BM_ApplyQuoteAndScan);

}  // namespace

BENCHMARK_MAIN();
