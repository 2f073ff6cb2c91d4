// Outgoing record bytes, written field by field with the shared little-endian writers.
#include "server/venue/wire.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "link/records.h"
#include "server/engine/clock.h"

namespace zve::venue {

namespace rec = zv::records;

namespace {

// Turns accounts, quotes and bid/ask pairs into fixed-size records. The account, quote and bid/ask
// builders start from a zero-filled buffer holding the two-character code, then write each field
// at its shared-layout offset. Prices in cents leave as doubles in whole units, and share counts
// and volume are clamped to 32 bits. No state is kept between calls.
static_assert(
    [] {
      for (const rec::RecordKind& kind : rec::kRecordKinds) {
        // The RecordBytes constructor silently cuts a larger size down to kCapacity, so a record
        // kind that outgrew it would go out short; this makes it a build error.
        if (kind.size > RecordBytes::kCapacity) return false;
      }
      return true;
    }(),
    "every record fits in RecordBytes");

std::uint8_t* Bytes(RecordBytes& r) {
  return reinterpret_cast<std::uint8_t*>(r.data());
}

// Saturates instead of wrapping: 3,000,000,000 is sent as 2,147,483,647, not as a negative number.
std::int32_t ClampInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The code must have at least two characters; bytes no field covers stay NUL.
RecordBytes Blank(std::string_view code, std::size_t size) {
  RecordBytes r(size);
  r.data()[0] = code[0];
  r.data()[1] = code[1];
  return r;
}

void WriteSymbol(RecordBytes& r, int instrument) {
  rec::WriteText(Bytes(r), 2, rec::kSymbolSize,
                 engine::kSymbols[static_cast<std::size_t>(instrument)]);
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// A non-negative number as exactly `width` digits with leading zeros, the way "%0*d" writes one
// that fits: these run several times per order, where printf showed in the profile.
void WriteDigits(char* at, int width, int value) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

RecordBytes AccountRecordBytes(const accounts::Trader& trader) {
  RecordBytes r = Blank(rec::kAccountCode, rec::kAccountSize);
  // The remainder keeps the number within the six-digit field: 1,000,042 is written as 000042.
  WriteDigits(r.data() + rec::account::kTraderNumberText, 6, trader.number % 1'000'000);
  double balance = static_cast<double>(trader.cash_cents) / 100;
  for (std::size_t i = 0; i < accounts::kPositions; ++i) {
    const accounts::Position& p = trader.positions[i];
    rec::WriteInt32(Bytes(r), rec::account::kShares0 + 4 * i, ClampInt32(p.shares));
    rec::WriteDouble(Bytes(r), rec::account::kAverage0 + 8 * i, p.average);
    // Uses the unclamped share count. With 1,000,000 cents and 100 shares at 12.5, the balance is
    // 10,000 + 1,250 = 11,250.
    balance += static_cast<double>(p.shares) * p.average;
  }
  rec::WriteDouble(Bytes(r), rec::account::kBalance, balance);
  return r;
}

RecordBytes TextRecordBytes(std::string_view code, std::string_view text) {
  RecordBytes r(rec::RecordSize(code));
  rec::WriteTextRecord(r.data(), code, r.size(), text);
  return r;
}

RecordBytes QuoteRecordBytes(int instrument, const market::DayStats& s) {
  RecordBytes r = Blank(rec::kQuoteCode, rec::kQuoteSize);
  WriteSymbol(r, instrument);
  const double change = (s.last - s.previous_close) / 100.0;
  // The change is in whole units but the close is in cents, hence 10,000 and not 100: from 1000 to
  // 1050 gives 0.5 * 10,000 / 1000 = 5. A close of zero must not reach the division.
  const double percent = s.previous_close > 0 ? change * 10'000.0 / s.previous_close : 0;
  rec::WriteDouble(Bytes(r), rec::quote::kLast, s.last / 100.0);
  rec::WriteDouble(Bytes(r), rec::quote::kChange, change);
  rec::WriteDouble(Bytes(r), rec::quote::kPercent, percent);
  rec::WriteDouble(Bytes(r), rec::quote::kHigh, s.high / 100.0);
  rec::WriteDouble(Bytes(r), rec::quote::kLow, s.low / 100.0);
  rec::WriteDouble(Bytes(r), rec::quote::kOpen, s.open / 100.0);
  rec::WriteInt32(Bytes(r), rec::quote::kVolume, ClampInt32(s.volume));
  return r;
}

RecordBytes BidAskRecordBytes(int instrument, engine::Price bid, engine::Price ask) {
  RecordBytes r = Blank(rec::kBidAskCode, rec::kBidAskSize);
  WriteSymbol(r, instrument);
  rec::WriteDouble(Bytes(r), rec::bid_ask::kBid, bid / 100.0);
  rec::WriteDouble(Bytes(r), rec::bid_ask::kAsk, ask / 100.0);
  return r;
}

std::string UtcTime(std::int64_t ms) {
  const auto s = static_cast<int>(MsOfDay(ms) / 1000);
  // The writes at 0, 3 and 6 leave these colons in place; second 3723 of the day gives 01:02:03.
  std::string text = "00:00:00";
  WriteDigits(text.data(), 2, s / 3600);
  WriteDigits(text.data() + 3, 2, s / 60 % 60);
  WriteDigits(text.data() + 6, 2, s % 60);
  return text;
}

bool NewsLineIsFrom(std::string_view line, int trader) {
  // The length test must come first, as the later ones index up to column 11.
  if (line.size() < 12 || line[5] != ' ' || line[8] != ':' || line[11] != ' ') return false;
  if (!Digit(line[6]) || !Digit(line[7]) || !Digit(line[9]) || !Digit(line[10])) return false;
  if ((line[6] - '0') * 10 + (line[7] - '0') > 23 || line[9] > '5') return false;
  std::size_t i = 0;
  while (i < 5 && line[i] == ' ') ++i;
  // Five blanks are no number; without this they would match trader 0.
  if (i == 5) return false;
  int number = 0;
  for (; i < 5; ++i) {
    if (!Digit(line[i])) return false;
    number = number * 10 + (line[i] - '0');
  }
  return number == trader;
}

}  // namespace zve::venue
