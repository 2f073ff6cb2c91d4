// Strict parsing of the fixed-column order text, and formatting of order texts and execution lines.
#include "server/engine/order_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace zve::engine {

namespace {

namespace col = zv::records::order;

// The words of the sides and the order types as their fields hold them, by enum value.
constexpr std::string_view kSideWords[] = {"Buy  ", "Sell "};
constexpr std::string_view kKindFields[] = {"Market", "Limit ", "Stop  "};

// A field of the order text by its columns in the record; the text starts after the code.
std::string_view Field(std::string_view text, std::size_t offset, std::size_t size) {
  return text.substr(offset - col::kLine, size);
}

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
  if (field.substr(0, 5) == kSideWords[0]) {
    order.side = Side::kBuy;
  } else if (field.substr(0, 5) == kSideWords[1]) {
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
  for (std::size_t i = 0; i < kInstrumentCount; ++i) {
    if (field == zv::records::kSymbolFields[i]) {
      order.instrument = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool ParseKind(std::string_view field, ParsedOrder& order) {
  for (std::size_t i = 0; i < std::size(kKindFields); ++i) {
    if (field == kKindFields[i]) {
      order.kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

bool ParseTail(std::string_view text, ParsedOrder& order, std::string_view& error) {
  const std::string_view tif = Field(text, col::kTimeInForce, col::kTimeInForceSize);
  if (tif != "Day " && tif != "GTC ") {
    error = "time in force must be Day or GTC";
    return false;
  }
  order.tif = tif == "Day " ? TimeInForce::kDay : TimeInForce::kGtc;
  const std::string_view aon = Field(text, col::kAllOrNone, col::kAllOrNoneSize);
  if (aon != "AON" && aon != "   ") {
    error = "all-or-none must be AON or blank";
    return false;
  }
  order.aon = aon == "AON";
  const auto trader = RightAlignedNumber(Field(text, col::kTrader, col::kTraderSize));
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
  if (!ParseSideAndShares(Field(text, col::kSideAndShares, col::kSideAndSharesSize), order)) {
    return {std::nullopt, "side or shares (1 to 9999999)"};
  }
  if (!ParseSymbol(Field(text, col::kSymbol, col::kSymbolSize), order)) {
    return {std::nullopt, "unknown symbol"};
  }
  if (!ParseKind(Field(text, col::kOrderType, col::kOrderTypeSize), order)) {
    return {std::nullopt, "unknown order type"};
  }
  const std::string_view price = Field(text, col::kPrice, col::kPriceSize);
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

std::string OrderText(const ParsedOrder& order) {
  std::string side_and_shares(kSideWords[static_cast<std::size_t>(order.side)]);
  side_and_shares += std::to_string(order.shares);
  side_and_shares.resize(std::max(side_and_shares.size(), col::kSideAndSharesSize), ' ');
  const std::string price = order.kind == Kind::kMarket ? std::string(col::kPriceSize, ' ')
                                                        : PriceText(order.price) + ' ';
  std::string trader;
  AppendRight(trader, order.trader, col::kTraderSize);
  return col::JoinText(
      {side_and_shares, zv::records::kSymbolFields[static_cast<std::size_t>(order.instrument)],
       kKindFields[static_cast<std::size_t>(order.kind)], price,
       order.tif == TimeInForce::kDay ? "Day " : "GTC ", order.aon ? "AON" : "   ", trader});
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
  line += kSideWords[static_cast<std::size_t>(side)];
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
