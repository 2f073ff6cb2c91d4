// The account: positions into the board's Shares and Average columns, profit and loss from the
// board's Last prices, and the equity, profit/loss and buying-power texts. The record buffer and
// the log-on state belong to log-on.
#pragma once

#include "link/records.h"
#include "ui/ui_ops.h"

namespace zv {

inline constexpr ui::Colour kProfitColour = 0xBBFFBB;
inline constexpr ui::Colour kLossColour = 0xBBBBFF;

struct AccountState {
  double AccountTime = 0;  // Now at the latest ApplyAccount
  double ProfitLoss = 0;
  double GrossPositionValue = 0;
  double Equity = 0;
  double BuyingPower = 0;
};

extern AccountState Account;

// Start-up: the account time to Now, figures zero.
void InitAccount();

void ApplyAccount(const records::AccountRecord& record);
void ComputeProfit();
void RefreshAccount();
void ClearAccount();

}  // namespace zv
