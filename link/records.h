// The wire records both sides speak: codes, sizes, field offsets, and the readers and writers of
// their fields. The one definition for the client and the ZVE server; framing the stream is the
// dispatcher's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace zv::records
