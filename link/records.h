// The wire records both sides speak: codes, sizes, field offsets, and the readers and writers of
// their fields. The one definition for the client and the ZVE server; framing the stream is the
// dispatcher's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/instruments.h"

namespace zv::records {

// Codes and record sizes, in the order the dispatcher tests them.
struct RecordKind {
  std::string_view code;
  std::size_t size;
};

inline constexpr std::string_view kQuoteCode = "00";
inline constexpr std::string_view kBidAskCode = "04";
inline constexpr std::string_view kAccountCode = "01";
inline constexpr std::string_view kOrderCode = "12";
inline constexpr std::string_view kNoticeCode = "03";
inline constexpr std::string_view kExecutionCode = "15";
inline constexpr std::string_view kNewsCode = "16";
inline constexpr std::string_view kCancelCode = "02";

inline constexpr std::size_t kQuoteSize = 66;
inline constexpr std::size_t kBidAskSize = 22;
inline constexpr std::size_t kAccountSize = 96;
inline constexpr std::size_t kOrderSize = 45;
inline constexpr std::size_t kNoticeSize = 80;
inline constexpr std::size_t kExecutionSize = 41;
inline constexpr std::size_t kNewsSize = 92;
inline constexpr std::size_t kCancelSize = 45;

inline constexpr std::array<RecordKind, 8> kRecordKinds = {{
    {kQuoteCode, kQuoteSize},
    {kBidAskCode, kBidAskSize},
    {kAccountCode, kAccountSize},
    {kOrderCode, kOrderSize},
    {kNoticeCode, kNoticeSize},
    {kExecutionCode, kExecutionSize},
    {kNewsCode, kNewsSize},
    {kCancelCode, kCancelSize},
}};

// The size of the record that starts with this two-character code, or 0 for an unknown code.
std::size_t RecordSize(std::string_view code);

// Field offsets. Every record starts with its two-character code at offset 0.
inline constexpr std::size_t kCodeSize = 2;

namespace quote {
inline constexpr std::size_t kSymbol = 2, kLast = 6, kChange = 14, kPercent = 22, kHigh = 30,
                             kLow = 38, kOpen = 46, kVolume = 54, kSpare = 58;
}
namespace bid_ask {
inline constexpr std::size_t kSymbol = 2, kBid = 6, kAsk = 14;
}
namespace account {
inline constexpr std::size_t kTraderNumberText = 2, kTraderNumberTextSize = 6;
inline constexpr std::size_t kTraderId = 8, kTraderIdSize = 12;
inline constexpr std::size_t kPassword = 20, kPasswordSize = 12;
inline constexpr std::size_t kShares0 = 32;   // int32 x 4
inline constexpr std::size_t kAverage0 = 48;  // double x 4
inline constexpr std::size_t kBalance = 80, kSpare = 88;
}  // namespace account
namespace order {
// Client to server: fixed-column order text; server to client: the accepted order's line.
inline constexpr std::size_t kLine = 2, kLineSize = 43;
inline constexpr std::size_t kSideAndShares = 2, kSymbol = 14, kOrderType = 18, kPrice = 24,
                             kTimeInForce = 32, kAllOrNone = 36, kTrader = 39;
inline constexpr std::size_t kSideAndSharesSize = 12, kSymbolSize = 4, kOrderTypeSize = 6,
                             kPriceSize = 8, kTimeInForceSize = 4, kAllOrNoneSize = 3,
                             kTraderSize = 6;
static_assert(kSideAndSharesSize + kSymbolSize + kOrderTypeSize + kPriceSize + kTimeInForceSize +
                  kAllOrNoneSize + kTraderSize ==
              kLineSize);

// The order text's fields, each in its columns' form: "Buy  100    ", "ZVC ", "Limit ",
// "  12.50 ", "Day ", "AON", "    42".
struct TextFields {
  std::string_view side_and_shares, symbol, order_type, price, time_in_force, all_or_none, trader;
};

// The 43-column order text of its fields, or "" when any field is not exactly its width: the
// server reads the text by column, so one wrong width would shift every field after it.
std::string JoinText(const TextFields& fields);
}  // namespace order
namespace notice {
inline constexpr std::size_t kText = 2, kTextSize = 78;
}
namespace execution {
inline constexpr std::size_t kLine = 2, kLineSize = 39;
}
namespace news {
inline constexpr std::size_t kLine = 2, kLineSize = 90;
}
namespace cancel {
inline constexpr std::size_t kLine = 2, kLineSize = 43;
}
inline constexpr std::size_t kSymbolSize = 4;

// The instruments of instruments.h, as a record's four-column symbol field holds them: three
// letters and a space.
inline constexpr std::size_t kInstrumentCount = instruments::kCount;
namespace detail {
inline constexpr std::array<std::array<char, kSymbolSize>, kInstrumentCount> kPaddedSymbols = [] {
  std::array<std::array<char, kSymbolSize>, kInstrumentCount> fields{};
  for (std::size_t i = 0; i < kInstrumentCount; ++i) {
    const std::string_view name = instruments::kSymbols[i];
    for (std::size_t c = 0; c < kSymbolSize; ++c) fields[i][c] = c < name.size() ? name[c] : ' ';
  }
  return fields;
}();
}  // namespace detail
inline constexpr std::array<std::string_view, kInstrumentCount> kSymbolFields = [] {
  std::array<std::string_view, kInstrumentCount> fields{};
  for (std::size_t i = 0; i < kInstrumentCount; ++i) {
    fields[i] = std::string_view(detail::kPaddedSymbols[i].data(), kSymbolSize);
  }
  return fields;
}();
// An instrument's symbol alone, without the field's padding.
constexpr std::string_view SymbolName(std::size_t instrument) {
  return instruments::kSymbols[instrument];
}

// Fixed buffers of the binary records the client reads and of the news record it sends.
using QuoteRecord = std::array<std::uint8_t, kQuoteSize>;
using BidAskRecord = std::array<std::uint8_t, kBidAskSize>;
using AccountRecord = std::array<std::uint8_t, kAccountSize>;
using NewsRecord = std::array<std::uint8_t, kNewsSize>;

// Little-endian readers and writers at byte offsets; the caller guarantees the bounds.
std::int32_t ReadInt32(const std::uint8_t* record, std::size_t offset);
double ReadDouble(const std::uint8_t* record, std::size_t offset);
void WriteInt32(std::uint8_t* record, std::size_t offset, std::int32_t value);
void WriteDouble(std::uint8_t* record, std::size_t offset, double value);

// A text field: its bytes up to the first NUL, or the whole field when it holds none.
std::string ReadText(const std::uint8_t* record, std::size_t offset, std::size_t size);

// Writes text into a field: followed by NUL when shorter than the field, cut to the field when
// longer; bytes after the NUL are left as they were.
void WriteText(std::uint8_t* record, std::size_t offset, std::size_t size, std::string_view text);

// The text of a received text record (codes "12", "03", "15", "16", "02"): the bytes from offset 2
// to the end of the record, cut at the first NUL.
std::string RecordText(std::string_view record);

// A whole text record of the given size: the code, the text, and NUL bytes to the end (a text too
// long for the record is cut). The server frames every record by its code's fixed size, so a text
// record is never sent short.
std::string TextRecord(std::string_view code, std::size_t size, std::string_view text);
// The same record written in place over `size` bytes at `record`, for a sender that keeps its
// records off the heap.
void WriteTextRecord(char* record, std::string_view code, std::size_t size, std::string_view text);

}  // namespace zv::records
