// A day's statement from the stored account, executions and cash movements. Cash and positions
// at the close are the account now less what happened after the day; at the opening, those less
// the day's own fills and movements, so the figures add up by construction and any error shows
// as a difference from the account.
#include "server/ops/statement.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "server/engine/order_text.h"

namespace zve::ops {

namespace {

std::int64_t Signed(const Fill& f) {
  return f.buy ? f.shares : -f.shares;
}

// Average cost per instrument, replayed fill by fill from an empty position; a fill that
// reduces a position realises (price - average) on the shares it closes.
struct Book {
  std::array<std::int64_t, accounts::kPositions> shares{};
  std::array<double, accounts::kPositions> average{};  // cents

  double Apply(const Fill& f) {
    std::int64_t& held = shares[f.instrument];
    double& avg = average[f.instrument];
    const std::int64_t delta = Signed(f);
    double realised = 0;
    if (held != 0 && (held > 0) != (delta > 0)) {
      const std::int64_t closed = std::min(std::llabs(held), std::llabs(delta));
      realised = static_cast<double>(closed) * (static_cast<double>(f.price_cents) - avg) *
                 (held > 0 ? 1 : -1);
    }
    const std::int64_t after = held + delta;
    if (held == 0 || (held > 0) == (delta > 0)) {
      avg = (avg * static_cast<double>(std::llabs(held)) +
             static_cast<double>(f.price_cents * std::llabs(delta))) /
            static_cast<double>(std::llabs(after));
    } else if (after == 0) {
      avg = 0;
    } else if ((after > 0) != (held > 0)) {
      avg = static_cast<double>(f.price_cents);
    }
    held = after;
    return realised;
  }
};

}  // namespace

bool ParseFill(const accounts::StoredExecution& execution, Fill& fill) {
  const std::string& line = execution.line;
  if (line.size() < 33) return false;
  fill.time_ms = execution.time_ms;
  fill.buy = line.compare(0, 4, "Buy ") == 0;
  if (!fill.buy && line.compare(0, 5, "Sell ") != 0) return false;
  fill.shares = std::atoll(line.substr(5, 7).c_str());
  fill.instrument = -1;
  for (std::size_t i = 0; i < engine::kSymbols.size(); ++i) {
    if (line.compare(13, 3, engine::kSymbols[i]) == 0) fill.instrument = static_cast<int>(i);
  }
  double price = 0;
  if (fill.instrument < 0 || fill.shares <= 0 ||
      std::sscanf(line.substr(17, 7).c_str(), "%lf", &price) != 1) {
    return false;
  }
  fill.price_cents = std::llround(price * 100);
  return true;
}

Statement BuildStatement(const accounts::Trader& now,
                         const std::vector<accounts::StoredExecution>& executions,
                         const std::vector<accounts::CashMovement>& movements, std::int64_t day_ms,
                         const std::array<std::int64_t, accounts::kPositions>& closing_prices) {
  const std::int64_t end_ms = day_ms + kDayMs;
  Statement s;
  s.closing_cash = now.cash_cents;
  for (std::size_t i = 0; i < accounts::kPositions; ++i) {
    s.closing_shares[i] = now.positions[i].shares;
  }
  Book book;
  double realised = 0;
  for (const accounts::StoredExecution& e : executions) {
    Fill f;
    if (!ParseFill(e, f)) continue;
    if (f.time_ms >= end_ms) {
      s.closing_cash += Signed(f) * f.price_cents;
      s.closing_shares[f.instrument] -= Signed(f);
      continue;
    }
    const double r = book.Apply(f);
    if (f.time_ms < day_ms) continue;
    realised += r;
    s.fills_cash -= Signed(f) * f.price_cents;
    s.fills.push_back(f);
  }
  for (const accounts::CashMovement& m : movements) {
    if (m.time_ms >= end_ms) s.closing_cash -= m.cents;
    if (m.time_ms >= day_ms && m.time_ms < end_ms) s.movements_cash += m.cents;
  }
  s.opening_cash = s.closing_cash - s.fills_cash - s.movements_cash;
  s.opening_shares = s.closing_shares;
  for (const Fill& f : s.fills) s.opening_shares[f.instrument] -= Signed(f);
  s.realised = std::llround(realised);
  double unrealised = 0;
  for (std::size_t i = 0; i < accounts::kPositions; ++i) {
    const double close =
        closing_prices[i] > 0 ? static_cast<double>(closing_prices[i]) : book.average[i];
    unrealised += static_cast<double>(book.shares[i]) * (close - book.average[i]);
  }
  s.unrealised = std::llround(unrealised);
  return s;
}

std::string Dollars(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>((cents < 0 ? -cents : cents) / 100),
                static_cast<long long>((cents < 0 ? -cents : cents) % 100));
  return text;
}

bool ParseDate(const std::string& text, std::int64_t& day_ms) {
  int y = 0, m = 0, d = 0;
  char end = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &end) != 3 ||
      m < 1 || m > 12 || d < 1 || d > 31 || y < 1970) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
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

}  // namespace zve::ops
