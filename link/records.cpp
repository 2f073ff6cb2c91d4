// Readers and writers of the wire records' fields; the layouts are declared beside them.
#include "link/records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace zv::records {

// Matches the whole code exactly and returns 0 for one that is not in the table. DispatchRecords
// relies on that 0 to abandon the stream, so no real kind may have size 0.
std::size_t RecordSize(std::string_view code) {
  for (const RecordKind& kind : kRecordKinds) {
    if (kind.code == code) return kind.size;
  }
  return 0;
}

// On a little-endian machine the wire's byte order is the machine's own, and a field is read with
// one load; the quote board reads seven of them for every quote.
constexpr bool kWireOrderIsNative = std::endian::native == std::endian::little;

std::int32_t ReadInt32(const std::uint8_t* record, std::size_t offset) {
  const std::uint8_t* p = record + offset;
  std::uint32_t u;
  if constexpr (kWireOrderIsNative) {
    // Copied instead of read through a cast pointer, because a field's offset need not be aligned
    // for a 32-bit load.
    std::memcpy(&u, p, sizeof u);
  } else {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  return static_cast<std::int32_t>(u);
}

double ReadDouble(const std::uint8_t* record, std::size_t offset) {
  std::uint64_t u = 0;
  if constexpr (kWireOrderIsNative) {
    std::memcpy(&u, record + offset, sizeof u);
  } else {
    // Runs from the last byte down, so the byte at offset + 7 ends up most significant.
    for (int i = 7; i >= 0; --i) u = (u << 8) | record[offset + i];
  }
  double value;
  std::memcpy(&value, &u, sizeof value);
  return value;
}

void WriteInt32(std::uint8_t* record, std::size_t offset, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // Shifting gives low byte first on any machine: 455 (0x1C7) is written as C7 01 00 00.
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void WriteDouble(std::uint8_t* record, std::size_t offset, double value) {
  std::uint64_t u;
  std::memcpy(&u, &value, sizeof u);
  for (int i = 0; i < 8; ++i) record[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Text ends at the first NUL, or at the field's full size when it has none, so a completely filled
// field needs no terminator.
std::string ReadText(const std::uint8_t* record, std::size_t offset, std::size_t size) {
  const char* begin = reinterpret_cast<const char*>(record + offset);
  const void* nul = std::memchr(begin, 0, size);
  const std::size_t length = nul ? static_cast<const char*>(nul) - begin : size;
  return std::string(begin, length);
}

void WriteText(std::uint8_t* record, std::size_t offset, std::size_t size, std::string_view text) {
  const std::size_t length = text.size() < size ? text.size() : size;
  std::memcpy(record + offset, text.data(), length);
  // Only one NUL is written, and only if there is room. Bytes after it keep their old contents:
  // "ZVC" in a field of 5 sets bytes 0 to 3 and leaves byte 4.
  if (length < size) record[offset + length] = 0;
}

// The caller provides size bytes, and size must be at least kCodeSize, or the unsigned subtraction
// below wraps. Overlong text is cut, short text stays zero-padded.
void WriteTextRecord(char* record, std::string_view code, std::size_t size, std::string_view text) {
  std::memset(record, 0, size);
  std::memcpy(record, code.data(), std::min(code.size(), kCodeSize));
  std::memcpy(record + kCodeSize, text.data(), std::min(text.size(), size - kCodeSize));
}

std::string TextRecord(std::string_view code, std::size_t size, std::string_view text) {
  std::string record(size, '\0');
  WriteTextRecord(record.data(), code, size, text);
  return record;
}

namespace order {

// Fields are joined without separators, so position alone tells them apart. One field of the wrong
// width would shift all those after it, hence the empty result for the whole line.
std::string JoinText(const TextFields& fields) {
  const std::pair<std::string_view, std::size_t> columns[] = {
      {fields.side_and_shares, kSideAndSharesSize},
      {fields.symbol, kSymbolSize},
      {fields.order_type, kOrderTypeSize},
      {fields.price, kPriceSize},
      {fields.time_in_force, kTimeInForceSize},
      {fields.all_or_none, kAllOrNoneSize},
      {fields.trader, kTraderSize}};
  std::string text;
  text.reserve(kLineSize);
  for (const auto& [field, width] : columns) {
    if (field.size() != width) return "";
    text += field;
  }
  return text;
}

}  // namespace order

// The size check also keeps the subtraction from wrapping on a record shorter than its code.
std::string RecordText(std::string_view record) {
  if (record.size() <= kCodeSize) return "";
  return ReadText(reinterpret_cast<const std::uint8_t*>(record.data()), kCodeSize,
                  record.size() - kCodeSize);
}

}  // namespace zv::records
