// The numeric value of a typed text, as order entry and the trader number read it: the number the
// text begins with after leading spaces (a Tab is not one), with sign, point and exponent; 0 when
// there is none.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv {

double LeadingNumber(std::string_view text);

// Rounds to the nearest int32, a half to the even neighbour; out-of-range values are clamped and
// not-a-number gives 0.
std::int32_t RoundToInt32(double value);

}  // namespace zv
