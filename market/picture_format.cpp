// Picture number formatting: the decimal text of a value at 16 significant digits, and the mask
// that cuts or fills its decimals and pads it to width. Where the numbers go is the callers'
// affair.
#include "market/picture_format.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Every power of ten a 64-bit count holds.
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
                                          10000000000000000,
                                          100000000000000000,
                                          1000000000000000000,
                                          10000000000000000000u};

// A division by 10^k as a multiplication and a shift. The power is chosen at run time, so the
// compiler cannot do this itself, and a hardware 64-bit division costs as much as the rest of a
// format. With d <= 2^l, m = ceil(2^(n + l) / d) gives floor(x * m / 2^(n + l)) = floor(x / d) for
// every x below 2^n; n is at least 54, above the 10^16 a rounded magnitude reaches, and is raised
// for the small divisors until n + l is 64, so that the quotient is the product's high word
// shifted by a constant of the table.
struct Reciprocal {
  std::uint64_t multiplier;
  int high_shift;  // n + l - 64
};

constexpr int kLeastDividendBits = 54;
constexpr int kLargestDivisorPower = 16;

constexpr Reciprocal ReciprocalOf(std::uint64_t divisor) {
  int l = 0;
  while ((std::uint64_t{1} << l) < divisor) ++l;
  const int n = std::max(kLeastDividendBits, 64 - l);
  const unsigned __int128 power = static_cast<unsigned __int128>(1) << (n + l);
  return {static_cast<std::uint64_t>((power + divisor - 1) / divisor), n + l - 64};
}

// From 10^1: 10^0 would need a multiplier of 2^64 and is no division at all.
constexpr std::array<Reciprocal, kLargestDivisorPower + 1> ReciprocalsOfPowers() {
  std::array<Reciprocal, kLargestDivisorPower + 1> table{};
  for (int k = 1; k <= kLargestDivisorPower; ++k) table[k] = ReciprocalOf(kPowersOfTen[k]);
  return table;
}

constexpr auto kReciprocals = ReciprocalsOfPowers();

// x / 10^k for x below 2^54 and k up to 16.
std::uint64_t DivideByPower(std::uint64_t x, int k) {
  if (k == 0) return x;
  const Reciprocal r = kReciprocals[k];
  const auto high =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * r.multiplier) >> 64);
  return high >> r.high_shift;
}

// Half a unit of the n-th decimal, as the nearest double (a product such as 5 * 1e-3 can be one
// unit off, and the adjustment must be the same value every time).
constexpr double kHalfUnits[] = {5e-1,  5e-2,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,  5e-8,
                                 5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14, 5e-15, 5e-16,
                                 5e-17, 5e-18, 5e-19, 5e-20, 5e-21, 5e-22, 5e-23};

double HalfUnit(std::size_t decimals) {
  if (decimals < std::size(kHalfUnits)) return kHalfUnits[decimals];
  return 5 * std::pow(10.0, -static_cast<double>(decimals + 1));
}

