// A day's statement from the stored account, the running totals of its days and its cash
// movements. Cash and positions at the close are the account now less what happened after the
// day; at the opening, those less the day's own fills and movements, so the figures add up by
// construction and any error shows as a difference from the account.
#include "server/ops/statement.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "server/engine/order_text.h"

namespace zve::ops {

// Works backwards from the account as it stands now: later days' totals and movements are taken
// off to reach the day's close, then the day's own to reach its opening. The cost book met on the
// way values the positions left at the close. StatementCsv turns the result into text through
// Dollars and FillTime, while ParseDate and DateText convert between a date and the day_ms that
// selects the day.
Statement BuildStatement(const accounts::TraderHistory& history, std::int64_t day_ms,
                         const std::array<std::int64_t, accounts::kPositions>& closing_prices) {
  const std::int64_t end_ms = day_ms + kDayMs;
  Statement s;
  s.closing_cash = history.now.cash_cents;
  for (std::size_t i = 0; i < accounts::kPositions; ++i) {
    s.closing_shares[i] = history.now.positions[i].shares;
  }
  accounts::CostBook book;                                 // at the end of the day
  std::array<std::int64_t, accounts::kPositions> moved{};  // by the day's fills
  for (const accounts::DayTotals& d : history.days) {
    if (d.day_ms >= end_ms) {
      s.closing_cash -= d.fills_cash;
      for (std::size_t i = 0; i < accounts::kPositions; ++i)
        s.closing_shares[i] -= d.shares_moved[i];
      continue;
    }
    // Earlier days pass here too, so a day without fills keeps the book of the last day that had a
    // total. This relies on history.days running oldest first.
    book = d.book;
    if (d.day_ms < day_ms) continue;
    s.realised = std::llround(d.realised);
    s.fills_cash = d.fills_cash;
    moved = d.shares_moved;
    s.fill_count = d.fills;
  }
  for (const accounts::StoredExecution& e : history.day_executions) {
    Fill f;
    // An execution that does not parse is missing from the list only; fill_count and the cash come
    // from the day's totals.
    if (ParseFill(e, f)) s.fills.push_back(f);
  }
  for (const accounts::CashMovement& m : history.movements) {
    if (m.time_ms >= end_ms) s.closing_cash -= m.cents;
    if (m.time_ms >= day_ms && m.time_ms < end_ms) s.movements_cash += m.cents;
  }
  // With 900.00 at the close, fills of -150.00 and a deposit of 50.00, the opening is 1000.00.
  s.opening_cash = s.closing_cash - s.fills_cash - s.movements_cash;
  for (std::size_t i = 0; i < accounts::kPositions; ++i) {
    s.opening_shares[i] = s.closing_shares[i] - moved[i];
  }
  double unrealised = 0;
  for (std::size_t i = 0; i < accounts::kPositions; ++i) {
    const double close =
        closing_prices[i] > 0 ? static_cast<double>(closing_prices[i]) : book.average[i];
    // Signed shares make this work for shorts: -100 shares at an average of 2000 and a close of
    // 1900 gain 10000 cents.
    unrealised += static_cast<double>(book.shares[i]) * (close - book.average[i]);
  }
  s.unrealised = std::llround(unrealised);
  return s;
}

std::string Dollars(std::int64_t cents) {
  char text[32];
  // The sign is printed apart because -50 / 100 is 0, which would lose the minus of "-0.50".
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>((cents < 0 ? -cents : cents) / 100),
                static_cast<long long>((cents < 0 ? -cents : cents) % 100));
  return text;
}

bool ParseDate(const std::string& text, std::int64_t& day_ms) {
  int y = 0, m = 0, d = 0;
  char end = 0;
  // A result of 3 means that nothing followed the day.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &end) != 3 ||
      m < 1 || m > 12 || d < 1 || d > 31 || y < 1970) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // timegm normalises an impossible day instead of failing, so day_ms is overwritten even when the
  // comparison below returns false.
  day_ms = static_cast<std::int64_t>(timegm(&tm)) * 1000;
  return DateText(day_ms) == text;  // refuses 2026-02-30 and the like
}

std::string DateText(std::int64_t day_ms) {
  const std::time_t t = static_cast<std::time_t>(day_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string FillTime(std::int64_t ms) {
  char text[16];
  // The remainder drops the date: 45,296 seconds into any day prints 12:34:56.
  const auto s = ms / 1000 % 86'400;
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

std::string StatementCsv(const std::string& id, const std::string& date, const Statement& s) {
  std::string out =
      "date,trader,opening_cash,fills,deposits_withdrawals,closing_cash,realised,unrealised\n" +
      date + "," + id + "," + Dollars(s.opening_cash) + "," + Dollars(s.fills_cash) + "," +
      Dollars(s.movements_cash) + "," + Dollars(s.closing_cash) + "," + Dollars(s.realised) + "," +
      Dollars(s.unrealised) + "\ntime,side,shares,symbol,price\n";
  // Without fills the text ends at their header.
  for (const Fill& f : s.fills) {
    out += FillTime(f.time_ms) + "," + (f.buy ? "Buy" : "Sell") + "," + std::to_string(f.shares) +
           "," + std::string(engine::kSymbols[f.instrument]) + "," + Dollars(f.price_cents) + "\n";
  }
  return out;
}

}  // namespace zve::ops
