// Tests of picture formatting and of the 16-digit decimal text under it, checked against the
// standard library's correctly rounded conversion.
#include "market/picture_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace zv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FormatCase {
  double value;
  const char* mask;
  const char* result;
};

std::string Describe(const FormatCase& c) {
  char value[64];
  std::snprintf(value, sizeof value, "%.17g", c.value);
  return std::string(value) + " through \"" + c.mask + "\"";
}

TEST(PictureFormat, RendersEveryMaskInUse) {
  const FormatCase cases[] = {
      // Rounding masks: half a unit away from zero, then the 16-digit text is cut.
      {0, "#####.#0", "    0.00"},
      {12.345, "#####.#0", "   12.35"},
      {12.344, "#####.#0", "   12.34"},
      {1.005, "#####.#0", "    1.01"},
      {2.675, "#####.#0", "    2.68"},
      {0.1, "#####.#0", "    0.10"},
      {99.999, "#####.#0", "  100.00"},
      {-1.234, "#####.#0", "   -1.23"},
      {-1.236, "#####.#0", "   -1.24"},
      {-0.125, "#####.#0", "   -0.13"},
      {-0.004, "#####.#0", "   -0.00"},
      {123456.789, "#####.#0", "123456.79"},
      {-1250.5, "###########.#0", "      -1250.50"},
      {100000, "#######.#0", " 100000.00"},
      // Cutting masks without a point: the fraction goes, toward zero.
      {12345, "########", "   12345"},
      {0, "########", "       0"},
      {-100, "########", "    -100"},
      {25.75, "########", "      25"},
      {-5.7, "########", "      -5"},
      {123456789, "########", "123456789"},
      {42, "######", "    42"},
      {7, "#####", "    7"},
      // Cutting masks with a point: no rounding, decimals filled.
      {12.349, "####.##", "  12.34"},
      {0.29, "####.##", "   0.29"},
      {5, "####.##", "   5.00"},
      {12345.678, "####.##", "12345.67"},
      // Not finite: "ERROR" gains a point and zeros from the mask.
      {kNaN, "#####.#0", "ERROR.00"},
      {kInf, "#####.#0", "ERROR.00"},
      {-kInf, "###########.#0", "      ERROR.00"},
      {kNaN, "########", "   ERROR"},
      // Beyond 1e15: 16 significant digits, written out whole.
      {1e20, "#####.#0", "100000000000000000000.00"},
      {-123456789012345678.0, "########", "-123456789012345700"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(PictureFormat(c.value, c.mask), c.result) << Describe(c);
  }
}

TEST(PictureFormat, LeavesTheCallersValueAloneAndKeepsNoState) {
  double value = 2.675;
  EXPECT_EQ(PictureFormat(value, "#####.#0"), "    2.68");
  EXPECT_EQ(value, 2.675);
  EXPECT_EQ(PictureFormat(value, "####.##"), "   2.67") << "a rounding call leaves nothing behind";
}

TEST(NumberText, WritesSixteenSignificantDigitsWithoutTrailingZeros) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {kNaN, "ERROR"},
      {-kInf, "ERROR"},
      {12.345, "12.345"},
      {100, "100"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {1e-17, "0"},
      {0.29, "0.29"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},  // 15 decimals below 1
      {4.0 / 3, "1.333333333333333"},  // 16 significant digits above
      {400.0 / 3, "133.3333333333333"},
      {0.9999999999999999, "1"},  // the carry runs into the integer part
      {std::nextafter(10.0, 0.0), "9.999999999999998"},
      {std::nextafter(1000.0, 0.0), "999.9999999999999"},
      {std::nextafter(1e14, 0.0), "99999999999999.98"},
      {999999999999999.9, "999999999999999.9"},
      {std::nextafter(1e15, 0.0), "999999999999999.9"},
      {5e-324, "0"},
      // Exact halves go to the even digit: 2^-16 has a 5 in its 16th decimal.
      {std::ldexp(1.0, -16), "0.000015258789062"},
      {100000000000000.25, "100000000000000.2"},
      {100000000000000.75, "100000000000000.8"},
      // From 1e15 on: 16 significant digits and zeros.
      {1e15, "1000000000000000"},
      {1234567890123456789.0, "1234567890123457000"},
      {-1e300, "-1" + std::string(300, '0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text) << std::hexfloat << c.value;
  }
  const std::string largest = NumberText(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 17), "17976931348623160");
}

// The reference: the standard library's correctly rounded fixed form at D decimals, D taken from
// the digit count of the integer part, trailing zeros and a bare point removed.
std::string ReferenceText(double v) {
  const double a = std::fabs(v);
  int decimals = 15;
  if (a >= 1) {
    char whole[32];
    const auto r =
        std::to_chars(whole, whole + sizeof whole, std::floor(a), std::chars_format::fixed, 0);
    decimals = 16 - static_cast<int>(r.ptr - whole);
  }
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::fixed, decimals);
  std::string s(text, r.ptr);
  // Where the last digit only shows the binary form's error, the neighbour that ends in a zero
  // and reads back as the same double is the text.
  if (a >= 1 && (s.back() == '9' || s.back() == '1')) {
    std::string neighbour = s;
    std::uint64_t digits = 0;
    for (char c : s) {
      if (c != '.') digits = digits * 10 + (c - '0');
    }
    digits += s.back() == '9' ? 1 : -1;
    const std::size_t point = s.find('.');
    const std::size_t decimals_at = point == std::string::npos ? 0 : s.size() - point - 1;
    neighbour = std::to_string(digits);
    if (decimals_at > 0) neighbour.insert(neighbour.size() - decimals_at, ".");
    double back = 0;
    std::from_chars(neighbour.data(), neighbour.data() + neighbour.size(), back);
    if (back == a) s = neighbour;
  }
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return (v < 0 ? "-" : "") + s;
}

