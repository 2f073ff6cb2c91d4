// Trading hours arithmetic on UTC milliseconds.
#include "server/venue/schedule.h"

#include "server/engine/clock.h"

namespace zve::venue {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

std::optional<int> TwoDigitHour(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '2' || text[1] < '0' || text[1] > '9') {
    return std::nullopt;
  }
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  // The digit test lets 24 to 29 through, so they are refused here; hours 0 and 24 therefore come
  // only from Always().
  if (hour > 23) return std::nullopt;
  return hour;
}

}  // namespace

std::optional<Schedule> Schedule::Parse(std::string_view text) {
  if (text == "always") return Always();
  if (text.size() != 5 || text[2] != '-') return std::nullopt;
  const auto open = TwoDigitHour(text.substr(0, 2));
  const auto close = TwoDigitHour(text.substr(3, 2));
  // Equal hours would reach the wrapping case of IsOpen and count as open all day.
  if (!open || !close || *open == *close) return std::nullopt;
  return Schedule(*open, *close);
}

bool Schedule::IsOpen(std::int64_t ms) const {
  if (always()) return true;
  const std::int64_t hour = MsOfDay(ms) / kHourMs;
  if (open_hour_ < close_hour_) return hour >= open_hour_ && hour < close_hour_;
  // Hours that wrap past midnight: with 22-06, hours 23 and 3 are open and 6 is closed.
  return hour >= open_hour_ || hour < close_hour_;
}

bool Schedule::SessionEndedBetween(std::int64_t from, std::int64_t to) const {
  const std::int64_t end_of_day = always() ? kDayMs : close_hour_ * kHourMs;
  for (std::int64_t day = DayNumber(from) - 1; day <= DayNumber(to); ++day) {
    const std::int64_t end = day * kDayMs + end_of_day;
    // An end exactly at `from` does not count, one exactly at `to` does: with 01-23, 22:00 to
    // 23:00 is true, 23:00 to 23:30 false.
    if (end > from && end <= to) return true;
  }
  return false;
}

}  // namespace zve::venue
