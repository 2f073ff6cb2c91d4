// Reading numbers out of typed texts; see text_value.h.
#include "trading/text_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zv {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipDigits(std::string_view text, std::size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t int_end = SkipDigits(text, i);
  std::size_t end = int_end;
  bool any_digit = int_end > i;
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
  // from_chars takes no leading '+', and is exact and independent of the locale.
  std::string number(text.substr(start, end - start));
  const bool negative = !number.empty() && number[0] == '-';
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) number.erase(0, 1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the exponent's sign.
    const auto e_pos = number.find_first_of("eE");
    const bool tiny = e_pos != std::string::npos && number.find('-', e_pos) != std::string::npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  (void)ptr;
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
