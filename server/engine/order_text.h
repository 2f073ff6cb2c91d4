// The 43-column order text: strict parsing into an order and writing one back, and the
// fixed-column execution line. Pure text work; what an accepted order does is the venue's business.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "link/records.h"
#include "server/engine/book.h"
#include "server/engine/limits.h"

namespace zve::engine {

inline constexpr std::size_t kOrderTextSize = zv::records::order::kLineSize;
inline constexpr std::size_t kInstrumentCount = zv::records::kInstrumentCount;
// Instrument symbols in the client's row order; the composite comes first.
inline constexpr std::array<std::string_view, kInstrumentCount> kSymbols = [] {
  std::array<std::string_view, kInstrumentCount> names{};
  for (std::size_t i = 0; i < kInstrumentCount; ++i) names[i] = zv::records::SymbolName(i);
  return names;
}();
inline constexpr Price kMaxPrice = 999'999;  // 9999.99

enum class TimeInForce : std::uint8_t { kDay, kGtc };

struct ParsedOrder {
  Side side = Side::kBuy;
  Qty shares = 0;
  int instrument = 0;  // index into kSymbols
  Kind kind = Kind::kMarket;
  Price price = 0;  // cents; 0 for Market
  TimeInForce tif = TimeInForce::kDay;
  bool aon = false;
  int trader = 0;
};

struct ParseResult {
  std::optional<ParsedOrder> order;
  std::string_view error;  // why the text was refused, when order is empty
};

// Parses an order text column by column; any deviation from the fixed layout is refused.
ParseResult ParseOrderText(std::string_view text);

// The order text of an order, as a client writes it; "" for one whose number, price or trader
// does not fit its columns. What the load generator, the benchmarks and the tests send.
std::string OrderText(const ParsedOrder& order);

// Formats cents as "####.##": 7 characters, right-aligned, at least one digit before the point.
std::string PriceText(Price cents);

// The 39-column execution line: side (5), shares right-aligned (7), a space, symbol and space
// (4), price (7), a space, the UTC time "HH:MM:SS" (8), and the order's number right-aligned
// (6), which the venue keeps under a million.
inline constexpr std::size_t kExecutionLineSize = zv::records::execution::kLineSize;
std::string ExecutionLine(Side side, Qty shares, int instrument, Price price,
                          std::string_view utc_time, std::uint64_t order_number);

}  // namespace zve::engine
