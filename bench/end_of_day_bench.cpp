// The end-of-day pass with a full day's lists, against the loop's 50 ms pass budget: 10,000
// executions and 10,000 news lines saved to their journals, the lists emptied and set up again,
// and the day orders cancelled in the same pass (a client started after midnight).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/client_state.h"
#include "app/main_loop.h"
#include "app/market_hours.h"
#include "link/connection.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "trading/journals.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

using ui::Control;
namespace fs = std::filesystem;

constexpr int kExecutions = 10000;
constexpr int kNewsLines = 10000;
constexpr int kOpenOrders = 100;

// The journals go into a private folder that is removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(fs::current_path()) {
    std::string name = (fs::temp_directory_path() / "zv-eod-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return;
    path_ = name;
    fs::current_path(path_);
  }
  ~ScratchDirectory() {
    fs::current_path(previous_);
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }

 private:
  fs::path previous_;
  fs::path path_;
};

// Lines of the sizes the server sends: 39-byte executions, 90-byte news, 43-byte orders.
void FillLists() {
  for (Control list : {Control::kOpenOrderList, Control::kExecutionList, Control::kNewsList}) {
    ui::ListClear(list);
  }
  SetListHeaders();
  const std::string execution = "B   100 ZVC    101.25 10:15:00  4242 ";
  const std::string news = std::string("12345 09:05 ") + std::string(78, 'n');
  for (int i = 0; i < kExecutions; ++i) ui::ListAppend(Control::kExecutionList, execution);
  for (int i = 0; i < kNewsLines; ++i) ui::ListAppend(Control::kNewsList, news);
  for (int i = 0; i < kOpenOrders; ++i) {
    ui::ListAppend(Control::kOpenOrderList, i % 2 ? "Buy  100    ZVC Limit   12.34 Day AON  4242"
                                                  : "Sell 100    ZVH Limit   99.00 GTC AON  4242");
  }
}

void StartClient() {
  ui::headless::Reset();
  platform::testing::UseTestClock(1'000'000, {2026, 12, 23, 0, 30, 0, 0});
  StartClientState();
  Link.PassTime = platform::CurrentUtcTime();
  Link.ClockText = "00:30:00 UTC";
  Session.TraderNumber = 42;
  CreateJournalFolders();
}

void BM_EndOfDayPass(benchmark::State& state) {
  ScratchDirectory scratch;
  if (!scratch.ok()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  StartClient();
  for (auto _ : state) {
    state.PauseTiming();
    FillLists();
    MarketState = 2;
    fs::remove(fs::path("Trades") / "ex42-261223.txt");
    fs::remove(fs::path("News") / "news-261223.txt");
    state.ResumeTiming();
    CheckEndOfDaySave();
    CheckDayOrderCancel();
  }
  if (MarketState != -1 || !fs::exists(fs::path("Trades") / "ex42-261223.txt") ||
      !fs::exists(fs::path("News") / "news-261223.txt")) {
    state.SkipWithError("the end-of-day work did not run to the end");
  }
  state.counters["lines"] = kExecutions + kNewsLines;
  platform::testing::UseSystemClock();
}
BENCHMARK(BM_EndOfDayPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
