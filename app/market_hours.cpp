// The market schedule the client keeps from its own UTC clock, and the end-of-day work it drives:
// the journal save half an hour after the close and the day-order removal at midnight.
#include "app/market_hours.h"

#include <string>
#include <string_view>

#include "link/connection.h"
#include "market/quote_board.h"
#include "trading/journals.h"
#include "trading/lists.h"

namespace zv {

namespace {

// Two-digit texts compared with parts of ClockText; as texts they order like the numbers.
constexpr std::string_view kCloseHour = "23";
constexpr std::string_view kCancelHour = "00";
constexpr std::string_view kOpenHour = "01";
constexpr std::string_view kSaveMinute = "30";

// The day's figures of the quote board: Change, Percent, High, Low, then Open and Volume.
constexpr int kDayColumns[] = {2, 3, 4, 5, 8, 9};

// Two characters of ClockText ("HH:mm:ss UTC"), or "" before the first clock has been built.
std::string_view ClockPart(std::size_t offset) {
  const std::string_view clock = Link.ClockText;
  if (clock.size() < offset + 2) return {};
  return clock.substr(offset, 2);
}

std::string_view Hour() {
  return ClockPart(0);
}
std::string_view Minutes() {
  return ClockPart(3);
}

void SetStatus(std::string text) {
  Link.StatusMessage = std::move(text);
  ShowStatusMessage();
}

}  // namespace

void CheckMarketHours() {
  Link.MarketCheckedAt = Now();
  const std::string_view hour = Hour();
  if (hour.empty()) return;  // no clock yet: nothing to judge by
  if (hour >= kCloseHour || hour < kOpenHour) {
    if (MarketState == 0) MarketState = 2;
    ShowMarketStatus("Market Closed. Opens at " + std::string(kOpenHour) + ":00:00 UTC");
  } else {
    MarketState = 0;
    ShowMarketStatus("Market Open. Closes at " + std::string(kCloseHour) + ":00:00 UTC");
  }
}

void CheckEndOfDaySave() {
  if (MarketState != 2 || Minutes() < kSaveMinute) return;
  MarketState = 1;
  const bool trades_saved = SaveAndClearList(ui::Control::kExecutionList, ExecutionJournalName());
  const bool news_saved = SaveAndClearList(ui::Control::kNewsList, NewsJournalName());
  // A failed save has put its own message up; claiming success would hide it.
  if (trades_saved && news_saved) SetStatus("Trades and News saved to file");
  SetListHeaders();
}

void CheckDayOrderCancel() {
  if (MarketState != 1 || Hour() != kCancelHour) return;
  MarketState = -1;
  for (int row = 0; row < ui::kBoardRows; ++row) {
    for (int col : kDayColumns) ResetCell(row, col);
  }
  RemoveDayOrders();
  SetStatus("Day orders cancelled");
  SetListHeaders();
}

}  // namespace zv
