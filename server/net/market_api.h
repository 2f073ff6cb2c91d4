// The market page's read-only API: a snapshot of the venue (instruments with their intraday
// prices, books, latest trades, news, the market's state, the leaderboard) taken on the venue's
// thread and kept as JSON text, so that polling costs a copy and never walks the venue per
// request. The HTTP side and the page itself are elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/venue/venue.h"

namespace zve::net {

class MarketApi {
 public:
  // anonymous: the leaderboard shows trader numbers instead of IDs.
  explicit MarketApi(bool anonymous) : anonymous_(anonymous) {}

  // The snapshot is taken again at most this often (real time).
  static constexpr std::int64_t kRefreshMs = 250;
  // The intraday chart keeps one price per interval, and sends at most this many points.
  static constexpr std::int64_t kSampleMs = 10'000;
  static constexpr std::size_t kChartPoints = 120;
  static constexpr std::size_t kBookLevels = 5;
  static constexpr std::size_t kLeaders = 20;

  // Called about once a second on the venue's thread: keeps the chart's prices.
  void Sample(const venue::Venue& venue, std::int64_t now_ms);
  // The JSON of /api/<name> ("market" for all of it), or nothing for a name it does not know.
  std::optional<std::string> Answer(const venue::Venue& venue, std::string_view name,
                                    std::int64_t now_ms);

 private:
  struct Point {
    std::int64_t time_ms;
    std::int64_t price;
  };
  void Refresh(const venue::Venue& venue, std::int64_t now_ms);

  bool anonymous_;
  std::int64_t taken_ms_ = -1;  // steady clock
  std::int64_t sampled_ms_ = -1;
  std::int64_t sample_day_ = -1;
  std::array<std::vector<Point>, engine::kInstrumentCount> chart_;
  std::vector<std::pair<std::string, std::string>> parts_;  // name and JSON, "market" first
  // /api/results, taken apart from the rest, so that pages that never ask for it cost nothing.
  std::int64_t results_taken_ms_ = -1;  // steady clock
  std::string results_;
};

// When the market next opens or closes, in ms since the epoch; nothing when it never closes.
std::optional<std::int64_t> NextSessionChange(const venue::Schedule& hours, std::int64_t now_ms);

}  // namespace zve::net
