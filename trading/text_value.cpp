// Reading the number a typed text begins with, and rounding it to an int32. Which texts are
// read this way is decided by order entry and log-on.
#include "trading/text_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zv {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t SkipDigits(std::string_view text, std::size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

// The decimal exponent written after 'e', saturated far beyond any double's range so that a
// long run of exponent digits cannot overflow.
long long ExponentOf(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  if (e == std::string_view::npos) return 0;
  std::size_t i = e + 1;
  const bool negative = i < number.size() && number[i] == '-';
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  long long value = 0;
  for (; i < number.size() && IsDigit(number[i]); ++i) {
    value = std::min(value * 10 + (number[i] - '0'), 1'000'000'000LL);
  }
  return negative ? -value : value;
}

// For an unsigned number that a double cannot hold: whether it is too large (rather than too
// small). Its order of magnitude is the place of its first non-zero digit plus the exponent.
bool Overflows(std::string_view number) {
  const std::size_t mantissa_end = std::min(number.find_first_of("eE"), number.size());
  const std::size_t point = std::min(number.find('.'), mantissa_end);
  const std::size_t first = number.find_first_of("123456789");
  if (first == std::string_view::npos || first >= mantissa_end) return false;  // all zeros
  const long long place = first < point ? static_cast<long long>(point - first)
                                        : -static_cast<long long>(first - point - 1);
  return place + ExponentOf(number) > 0;
}

// The length of the number at the start of text (after the sign), or 0 when there is none.
std::size_t NumberLength(std::string_view text) {
  const std::size_t int_end = SkipDigits(text, 0);
  std::size_t end = int_end;
  bool any_digit = int_end > 0;
  if (end < text.size() && text[end] == '.') {
    const std::size_t frac_end = SkipDigits(text, end + 1);
    any_digit = any_digit || frac_end > end + 1;
    end = frac_end;
  }
  if (!any_digit) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const std::size_t exp_end = SkipDigits(text, e);
    if (exp_end > e) end = exp_end;  // an exponent counts only with digits
  }
  return end;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  // Only spaces may come before the number: a text that begins with a Tab is not a number, and
  // a share count sent as typed with one would be refused by the exchange.
  while (i < text.size() && text[i] == ' ') ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // from_chars takes no sign of its own here, and is exact and independent of the locale.
  const std::string_view number = text.substr(i, NumberLength(text.substr(i)));
  if (number.empty()) return 0;
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = Overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

std::int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);  // the default mode rounds a half to even
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace zv
