// Cost of picture formatting against a bare standard conversion of the same values: the board's
// prices, the equity-sized figures and the counts that go through it most often.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "market/picture_format.h"

namespace {

// Prices in cents with varying depth, equity-sized sums, and whole counts, as the screen sees them.
std::vector<double> Values() {
  std::vector<double> values;
  for (int i = 0; i < 1024; ++i) {
    switch (i % 4) {
      case 0:
        values.push_back(10 + i * 0.01);
        break;
      case 1:
        values.push_back(-(i * 0.37));
        break;
      case 2:
        values.push_back(100000 + i * 12.345);
        break;
      default:
        values.push_back(1000 + i * 97);
        break;
    }
  }
  return values;
}

void BM_PictureFormatPrice(benchmark::State& state) {
  const std::vector<double> values = Values();
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(zv::PictureFormat(v, "#####.#0"));
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_PictureFormatPrice);

void BM_PictureFormatCount(benchmark::State& state) {
  const std::vector<double> values = Values();
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(zv::PictureFormat(v, "########"));
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_PictureFormatCount);

// The baselines: the standard library's shortest form, and its fixed form at two decimals, each
// into a stack buffer with no string made.
void BM_ToCharsShortest(benchmark::State& state) {
  const std::vector<double> values = Values();
  char buffer[64];
  for (auto _ : state) {
    for (double v : values) {
      benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_ToCharsShortest);

void BM_ToCharsFixedTwoDecimals(benchmark::State& state) {
  const std::vector<double> values = Values();
  char buffer[64];
  for (auto _ : state) {
    for (double v : values) {
      benchmark::DoNotOptimize(
          std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2).ptr);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_ToCharsFixedTwoDecimals);

}  // namespace

BENCHMARK_MAIN();
