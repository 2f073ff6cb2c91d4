// The account: positions into the board's Shares and Average columns, profit and loss from the
// board's Last prices, and the equity, profit/loss and buying-power texts. The record buffer and
// the log-on state belong to log-on, which hands the record in.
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

// Held with the rest of the client's state by the application, which builds it anew at start-up.
extern AccountState Account;

// Start-up: the account time to Now, figures zero.
void InitAccount();

void ApplyAccount(const records::AccountRecord& record);
void ComputeProfit();
// Applies the latest account record again once the refresh period has passed since the last one,
// so that profit and loss follow the board's prices; the caller gives it only while logged on.
void RefreshAccount(const records::AccountRecord& latest);
// Counts the refresh period from now (after the tick count wrapped).
void RestartAccountRefresh();
void ClearAccount();

}  // namespace zv
