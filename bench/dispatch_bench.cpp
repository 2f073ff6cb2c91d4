// Throughput of the record dispatch: quote records framed out of 512-byte receives, as the main
// loop hands them over, onto the headless quote board.
#include <benchmark/benchmark.h>

#include <string>

#include "app/client_state.h"
#include "app/main_loop.h"
#include "link/connection.h"
#include "link/framing.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace {

using namespace zv;

constexpr const char* kBoardSymbols[] = {"ZVC", "ZVH", "ZVN", "ZVL"};
constexpr const char* kUnknownSymbols[] = {"ZVX", "ZVY", "ZVZ", "ZVW"};

// Quotes for four symbols with prices that move, so every update on the board changes it.
std::string QuoteStream(int count, const char* const (&symbols)[4]) {
  std::string stream;
  for (int i = 0; i < count; ++i) {
    records::QuoteRecord r{};
    r[0] = '0';
    r[1] = '0';
    for (int k = 0; k < 3; ++k) r[records::quote::kSymbol + k] = symbols[i % 4][k];
    const double last = 100 + (i % 50) * 0.25;
    records::WriteDouble(r.data(), records::quote::kLast, last);
    records::WriteDouble(r.data(), records::quote::kChange, last - 100);
    records::WriteDouble(r.data(), records::quote::kPercent, last - 100);
    records::WriteDouble(r.data(), records::quote::kHigh, 120);
    records::WriteDouble(r.data(), records::quote::kLow, 95);
    records::WriteDouble(r.data(), records::quote::kOpen, 100);
    records::WriteInt32(r.data(), records::quote::kVolume, 1000 + i);
    stream.append(r.begin(), r.end());
  }
  return stream;
}

void StartModules() {
  platform::testing::UseTestClock(1'000'000, {2026, 12, 22, 12, 0, 0, 0});
  ui::headless::Reset();
  StartClientState();
  StartQuoteBoardCells();
  SetListHeaders();
}

// The stream goes in as the loop receives it: at most 512 bytes at a time, records cut anywhere.
// Quotes for the board's symbols are applied to it; others are framed and dropped, which shows
// the cost of the framing alone.
void DispatchQuotesIn512ByteReceives(benchmark::State& state, const char* const (&symbols)[4]) {
  StartModules();
  constexpr int kQuotes = 4096;
  const std::string stream = QuoteStream(kQuotes, symbols);
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kReceiveChunk) {
      ReceiveBuffer.append(stream, at, kReceiveChunk);
      DispatchRecords();
    }
  }
  state.SetItemsProcessed(state.iterations() * kQuotes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK_CAPTURE(DispatchQuotesIn512ByteReceives, OntoTheBoard, kBoardSymbols);
BENCHMARK_CAPTURE(DispatchQuotesIn512ByteReceives, FramingOnly, kUnknownSymbols);

}  // namespace

BENCHMARK_MAIN();
