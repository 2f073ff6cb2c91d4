// A trader's statement for one UTC day, worked out from the stored account, the running totals
// of its days and its cash movements: opening and closing cash and positions, the day's fills,
// realised and unrealised profit and loss. Reading the store and printing are the commands' part.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/accounts/day_totals.h"
#include "server/accounts/store.h"

namespace zve::ops {

using accounts::Fill;
using accounts::kDayMs;
using accounts::ParseFill;

struct Statement {
  std::int64_t opening_cash = 0, closing_cash = 0;
  std::int64_t fills_cash = 0;      // what the day's fills paid (below zero) or brought
  std::int64_t movements_cash = 0;  // the day's deposits less its withdrawals
  std::array<std::int64_t, accounts::kPositions> opening_shares{}, closing_shares{};
  std::vector<Fill> fills;      // the day's, oldest first, when they were read
  std::int64_t fill_count = 0;  // the day's fills, read or not
  std::int64_t realised = 0;    // by average cost, on the day's fills that closed shares
  std::int64_t unrealised = 0;  // of the closing positions at the closing prices
};

// day_ms: the day's first millisecond (UTC). The account is as it stands now; the days after
// it are taken back out of it, and profit and loss are by average cost over every fill from an
// empty position, as every account starts (the running totals' cost book at the day's end).
// closing_prices: per instrument, in cents; 0 where none is known, which values that position
// at its cost.
Statement BuildStatement(const accounts::TraderHistory& history, std::int64_t day_ms,
                         const std::array<std::int64_t, accounts::kPositions>& closing_prices);

// A fill's time of day as statements print it, hh:mm:ss UTC.
std::string FillTime(std::int64_t ms);

// The statement as `statement --csv` prints it: a line of the day's figures under its header,
// then the fills under theirs.
std::string StatementCsv(const std::string& id, const std::string& date, const Statement& s);

// "yyyy-mm-dd" as its first millisecond (UTC); false when it is not a date.
bool ParseDate(const std::string& text, std::int64_t& day_ms);
std::string DateText(std::int64_t day_ms);
// Cents as dollars with two decimals, "-12.50".
std::string Dollars(std::int64_t cents);

}  // namespace zve::ops
