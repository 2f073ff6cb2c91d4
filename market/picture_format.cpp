// Picture number formatting: the decimal text of a value at 16 significant digits, and the mask
// that cuts or fills its decimals and pads it to width. Where the numbers go is the callers'
// affair.
#include "market/picture_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace zv {
namespace {

// Long enough for the widest text: a sign and the 309 integer digits of the largest double.
constexpr std::size_t kTextBuffer = 352;

// The significant digits every value of 1 or more is written with.
constexpr int kSignificantDigits = 16;
constexpr int kDecimalsBelowOne = 15;
constexpr double kPlainLimit = 1e15;

constexpr std::uint64_t kPowersOfTen[] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000,
                                          100000000000,
                                          1000000000000,
                                          10000000000000,
                                          100000000000000,
                                          1000000000000000,
                                          10000000000000000};

// Half a unit of the n-th decimal, as the nearest double (a product such as 5 * 1e-3 can be one
// unit off, and the adjustment must be the same value every time).
constexpr double kHalfUnits[] = {5e-1,  5e-2,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,  5e-8,
                                 5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14, 5e-15, 5e-16,
                                 5e-17, 5e-18, 5e-19, 5e-20, 5e-21, 5e-22, 5e-23};

double HalfUnit(std::size_t decimals) {
  if (decimals < std::size(kHalfUnits)) return kHalfUnits[decimals];
  return 5 * std::pow(10.0, -static_cast<double>(decimals + 1));
}

int DigitCount(std::uint64_t n) {
  int digits = 1;
  while (digits < static_cast<int>(std::size(kPowersOfTen)) && n >= kPowersOfTen[digits]) ++digits;
  return digits;
}

// Writes n as exactly `width` digits, with leading zeros.
char* WriteDigits(char* out, std::uint64_t n, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return out + width;
}

// The binary value a (finite, 0 < a < 1e15) times 10^decimals, rounded to the nearest whole number
// with an exact half going to the even one. Exact: a is m * 2^e, and m * 10^decimals needs at most
// 53 + 50 bits, so the product and the halving test are done on 128-bit integers.
std::uint64_t ScaledAndRounded(double a, int decimals) {
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int shift = 1074;  // subnormal: a = m * 2^-1074
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    shift = 1075 - biased;  // always positive below 2^52
  }
  if (shift >= 128) return 0;  // below 2^-75: the product is under a half
  const unsigned __int128 product = static_cast<unsigned __int128>(m) * kPowersOfTen[decimals];
  auto whole = static_cast<std::uint64_t>(product >> shift);
  const unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  return whole;
}

// A magnitude below 1e15 rounded as the decimal text rounds it: whole + fraction / 10^decimals,
// with decimals 15 below 1 and 16 significant digits above, trailing zeros still in.
struct Rounded {
  std::uint64_t whole;
  std::uint64_t fraction;
  int decimals;
};

Rounded RoundPlain(double a) {
  int decimals = kDecimalsBelowOne;
  // The integer part is exact below 2^53, so its digit count gives floor(log10 a) without the
  // off-by-one that log10 shows next to powers of ten.
  if (a >= 1) decimals = kSignificantDigits - DigitCount(static_cast<std::uint64_t>(a));
  const std::uint64_t scaled = ScaledAndRounded(a, decimals);
  const std::uint64_t unit = kPowersOfTen[decimals];
  return {scaled / unit, scaled % unit, decimals};
}

// The text of a magnitude below 1e15, trailing zeros and a bare point dropped.
char* WritePlain(char* out, double a) {
  Rounded r = RoundPlain(a);
  out = WriteDigits(out, r.whole, DigitCount(r.whole));
  if (r.fraction == 0) return out;
  while (r.fraction % 10 == 0) {
    r.fraction /= 10;
    --r.decimals;
  }
  *out++ = '.';
  return WriteDigits(out, r.fraction, r.decimals);
}

