// The account and profit/loss (placeholder bodies until it lands).
#include "market/account.h"

namespace zv {

AccountState Account;

void InitAccount() { Account = AccountState{}; }
void ApplyAccount(const records::AccountRecord&) {}
void ComputeProfit() {}
void RefreshAccount() {}
void ClearAccount() {}

}  // namespace zv
