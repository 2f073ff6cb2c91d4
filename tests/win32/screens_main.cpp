// A display program for the README's screenshots, not a test: builds the client's windows with
// the real start-up routine, fills the board, the account and the lists through the logic as
// received records would, then keeps the windows painted for the given number of seconds while
// a script grabs the screen; "logon" opens the log-on dialog as well. The message boxes the logic
// might raise are swallowed.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "link/records.h"
#include "market/quote_board.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/ui_ops.h"
#include "ui/win32/win32_ui.h"

namespace zv {
namespace {

namespace r = records;

void Quote(const char* symbol, double last, double change, double high, double low, double open,
           int volume) {
  r::QuoteRecord q{};
  q[0] = '0';
  q[1] = '0';
  r::WriteText(q.data(), r::quote::kSymbol, r::kSymbolSize, symbol);
  r::WriteDouble(q.data(), r::quote::kLast, last);
  r::WriteDouble(q.data(), r::quote::kChange, change);
  r::WriteDouble(q.data(), r::quote::kPercent, 100 * change / (last - change));
  r::WriteDouble(q.data(), r::quote::kHigh, high);
  r::WriteDouble(q.data(), r::quote::kLow, low);
  r::WriteDouble(q.data(), r::quote::kOpen, open);
  r::WriteInt32(q.data(), r::quote::kVolume, volume);
  ApplyQuote(q);
}

void BidAsk(const char* symbol, double bid, double ask) {
  r::BidAskRecord b{};
  b[0] = '0';
  b[1] = '4';
  r::WriteText(b.data(), r::bid_ask::kSymbol, r::kSymbolSize, symbol);
  r::WriteDouble(b.data(), r::bid_ask::kBid, bid);
  r::WriteDouble(b.data(), r::bid_ask::kAsk, ask);
  ApplyBidAsk(b);
}

void Account() {
  r::AccountRecord a{};
  a[0] = '0';
  a[1] = '1';
  r::WriteText(a.data(), r::account::kTraderNumberText, r::account::kTraderNumberTextSize, "1042");
  r::WriteInt32(a.data(), r::account::kShares0, 200);
  r::WriteInt32(a.data(), r::account::kShares0 + 8, -100);
  r::WriteDouble(a.data(), r::account::kAverage0, 101.24);
  r::WriteDouble(a.data(), r::account::kAverage0 + 16, 47.10);
  r::WriteDouble(a.data(), r::account::kBalance, 100000.00);
  AccountReceived(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()));
}

void Fill() {
  Quote("ZVC", 101.55, 0.35, 101.60, 100.85, 101.20, 1843200);
  Quote("ZVH", 23.40, -0.35, 23.95, 23.10, 23.75, 412300);
  Quote("ZVN", 46.85, 0.00, 47.20, 46.30, 46.85, 98700);
  Quote("ZVL", 8.12, 0.07, 8.15, 7.98, 8.05, 2210450);
  BidAsk("ZVC", 101.50, 101.60);
  BidAsk("ZVH", 23.35, 23.45);
  BidAsk("ZVN", 46.80, 46.90);
  BidAsk("ZVL", 8.11, 8.13);
  Account();
  AppendLine(ui::Control::kOpenOrderList, "Buy  100    ZVC Limit   101.00 Day AON  1042");
  AppendLine(ui::Control::kOpenOrderList, "Sell 50     ZVH Stop     22.90 GTC      1042");
  AppendLine(ui::Control::kExecutionList, "Bot  200 ZVC  101.24 09:14:02   1042");
  AppendLine(ui::Control::kExecutionList, "Sold 100 ZVN   47.10 10:02:45   1042");
  AppendLine(ui::Control::kNewsList, "10:05:12 1042 ZVC composite firm on house buying");
  AppendLine(ui::Control::kNewsList, "10:07:40 2210 Locals busy, volume over two million");
  ui::SetStatusPart(0, "Market is open");
  ui::SetStatusPart(3, "Rx:4826");
  ui::SetStatusPart(4, "Tx:141");
  ui::SetStatusPart(5, "10:08:31 UTC");
}

}  // namespace
}  // namespace zv

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
  zv::ui::win32::SetModalBoxHook([](const zv::ui::win32::ModalBox&) {});
  zv::app::StartUp(instance);
  int seconds = std::atoi(command_line);
  const std::string arguments = command_line;
  if (arguments.find("filled") != std::string::npos) zv::Fill();
  if (arguments.find("logon") != std::string::npos) zv::LogOnCommand();
  for (DWORD end = GetTickCount() + 1000 * (seconds > 0 ? seconds : 5); GetTickCount() < end;) {
    zv::ui::PumpEvents();
    Sleep(50);
  }
  return 0;
}