// |v| of 1e15 or more, which no figure of the system reaches: the same 16 significant digits,
// written out as a whole number with zeros in place of the digits below them.
char* WriteWide(char* out, double a) {
  char sci[32];  // "d.ddddddddddddddde+XXX"
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific,
                                       kSignificantDigits - 1);
  if (ec != std::errc{}) return out;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', end - sci));
  int exponent = 0;
  std::from_chars(e + 2, end, exponent);  // the sign is '+': a is at least 1e15
  *out++ = sci[0];
  std::memcpy(out, sci + 2, kSignificantDigits - 1);
  out += kSignificantDigits - 1;
  const int zeros = exponent - (kSignificantDigits - 1);
  std::memset(out, '0', zeros);
  return out + zeros;
}

// The text of NumberText into out; returns its length.
std::size_t WriteNumberText(double v, char* out) {
  constexpr char kError[] = "ERROR";
  if (v == 0) {
    out[0] = '0';
    return 1;
  }
  if (!std::isfinite(v)) {
    std::memcpy(out, kError, sizeof kError - 1);
    return sizeof kError - 1;
  }
  char* p = out;
  if (v < 0) *p++ = '-';
  const double a = std::fabs(v);
  p = a < kPlainLimit ? WritePlain(p, a) : WriteWide(p, a);
  return static_cast<std::size_t>(p - out);
}

struct Mask {
  std::size_t width;
  std::size_t decimals;
  bool has_point;
  bool rounding;
};

Mask ReadMask(std::string_view mask) {
  Mask m{mask.size(), 0, false, false};
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '0') m.rounding = true;
    if (mask[i] == '.' && !m.has_point) {
      m.has_point = true;
      m.decimals = mask.size() - i - 1;
    }
  }
  return m;
}

// Spaces enough for the body right-aligned in the mask's width; a longer body is kept whole.
std::string Padded(std::size_t body, const Mask& m) {
  return std::string(std::max(m.width, body), ' ');
}

// The common case, straight from the rounded digits. Cutting or filling the decimals gives the
// same digits whether or not the text's trailing zeros were dropped first, so they stay.
std::string FormatPlain(double value, const Mask& m) {
  const Rounded r = RoundPlain(std::fabs(value));
  const bool negative = value < 0;
  const int whole_digits = DigitCount(r.whole);
  const std::size_t body = negative + whole_digits + (m.has_point ? 1 + m.decimals : 0);
  std::string out = Padded(body, m);
  char* p = out.data() + (out.size() - body);
  if (negative) *p++ = '-';
  p = WriteDigits(p, r.whole, whole_digits);
  if (!m.has_point) return out;  // the fraction is cut away
  *p++ = '.';
  const int kept = static_cast<int>(std::min<std::size_t>(r.decimals, m.decimals));
  p = WriteDigits(p, r.fraction / kPowersOfTen[r.decimals - kept], kept);
  std::memset(p, '0', m.decimals - kept);
  return out;
}

// Everything else ("ERROR", magnitudes from 1e15) goes through the text itself.
std::string FormatText(double value, const Mask& m) {
  char text[kTextBuffer];
  const std::size_t length = WriteNumberText(value, text);
  const char* point = static_cast<const char*>(std::memchr(text, '.', length));
  const std::size_t whole = point ? static_cast<std::size_t>(point - text) : length;
  const std::size_t decimals_have = point ? length - whole - 1 : 0;
  const std::size_t body = m.has_point ? whole + 1 + m.decimals : whole;
  std::string out = Padded(body, m);
  char* p = out.data() + (out.size() - body);
  std::memcpy(p, text, whole);
  if (!m.has_point) return out;
  p += whole;
  *p++ = '.';
  const std::size_t kept = std::min(decimals_have, m.decimals);
  std::memcpy(p, text + whole + 1, kept);  // the decimals are cut here, never rounded
  std::memset(p + kept, '0', m.decimals - kept);
  return out;
}

}  // namespace

std::string PictureFormat(double value, std::string_view mask) {
  const Mask m = ReadMask(mask);
  if (m.rounding) value += value >= 0 ? HalfUnit(m.decimals) : -HalfUnit(m.decimals);
  if (std::fabs(value) < kPlainLimit) return FormatPlain(value, m);  // false for NaN
  return FormatText(value, m);
}

std::string NumberText(double value) {
  char text[kTextBuffer];
  return std::string(text, WriteNumberText(value, text));
}

}  // namespace zv
