// The account: the stored record's positions into the board, unrealised profit and loss from the
// board's Last prices, and the account texts. Receiving and storing the record is log-on's.
#include "market/account.h"

#include <cmath>
#include <limits>
#include <string>

#include "link/connection.h"
#include "market/picture_format.h"
#include "market/quote_board.h"

namespace zv {
namespace {

// An Average of 0 under a position divides by zero; IEEE arithmetic makes that a non-finite
// %Profit, which the cell shows as ERROR.
static_assert(std::numeric_limits<double>::is_iec559);

using ui::Control;

constexpr double kRefreshSeconds = 2;
constexpr int kBuyingPowerPart = 2;
constexpr std::size_t kCaptionDigits = 6;

constexpr std::string_view kEquityMask = "#######.#0";
constexpr std::string_view kProfitLossMask = "###########.#0";
constexpr std::string_view kBuyingPowerMask = "#######.#0";

double& Value(int row, int col) {
  return QuoteBoard.Values[row][col];
}

void ShowCaption(const records::AccountRecord& record) {
  namespace a = records::account;
  std::string digits =
      records::ReadText(record.data(), a::kTraderNumberText, a::kTraderNumberTextSize);
  digits.resize(std::min(digits.size(), kCaptionDigits));
  ui::SetText(Control::kAccountFrame, "Account " + digits);
}

void TakePositions(const records::AccountRecord& record) {
  namespace a = records::account;
  for (int row = 0; row < ui::kBoardRows; ++row) {
    Value(row, board::kShares) = records::ReadInt32(record.data(), a::kShares0 + 4 * row);
    Value(row, board::kAverage) = records::ReadDouble(record.data(), a::kAverage0 + 8 * row);
  }
  RenderColumns(board::kShares, board::kAverage);
}

// Shares arrive as whole numbers; a fraction written into the board by hand is dropped. Kept as
// a double so that no value, however large or non-finite, goes through an integer conversion.
double WholeShares(int row) {
  return std::trunc(Value(row, board::kShares));
}

void ShowFigures() {
  ui::SetText(Control::kEquityLabel, "EQ=" + PictureFormat(Account.Equity, kEquityMask));
  const bool gain = Account.ProfitLoss >= 0;
  ui::SetBackground(Control::kProfitLossLabel, gain ? kProfitColour : kLossColour);
  ui::SetText(Control::kProfitLossLabel,
              "PL=" + PictureFormat(Account.ProfitLoss, kProfitLossMask));
  ui::PumpEvents();
  ui::SetStatusPart(kBuyingPowerPart, "BP=" + PictureFormat(Account.BuyingPower, kBuyingPowerMask));
  ui::PumpEvents();
}

}  // namespace

void InitAccount() {
  Account = AccountState{};
  Account.AccountTime = Now();
}

void ApplyAccount(const records::AccountRecord& record) {
  ShowCaption(record);
  TakePositions(record);
  ComputeProfit();
  Account.AccountTime = Now();
  const double balance = records::ReadDouble(record.data(), records::account::kBalance);
  Account.Equity = balance + Account.ProfitLoss;
  Account.BuyingPower = Account.Equity - Account.GrossPositionValue;
  ShowFigures();
}

void ComputeProfit() {
  Account.ProfitLoss = 0;
  Account.GrossPositionValue = 0;
  for (int row = 0; row < ui::kBoardRows; ++row) {
    const double shares = WholeShares(row);
    double profit = 0, percent = 0;
    if (shares != 0) {
      const double last = Value(row, board::kLast);
      const double average = Value(row, board::kAverage);
      const double d = last - average;
      profit = d * shares;
      percent = 100 * d * (shares > 0 ? 1 : -1) / average;
      Account.ProfitLoss += profit;
      Account.GrossPositionValue += std::fabs(shares) * last;
    }
    Value(row, board::kProfit) = profit;
    Value(row, board::kPercentProfit) = percent;
  }
  RenderColumns(board::kProfit, board::kPercentProfit);
}

void RefreshAccount(const records::AccountRecord& latest) {
  if (Now() - Account.AccountTime <= kRefreshSeconds) return;
  ApplyAccount(latest);
}

void RestartAccountRefresh() {
  Account.AccountTime = Now();
}

void ClearAccount() {
  ClearAccountColumns();
  ui::SetText(Control::kAccountFrame, "Account");
  ui::SetText(Control::kEquityLabel, "EQ=");
  ui::SetText(Control::kProfitLossLabel, "PL=");
  ui::PumpEvents();
  ui::SetStatusPart(kBuyingPowerPart, "BP=");
}

}  // namespace zv
