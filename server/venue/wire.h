// Building the records the server sends, from the shared record layouts; the venue decides when.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "server/accounts/store.h"
#include "server/market/simulator.h"

namespace zve::venue {

// One record's bytes, held in place rather than on the heap: the venue sends several records
// per order, and a string of a record's size is an allocation each. It converts to the view
// that sending takes, and to a string where one is kept.
class RecordBytes {
 public:
  static constexpr std::size_t kCapacity = 96;  // the largest record, the account's
  explicit RecordBytes(std::size_t size) : size_(size < kCapacity ? size : kCapacity) {}
  char* data() { return bytes_.data(); }
  std::size_t size() const { return size_; }
  operator std::string_view() const { return {bytes_.data(), size_}; }
  operator std::string() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kCapacity> bytes_{};
  std::size_t size_;
};

// "01": trader number as six digits, shares, averages and the balance at cost.
RecordBytes AccountRecordBytes(const accounts::Trader& trader);
// The shared text record (code, text, NUL bytes to the code's fixed size), built in place.
RecordBytes TextRecordBytes(std::string_view code, std::string_view text);
RecordBytes QuoteRecordBytes(int instrument, const market::DayStats& stats);
RecordBytes BidAskRecordBytes(int instrument, engine::Price bid, engine::Price ask);
// "HH:MM:SS" and "HH:MM" of a UTC time.
std::string UtcTime(std::int64_t ms);
// Whether a news line starts with this trader's number (five columns), a space, "HH:MM" and a
// space.
bool NewsLineIsFrom(std::string_view line, int trader);

}  // namespace zve::venue
