// The API's snapshot built as JSON with nlohmann/json: prices in cents, times in ms since the
// epoch (UTC), every part also served on its own.
#include "server/net/market_api.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "server/net/results_api.h"
#include "server/ops/lesson_json.h"

namespace zve::net {

namespace {

using json = nlohmann::ordered_json;
// Both constants are milliseconds, so dividing a time since the epoch by them numbers whole UTC
// hours and days; a "day" in this file therefore turns at midnight UTC.
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Holds at most n levels, in the order TopLevels gives them. Starting from json::array() makes an
// empty side "[]" rather than null, so a reader can loop over it without a check.
json Levels(const engine::Book& book, engine::Side side, std::size_t n) {
  json levels = json::array();
  for (const auto& [price, shares] : book.TopLevels(side, n)) {
    levels.push_back({{"price", price}, {"shares", shares}});
  }
  return levels;
}

// An object keyed by symbol; ordered_json keeps the keys in instrument order.
json Books(const venue::Venue& venue, std::size_t levels) {
  json books = json::object();
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    const engine::Book& book = venue.book(static_cast<int>(i));
    books[std::string(engine::kSymbols[i])] = {{"bids", Levels(book, engine::Side::kBuy, levels)},
                                               {"asks", Levels(book, engine::Side::kSell, levels)}};
  }
  return books;
}

// Every trade the board holds is sent, with no cap of its own here; the list is walked from its
// end.
json Trades(const venue::Venue& venue) {
  json trades = json::array();
  const auto& recent = venue.board().trades();
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    trades.push_back({{"time", it->time_ms},
                      {"symbol", std::string(engine::kSymbols[it->instrument])},
                      {"price", it->price},
                      {"shares", it->qty}});
  }
  return trades;  // newest first
}

json News(const venue::Venue& venue) {
  json news = json::array();
  const auto& recent = venue.board().news();
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) news.push_back(*it);
  return news;  // newest first
}

// "closed" outranks "halted", and "halted" is said only when every instrument is. With one
// instrument halted in an open session the state stays "open" and the "halted" list names that
// one.
json State(const venue::Venue& venue, std::int64_t now_ms) {
  bool all_halted = true;
  json halted = json::array();
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    const bool h = venue.Halted(static_cast<int>(i));
    all_halted = all_halted && h;
    if (h) halted.push_back(std::string(engine::kSymbols[i]));
  }
  const bool open = venue.session_open();
  // Nothing found becomes an explicit null under next_change; next_is depends on the session
  // alone, so it is filled in either way.
  const std::optional<std::int64_t> next = NextSessionChange(venue.hours(), now_ms);
  return {{"state", !open        ? "closed"
                    : all_halted ? "halted"
                                 : "open"},
          {"halted", halted},
          {"now", now_ms},
          {"next_change", next ? json(*next) : json(nullptr)},
          {"next_is", open ? "close" : "open"}};
}

// Traders logged on now, by the gateway they came through.
json Connected(const venue::Venue& venue) {
  const venue::Venue::Presence p = venue.CountPresence();
  return {{"desktop", p.desktop_traders}, {"fix", p.program_traders}};
}

