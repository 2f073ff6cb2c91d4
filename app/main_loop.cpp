// The client's pass: read the clock, let window events run, keep the link, then the market's
// schedule, the board's highlights, the end-of-day work, the log-on request and the account's
// refresh. Each step is its module's; this file only sets their order.
#include "app/main_loop.h"

#include "app/market_hours.h"
#include "link/connection.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "platform/platform.h"
#include "trading/logon.h"
#include "ui/ui_ops.h"

namespace zv {
namespace {

constexpr std::uint32_t kPassPauseMs = 50;
constexpr double kMarketCheckPeriod = 1;

}  // namespace

void RunPass() {
  ReadPassClock();
  ui::PumpEvents();
  if (GuardWrap()) RestartAccountRefresh();
  ShowClock();
  ServiceLink();
  if (Now() - Link.MarketCheckedAt > kMarketCheckPeriod) CheckMarketHours();
  ScanHighlights();
  CheckEndOfDaySave();
  CheckDayOrderCancel();
  // Only an explicit submit counts: minimising the main window hides the dialog too.
  if (Session.LogOnPending && Session.LogOnSubmitted) SubmitLogOn();
  RefreshLoggedOnAccount();
}

void MainLoop() {
  for (;;) {
    RunPass();
    platform::Sleep(kPassPauseMs);
  }
}

}  // namespace zv
