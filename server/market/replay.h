// A replayed day's text read into the points the simulator follows (Simulator::Follow). Reading
// the file itself, and choosing which stock follows it, are the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/market/simulator.h"

namespace zve::market {

// A replay holds at most this many lines (blank ones and comments included), which bounds what
// a file given to a running exchange can make it hold; a day with a point every second has
// 23,400.
inline constexpr std::size_t kMaxReplayLines = 100'000;
// A line longer than this is no "seconds,price" line.
inline constexpr std::size_t kMaxReplayLineLength = 100;
// Seconds are counted from the day's start, so no point lies past a whole day.
inline constexpr double kMaxReplaySeconds = 86'400;

// A replay file's text, lines "seconds,price" (a header line allowed), as points; an error
// names the line ("line 7: price must be above 0"). Blank lines, lines starting with '#' (a
// comment) and CR LF line ends are allowed; seconds are at least 0 and increase from line to
// line, and a price lies within the simulator's range (Simulator::kMinPrice to kMaxPrice).
std::variant<std::vector<ReplayPoint>, std::string> ParseReplay(std::string_view text);

}  // namespace zve::market
