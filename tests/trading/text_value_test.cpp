// Tests of reading a typed text's leading number and rounding it to an int32.
#include "trading/text_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zv {
namespace {

// Infinity is what the tables expect where a magnitude is too large for a double, and it is also
// fed to RoundToInt32 as an input to clamp.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Values are compared for exact equality, so "1.5E-1x" must give the same double as the literal
// 0.15. An exponent without digits is left out of the number: "2e" and "2e+" both read as 2.
TEST(LeadingNumber, ReadsTheNumberTheTextBeginsWith) {
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"42", 42},
      {"  42", 42},
      {"\t7", 0},  // only spaces come before a number
      {" \t7", 0},
      {"000042", 42},
      {"+3", 3},
      {"-2.5", -2.5},
      {".5", 0.5},
      {"5.", 5},
      {".", 0},
      {"-", 0},
      {"+-1", 0},
      {"abc12", 0},
      {"12abc", 12},
      {"12 34", 12},
      {"e5", 0},
      {"1e3", 1000},
      {"1.5E-1x", 0.15},
      {"2e", 2},
      {"2e+", 2},
      {"9e9999", kInf},
      {"-9e9999", -kInf},
      {"1e-9999", 0},
      {"1e99999999999999999999999", kInf},
      // Out of range by their digits, not by the exponent's sign.
      {"1" + std::string(400, '0') + "e-10", kInf},
      {"0." + std::string(400, '0') + "1", 0},
  };
  for (const auto& c : cases) {
    // Cut to 30 characters because two of the texts are over 400 long.
    SCOPED_TRACE("text [" + c.text.substr(0, 30) + "]");
    EXPECT_EQ(LeadingNumber(c.text), c.value);
  }
}

// Ties show the rule: 1.5 and 2.5 both give 2. Near the top, 2147483647.4 rounds into range while
// 2147483648.0 is clamped, and both end at kMax. NaN gives 0.
TEST(RoundToInt32, HalvesGoToEvenAndOutOfRangeIsClamped) {
  const struct {
    double value;
    std::int32_t expected;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {2.6, 3},
      {-0.5, 0},
      {-1.5, -2},
      {-2.4, -2},
      {2147483646.6, kMax},
      {2147483647.4, kMax},
      {2147483648.0, kMax},
      {1e300, kMax},
      {kInf, kMax},
      {-2147483648.4, kMin},
      {-2147483649.0, kMin},
      {-kInf, kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundToInt32(c.value), c.expected);
  }
}

}  // namespace
}  // namespace zv
