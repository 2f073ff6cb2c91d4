// Building the records the server sends, from the shared record layouts; the venue decides when.
#pragma once

#include <string>
#include <string_view>

#include "server/accounts/store.h"
#include "server/market/simulator.h"

namespace zve::venue {

// "01": trader number as six digits, shares, averages and the balance at cost.
std::string AccountRecordBytes(const accounts::Trader& trader);
// A text record of its code's fixed size: the text, then NUL bytes (cut when too long).
std::string TextRecord(std::string_view code, std::string_view text);
std::string QuoteRecordBytes(int instrument, const market::DayStats& stats);
std::string BidAskRecordBytes(int instrument, engine::Price bid, engine::Price ask);
// "HH:MM:SS" and "HH:MM" of a UTC time.
std::string UtcTime(std::int64_t ms);
// Whether a news line starts with this trader's number (five columns), a space, "HH:MM" and a
// space.
bool NewsLineIsFrom(std::string_view line, int trader);

}  // namespace zve::venue