// Rows follow the order of Standings(), and the rank is simply the position, so equal equities
// still get different ranks.
json Leaders(const venue::Venue& venue, bool anonymous, std::size_t n) {
  json rows = json::array();
  int rank = 0;
  for (const venue::Venue::Standing& s : venue.Standings()) {
    // Tested before the rank goes up: with n = 20 the twentieth row is added, and the next
    // standing ends the loop.
    if (static_cast<std::size_t>(rank) == n) break;
    json row = {{"rank", ++rank}, {"number", s.number}, {"equity", s.equity_cents}};
    // An anonymous board leaves the key out altogether; the trader's number is there in both
    // cases.
    if (!anonymous) row["id"] = s.id;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Finds the change by asking the schedule about one whole hour after another, so a time it returns
// is always a full UTC hour.
std::optional<std::int64_t> NextSessionChange(const venue::Schedule& hours, std::int64_t now_ms) {
  if (hours.always()) return std::nullopt;
  const bool open = hours.IsOpen(now_ms);
  // Starts at the first full hour strictly after now: 5,400,000 (01:30) gives 3,600,000 +
  // 3,600,000 = 7,200,000 (02:00), and exactly 02:00 gives 03:00. The search ends two days ahead,
  // which bounds it to 48 looks, and then gives nothing.
  for (std::int64_t t = now_ms / kHourMs * kHourMs + kHourMs; t <= now_ms + 2 * kDayMs;
       t += kHourMs) {
    if (hours.IsOpen(t) != open) return t;
  }
  return std::nullopt;
}

// Adds one price per instrument when an interval has passed, so it may be called more often than
// it samples. All charts are cleared and filled together and so have the same length and times.
void MarketApi::Sample(const venue::Venue& venue, std::int64_t now_ms) {
  if (now_ms / kDayMs != sample_day_) {
    sample_day_ = now_ms / kDayMs;
    for (auto& points : chart_) points.clear();  // intraday: a new day starts a new chart
  }
  // The initial -1 lets the first call sample at once. After a sample at 100,000 a call at 109,000
  // does nothing and one at 110,000 samples again.
  if (sampled_ms_ >= 0 && now_ms - sampled_ms_ < kSampleMs) return;
  sampled_ms_ = now_ms;
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    chart_[i].push_back({now_ms, venue.stats(static_cast<int>(i)).last});
  }
}

// Builds every part from the venue in one pass and keeps the finished text, so the parts of one
// snapshot agree with each other and Answer has only to copy.
void MarketApi::Refresh(const venue::Venue& venue, std::int64_t now_ms) {
  json instruments = json::array();
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    const market::DayStats& s = venue.stats(static_cast<int>(i));
    const engine::Book& book = venue.book(static_cast<int>(i));
    const std::vector<Point>& points = chart_[i];
    // The step is always larger than size / 120, so at most 120 stored points are taken: 119
    // points give step 1 and all are used, 120 give step 2 and 60 are used, 8,640 give step 73 and
    // 119 are used.
    const std::size_t step = points.size() / kChartPoints + 1;
    json chart = json::array();
    for (std::size_t p = 0; p < points.size(); p += step) {
      chart.push_back({points[p].time_ms, points[p].price});
    }
    // The thinning may skip the latest samples, so the present price is added to make the line end
    // at now.
    chart.push_back({now_ms, s.last});
    // A previous close of zero counts as none, and the day's open stands in: open 1000 and last
    // 1025 give a change of 25. With neither, the change is 0 instead of the whole price.
    const engine::Price base = s.previous_close ? s.previous_close : s.open;
    instruments.push_back({{"symbol", std::string(engine::kSymbols[i])},
                           {"last", s.last},
                           {"change", base ? s.last - base : 0},
                           {"bid", book.BestBid()},
                           {"ask", book.BestAsk()},
                           {"volume", s.volume},
                           {"high", s.high},
                           {"low", s.low},
                           {"halted", venue.Halted(static_cast<int>(i))},
                           {"chart", std::move(chart)}});
  }
  json all = {{"instruments", std::move(instruments)},
              {"books", Books(venue, kBookLevels)},
              {"trades", Trades(venue)},
              {"news", News(venue)},
              {"state", State(venue, now_ms)},
              {"leaders", Leaders(venue, anonymous_, kLeaders)},
              {"connected", Connected(venue)}};
  // Answer takes the first part whose name matches, so old entries left in place would hide the
  // new ones.
  parts_.clear();
  // News and IDs come from traders and may hold bytes that are not UTF-8: those are replaced,
  // where the default would throw.
  const auto text = [](const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  parts_.emplace_back("market", text(all));
  // These names are both keys of the object above and the names Answer is asked for. A name
  // missing there would be inserted by all[part] and served as null, so the two lists must change
  // together.
  for (const char* part :
       {"instruments", "books", "trades", "news", "state", "leaders", "connected"}) {
    parts_.emplace_back(part, text(all[part]));
  }
}

std::optional<std::string> MarketApi::Answer(const venue::Venue& venue, std::string_view name,
                                             std::int64_t now_ms) {
  // The lesson's state changes by the second and is small: made for each request.
  if (name == "lesson") return ops::LessonState(venue.lesson(), now_ms, false).dump();
  // Taken again by the real time that passed, whatever the venue's clock says.
  const std::int64_t steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
  // Results have a timer of their own but the same interval, so a burst of requests shares one
  // text.
  if (name == "results") {
    if (results_taken_ms_ < 0 || steady - results_taken_ms_ >= kRefreshMs) {
      results_taken_ms_ = steady;
      results_ = ResultsJson(venue, anonymous_);
    }
    return results_;
  }
  // Taken at 1000, the text is served unchanged at 1249 and rebuilt at 1250; the -1 at the start
  // forces the first build. The steady clock only decides when, while now_ms is the time written
  // into the snapshot.
  if (taken_ms_ < 0 || steady - taken_ms_ >= kRefreshMs) {
    taken_ms_ = steady;
    Refresh(venue, now_ms);
  }
  for (const auto& [part, text] : parts_) {
    if (part == name) return text;
  }
  return std::nullopt;
}

}  // namespace zve::net
