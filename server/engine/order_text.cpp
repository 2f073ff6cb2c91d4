// Strict parsing of the fixed-column order text and formatting of execution lines.
#include "server/engine/order_text.h"

#include <cstdio>

namespace zve::engine {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A number right-aligned in at least `width` columns, as printf's "%*d" writes it.
void AppendRight(std::string& out, std::int64_t value, std::size_t width) {
  char digits[24];
  std::size_t n = 0;
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  if (n < width) out.append(width - n, ' ');
  while (n > 0) out += digits[--n];
}

// A field of digits right-aligned in its columns: leading spaces, then at least one digit.
std::optional<long> RightAlignedNumber(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return std::nullopt;
  long value = 0;
  for (; i < field.size(); ++i) {
    if (!IsDigit(field[i])) return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

// Columns 0-11: side word, 1 to 7 digits, then spaces to the end of the field.
bool ParseSideAndShares(std::string_view field, ParsedOrder& order) {
  if (field.substr(0, 5) == "Buy  ") {
    order.side = Side::kBuy;
  } else if (field.substr(0, 5) == "Sell ") {
    order.side = Side::kSell;
  } else {
    return false;
  }
  std::size_t i = 5;
  long shares = 0;
  while (i < field.size() && IsDigit(field[i])) shares = shares * 10 + (field[i++] - '0');
  if (i == 5 || i > 12) return false;
  for (; i < field.size(); ++i) {
    if (field[i] != ' ') return false;
  }
  if (shares < 1 || shares > kMaxShares) return false;
  order.shares = static_cast<Qty>(shares);
  return true;
}

// Columns 22-29: "####.##" right-aligned then one space; the integer part may be blank.
std::optional<Price> ParsePrice(std::string_view field) {
  if (field[7] != ' ' || field[4] != '.' || !IsDigit(field[5]) || !IsDigit(field[6])) {
    return std::nullopt;
  }
  long whole = 0;
  std::size_t i = 0;
  while (i < 4 && field[i] == ' ') ++i;
  for (; i < 4; ++i) {
    if (!IsDigit(field[i])) return std::nullopt;
    whole = whole * 10 + (field[i] - '0');
  }
  const long cents = whole * 100 + (field[5] - '0') * 10 + (field[6] - '0');
  if (cents <= 0 || cents > kMaxPrice) return std::nullopt;
  return static_cast<Price>(cents);
}

bool ParseSymbol(std::string_view field, ParsedOrder& order) {
  if (field[3] != ' ') return false;
  for (std::size_t i = 0; i < kSymbols.size(); ++i) {
    if (field.substr(0, 3) == kSymbols[i]) {
      order.instrument = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool ParseKind(std::string_view field, ParsedOrder& order) {
  if (field == "Market") {
    order.kind = Kind::kMarket;
  } else if (field == "Limit ") {
    order.kind = Kind::kLimit;
  } else if (field == "Stop  ") {
    order.kind = Kind::kStop;
  } else {
    return false;
  }
  return true;
}

bool ParseTail(std::string_view text, ParsedOrder& order, std::string_view& error) {
  const std::string_view tif = text.substr(30, 4);
  if (tif != "Day " && tif != "GTC ") {
    error = "time in force must be Day or GTC";
    return false;
  }
  order.tif = tif == "Day " ? TimeInForce::kDay : TimeInForce::kGtc;
  const std::string_view aon = text.substr(34, 3);
  if (aon != "AON" && aon != "   ") {
    error = "all-or-none must be AON or blank";
    return false;
  }
  order.aon = aon == "AON";
  const auto trader = RightAlignedNumber(text.substr(37, 6));
  if (!trader || *trader <= 0) {
    error = "bad trader number";
    return false;
  }
  order.trader = static_cast<int>(*trader);
  return true;
}

}  // namespace

ParseResult ParseOrderText(std::string_view text) {
  ParsedOrder order;
  if (text.size() != kOrderTextSize) return {std::nullopt, "order text must be 43 columns"};
  if (!ParseSideAndShares(text.substr(0, 12), order)) {
    return {std::nullopt, "side or shares (1 to 9999999)"};
  }
  if (!ParseSymbol(text.substr(12, 4), order)) return {std::nullopt, "unknown symbol"};
  if (!ParseKind(text.substr(16, 6), order)) return {std::nullopt, "unknown order type"};
  const std::string_view price = text.substr(22, 8);
  if (order.kind == Kind::kMarket) {
    if (price != "        ") return {std::nullopt, "a market order has no price"};
  } else {
    const auto cents = ParsePrice(price);
    if (!cents) return {std::nullopt, "invalid price"};
    order.price = *cents;
  }
  std::string_view error;
  if (!ParseTail(text, order, error)) return {std::nullopt, error};
  return {order, {}};
}

std::string PriceText(Price cents) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%4d.%02d", cents / 100, cents % 100);
  return buffer;
}

// The execution line is formatted by hand: the venue writes several per order, and printf's
// parsing of the format was a tenth of its time under load. The fields are those of
// "%s%7d %s %7s %.8s%6llu" over the price text.
std::string ExecutionLine(Side side, Qty shares, int instrument, Price price,
                          std::string_view utc_time, std::uint64_t order_number) {
  std::string line;
  line.reserve(40);
  line += side == Side::kBuy ? "Buy  " : "Sell ";
  AppendRight(line, shares, 7);
  line += ' ';
  line += kSymbols[static_cast<std::size_t>(instrument)];
  line += ' ';
  if (price >= 0) {
    AppendRight(line, price / 100, 4);
    line += '.';
    line += static_cast<char>('0' + price % 100 / 10);
    line += static_cast<char>('0' + price % 10);
  } else {
    const std::string text = PriceText(price);
    line.append(text.size() < 7 ? 7 - text.size() : 0, ' ');
    line += text;
  }
  line += ' ';
  line += utc_time.substr(0, 8);
  AppendRight(line, static_cast<std::int64_t>(order_number % 1'000'000), 6);
  return line;
}

}  // namespace zve::engine