// From the bit width: bits * log10(2), with 1233 / 4096 for log10(2), is the count or one less,
// and one comparison with the table tells which. 0 has one digit, as 1 has.
int DigitCount(std::uint64_t n) {
  const std::uint64_t at_least_one = n | 1;
  const int guess = (std::bit_width(at_least_one) * 1233) >> 12;
  return guess + (at_least_one >= kPowersOfTen[guess]);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n as exactly `width` digits, with leading zeros, two at a time from the right.
char* WriteDigits(char* out, std::uint64_t n, int width) {
  char* p = out + width;
  while (p - out >= 2) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (p != out) *out = static_cast<char>('0' + n % 10);
  return out + width;
}

// Rounds the whole number product / 2^shift to the nearest one, an exact half to the even one.
// With a shift below 64 the rest and the half lie in the low word alone and need no 128-bit
// masks; only values below about 2^-11 shift further.
std::uint64_t RoundedShift(unsigned __int128 product, int shift) {
  auto whole = static_cast<std::uint64_t>(product >> shift);
  bool up;
  if (shift < 64) {
    const auto low = static_cast<std::uint64_t>(product);
    const std::uint64_t rest = low & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    up = rest > half || (rest == half && (whole & 1));
  } else {
    const unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    up = rest > half || (rest == half && (whole & 1));
  }
  return whole + up;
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
  return RoundedShift(static_cast<unsigned __int128>(m) * kPowersOfTen[decimals], shift);
}

// A magnitude below 1e15 rounded as the decimal text rounds it: whole + fraction / 10^decimals,
// with decimals 15 below 1 and 16 significant digits above, trailing zeros still in.
struct Rounded {
  std::uint64_t whole;
  std::uint64_t fraction;
  int decimals;
};

// The decimals the text of a magnitude below 1e15 is rounded at.
int DecimalsOf(double a) {
  // The integer part is exact below 2^53, so its digit count gives floor(log10 a) without the
  // off-by-one that log10 shows next to powers of ten.
  if (a >= 1) return kSignificantDigits - DigitCount(static_cast<std::uint64_t>(a));
  return kDecimalsBelowOne;
}

// Whether the decimal c / 10^decimals reads back as a, that is, lies nearer to a than to either
// neighbouring double. For a from 1 up to 1e15, a = m / 2^shift with shift from 3 to 52, so
// |c / 10^d - m / 2^shift| < 2^-shift / 2 is tested as |c * 2^shift - m * 10^d| * 2 < 10^d in
// 128 bits. Just above a power of two the double below lies half as far away.
bool ReadsBackAs(std::uint64_t c, int decimals, double a) {
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int shift = 1075 - static_cast<int>(bits >> 52);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  const unsigned __int128 decimal = static_cast<unsigned __int128>(c) << shift;
  const unsigned __int128 binary = static_cast<unsigned __int128>(m) * kPowersOfTen[decimals];
  const unsigned __int128 gap = decimal > binary ? decimal - binary : binary - decimal;
  const int sides = (m == std::uint64_t{1} << 52 && decimal < binary) ? 4 : 2;
  // An exact tie reads back as the double whose last bit is even, as any correct reading does.
  const unsigned __int128 scaled_gap = gap * sides;
  return scaled_gap < kPowersOfTen[decimals] ||
         (scaled_gap == kPowersOfTen[decimals] && (m & 1) == 0);
}

// The digits of the text at its decimals. From 8 up to 10 (and 80 to 100, and so on) a double is
// coarser than the 16th digit, which then shows the binary form's error instead of the value:
// 8.79 is held as 8.78999999999999914..., whose nearest 16-digit text 8.789999999999999 would be
// cut to 8.78 and send a price the trader typed as 8.79 a cent low. Where the decimal one unit up
// or down ends in a zero and reads back as the same double, that shorter decimal is the text.
std::uint64_t TextDigits(double a, int decimals) {
  const std::uint64_t scaled = ScaledAndRounded(a, decimals);
  if (a < 1) return scaled;  // 15 decimals lie far above the error of a value below 1
  const std::uint64_t last = scaled % 10;
  if (last == 9 && ReadsBackAs(scaled + 1, decimals, a)) return scaled + 1;
  if (last == 1 && ReadsBackAs(scaled - 1, decimals, a)) return scaled - 1;
  return scaled;
}

Rounded RoundPlain(double a) {
  const int decimals = DecimalsOf(a);
  const std::uint64_t scaled = TextDigits(a, decimals);
  const std::uint64_t whole = DivideByPower(scaled, decimals);
  return {whole, scaled - whole * kPowersOfTen[decimals], decimals};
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

// The quote board's two masks, which most calls bring, are known without reading them through.
constexpr std::string_view kPriceMask = "#####.#0";
constexpr std::string_view kCountMask = "########";

Mask ReadMask(std::string_view mask) {
  if (mask == kPriceMask) return {kPriceMask.size(), 2, true, true};
  if (mask == kCountMask) return {kCountMask.size(), 0, false, false};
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

// What a mask shows of a magnitude below 1e15: the whole part and the kept decimals as one
// number. Decimals the mask has beyond the kept ones are zeros.
struct Shown {
  std::uint64_t number;
  int kept;
};

// The general way: the text's digits rounded at its own decimals, then cut after the wanted ones.
Shown ShownThroughText(double a, int wanted) {
  const int decimals = DecimalsOf(a);
  const int kept = std::min(decimals, wanted);
  return {DivideByPower(TextDigits(a, decimals), decimals - kept), kept};
}

// Below these (10^(15 - d)) the text of a magnitude has more decimals than the d wanted. The
// direct way keeps to a tenth of them, where the text has two decimals more: with one, a
// shorter text one unit up could carry into the kept digits from a fraction as low as 0.85.
constexpr double kDirectLimits[] = {1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8,
                                    1e7,  1e6,  1e5,  1e4,  1e3,  1e2,  1e1};

// The direct way, which gives the same number for the magnitudes of the screen: floor(a * 10^d)
// from the exact product m * 10^d / 2^shift, and one more where the text's rounding carries into
// the kept digits. That needs a fraction of at least 0.9375, so the text is only worked out then;
// every other format goes straight from the product to the digits.
Shown ShownNumber(double a, int wanted) {
  constexpr int kLeastShift = 1, kShiftEnd = 64;  // a below 2^52 and from 2^-11
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int shift = 1075 - static_cast<int>(bits >> 52);
  const bool direct = wanted < static_cast<int>(std::size(kDirectLimits)) &&
                      a * 10 < kDirectLimits[wanted] && shift >= kLeastShift && shift < kShiftEnd;
  if (!direct) return ShownThroughText(a, wanted);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  const unsigned __int128 product = static_cast<unsigned __int128>(m) * kPowersOfTen[wanted];
  const auto low = static_cast<std::uint64_t>(product);
  const auto high = static_cast<std::uint64_t>(product >> 64);
  std::uint64_t number = (low >> shift) | (high << (64 - shift));
  const std::uint64_t unit = std::uint64_t{1} << shift;
  const std::uint64_t rest = low & (unit - 1);
  // Close below the next whole number the text's own rounding may carry into the kept digits;
  // that rare case takes the general way.
  if (rest >= unit - (unit >> 4)) return ShownThroughText(a, wanted);
  return {number, wanted};
}

// A text of up to eight characters is put together in one 64-bit word, character i in byte i, and
// stored at once: the digits come out of the number by lane arithmetic instead of one by one,
// and a reader of the text loads what a single store wrote. The board's masks are all this wide.
// Character i in byte i is the order in memory only on a little-endian machine; elsewhere every
// text takes the character-by-character way.
constexpr bool kWordIsText = std::endian::native == std::endian::little;
constexpr std::size_t kWordLength = 8;
constexpr std::uint64_t kSpaces = 0x2020202020202020;

// The bytes from first to end (at most 8) of a word set.
std::uint64_t ByteRange(int first, int end) {
  const auto below = [](int n) {
    return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * n) - 1;
  };
  return below(end) & ~below(first);
}

// n below 10^8 as eight digits, leading zeros included, the first in the lowest byte: four pairs
// from the table, with the quotients by 100, 10^4 and 10^6 each taken from n itself so that none
// waits for another.
std::uint64_t EightDigits(std::uint64_t n) {
  const auto pair = [](std::uint64_t i) {
    std::uint16_t digits;
    std::memcpy(&digits, kDigitPairs + 2 * i, sizeof digits);
    return std::uint64_t{digits};
  };
  const std::uint64_t q1 = n / 100, q2 = n / 10000, q3 = n / 1000000;
  return pair(q3) | pair(q2 - q3 * 100) << 16 | pair(q1 - q2 * 100) << 32 |
         pair(n - q1 * 100) << 48;
}

// The mask's text when it is at most a word wide, the body fits it and no decimals are filled:
// spaces, the sign, the whole digits, the point and the kept decimals, right-aligned.
std::string FormatInWord(std::uint64_t shown, int whole_digits, int kept, bool negative,
                         std::size_t body, const Mask& m) {
  const int width = static_cast<int>(m.width);
  const int whole_end = width - kept - m.has_point;  // where the whole digits end in the text
  const std::uint64_t digits = EightDigits(shown);
  std::uint64_t word =
      (digits >> 8 * (8 - kept - whole_end)) & ByteRange(whole_end - whole_digits, whole_end);
  if (m.has_point) {
    word |= (digits >> 8 * (8 - width)) & ByteRange(width - kept, width);
    word |= std::uint64_t{'.'} << 8 * whole_end;
  }
  if (negative) word |= std::uint64_t{'-'} << 8 * (whole_end - whole_digits - 1);
  word |= kSpaces & ByteRange(0, width - static_cast<int>(body));
  std::string out(kWordLength, ' ');
  std::memcpy(out.data(), &word, sizeof word);
  out.resize(m.width);
  return out;
}

// The common case, straight from the rounded digits. Cutting or filling the decimals gives the
// same digits whether or not the text's trailing zeros were dropped first, so they stay.
std::string FormatPlain(double value, const Mask& m) {
  const int wanted =
      m.has_point ? static_cast<int>(std::min<std::size_t>(m.decimals, kDecimalsBelowOne)) : 0;
  const Shown shown = ShownNumber(std::fabs(value), wanted);
  const bool negative = value < 0;
  // The kept decimals are the number's last digits; a whole part of 0 still shows its digit.
  const int whole_digits = std::max(DigitCount(shown.number) - shown.kept, 1);
  const std::size_t body = negative + whole_digits + (m.has_point ? 1 + m.decimals : 0);
  if (kWordIsText && m.width <= kWordLength && body <= m.width &&
      (!m.has_point || m.decimals == static_cast<std::size_t>(shown.kept))) {
    return FormatInWord(shown.number, whole_digits, shown.kept, negative, body, m);
  }
  const std::uint64_t whole = DivideByPower(shown.number, shown.kept);
  std::string out = Padded(body, m);
  char* p = out.data() + (out.size() - body);
  if (negative) *p++ = '-';
  p = WriteDigits(p, whole, whole_digits);
  if (!m.has_point) return out;  // the fraction is cut away
  *p++ = '.';
  p = WriteDigits(p, shown.number - whole * kPowersOfTen[shown.kept], shown.kept);
  const std::size_t zeros = m.decimals - shown.kept;
  if (zeros != 0) std::memset(p, '0', zeros);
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
