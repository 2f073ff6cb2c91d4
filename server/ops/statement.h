// A trader's statement for one UTC day, worked out from the stored account, its executions and
// its cash movements: opening and closing cash and positions, the day's fills, realised and
// unrealised profit and loss. Reading the store and printing are the commands' part.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/accounts/store.h"

namespace zve::ops {

inline constexpr std::int64_t kDayMs = 86'400'000;

struct Fill {
  std::int64_t time_ms = 0;
  bool buy = true;
  std::int64_t shares = 0;
  int instrument = 0;
  std::int64_t price_cents = 0;
};

// An execution line as the venue writes it; false when it is not one.
bool ParseFill(const accounts::StoredExecution& execution, Fill& fill);

struct Statement {
  std::int64_t opening_cash = 0, closing_cash = 0;
  std::int64_t fills_cash = 0;      // what the day's fills paid (below zero) or brought
  std::int64_t movements_cash = 0;  // the day's deposits less its withdrawals
  std::array<std::int64_t, accounts::kPositions> opening_shares{}, closing_shares{};
  std::vector<Fill> fills;      // the day's, oldest first
  std::int64_t realised = 0;    // by average cost, on the day's fills that closed shares
  std::int64_t unrealised = 0;  // of the closing positions at the closing prices
};

// day_ms: the day's first millisecond (UTC). The account is as it stands now; everything after
// the day is taken back out of it, and everything before it is replayed from an empty position,
// as every account starts. closing_prices: per instrument, in cents; 0 where none is known,
// which values that position at its cost.
Statement BuildStatement(const accounts::Trader& now,
                         const std::vector<accounts::StoredExecution>& executions,
                         const std::vector<accounts::CashMovement>& movements, std::int64_t day_ms,
                         const std::array<std::int64_t, accounts::kPositions>& closing_prices);

// "yyyy-mm-dd" as its first millisecond (UTC); false when it is not a date.
bool ParseDate(const std::string& text, std::int64_t& day_ms);
std::string DateText(std::int64_t day_ms);
// Cents as dollars with two decimals, "-12.50".
std::string Dollars(std::int64_t cents);

}  // namespace zve::ops