TEST(NumberText, MatchesCorrectRoundingAcrossTheRange) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-20, 14);
  for (int i = 0; i < 100000; ++i) {
    const double v = mantissa(random) * std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
    ASSERT_EQ(NumberText(v), ReferenceText(v)) << std::hexfloat << v;
  }
  // Next to every power of ten, where a logarithm would misjudge the digit count.
  for (int k = -16; k < 15; ++k) {
    const double p = std::pow(10.0, k);
    for (double v : {std::nextafter(p, 0.0), p, std::nextafter(p, 1e300)}) {
      ASSERT_EQ(NumberText(v), ReferenceText(v)) << std::hexfloat << v;
    }
  }
  // Prices in cents, as the board shows them.
  for (int cents = 0; cents < 2000000; cents += 7) {
    const double v = cents / 100.0;
    ASSERT_EQ(NumberText(v), ReferenceText(v)) << v;
  }
}

// A price typed in cents must go out as typed: the binary form of 8.79 lies just below it, and
// its nearest 16-digit text 8.789999999999999 would be cut to 8.78.
TEST(PictureFormat, EveryPriceInCentsIsCutToItself) {
  const struct {
    double value;
    const char* mask;
    const char* text;
  } cases[] = {
      {8.79, "####.##", "   8.79"},
      {8.03, "####.##", "   8.03"},
      {99.99, "####.##", "  99.99"},
      {8.785, "#####.#0", "    8.79"},  // a half rounds up as its decimal text says
      {8.7899999999999991, "####.##", "   8.79"},
      {std::nextafter(8.79, 0.0), "####.##", "   8.78"},  // a genuinely lower double stays lower
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureFormat(c.value, c.mask), c.text) << c.value << " " << c.mask;
  }
  EXPECT_EQ(NumberText(8.79), "8.79");
  for (int cents = 1; cents < 1000000; ++cents) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%4d.%02d", cents / 100, cents % 100);
    const char* typed = expected + std::strspn(expected, " ");
    double price = 0;
    std::from_chars(typed, expected + std::strlen(expected), price);
    ASSERT_EQ(PictureFormat(price, "####.##"), expected);
  }
}

// The mask's steps applied to NumberText's text, as a reference for the direct way from the digits.
std::string ReferenceFormat(double value, const std::string& mask) {
  const std::size_t point = mask.find('.');
  const std::size_t decimals = point == std::string::npos ? 0 : mask.size() - point - 1;
  if (mask.find('0') != std::string::npos) {
    const double h = 5 * std::pow(10.0, -static_cast<double>(decimals + 1));
    value += value >= 0 ? h : -h;
  }
  std::string t = NumberText(value);
  const std::size_t t_point = t.find('.');
  if (point == std::string::npos) {
    t = t.substr(0, t_point);
  } else {
    if (t_point == std::string::npos) t += '.';
    const std::size_t have = t.size() - t.find('.') - 1;
    if (have > decimals) t.resize(t.size() - (have - decimals));
    t.append(decimals - std::min(have, decimals), '0');
  }
  return std::string(mask.size() > t.size() ? mask.size() - t.size() : 0, ' ') + t;
}

TEST(PictureFormat, AgreesWithTheStepsOnItsText) {
  const std::string masks[] = {"#####.#0", "########", "#######.#0", "###########.#0",
                               "####.##",  "######",   "#####",      "#.#####################0"};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-8, 16);
  for (int i = 0; i < 50000; ++i) {
    const double v = mantissa(random) * std::pow(10.0, exponent(random));
    for (const std::string& mask : masks) {
      ASSERT_EQ(PictureFormat(v, mask), ReferenceFormat(v, mask))
          << std::hexfloat << v << " " << mask;
    }
  }
}

}  // namespace
}  // namespace zv
