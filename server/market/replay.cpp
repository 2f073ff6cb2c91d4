// Reading a replay file's text: one "seconds,price" point a line, each line checked and named in
// its error.
#include "server/market/replay.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

namespace zve::market {

namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A whole field as a finite number; from_chars takes no sign '+', no spaces and no locale.
std::optional<double> NumberOf(std::string_view field) {
  field = Trimmed(field);
  double value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc() || end != field.data() + field.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string Problem(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// The point of one line, or what is wrong with it. previous: the last point read, if any.
std::variant<ReplayPoint, std::string> PointOf(std::string_view line, const ReplayPoint* previous) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos) {
    return std::string("expected seconds,price");
  }
  const std::optional<double> seconds = NumberOf(line.substr(0, comma));
  const std::optional<double> price = NumberOf(line.substr(comma + 1));
  if (!seconds) return std::string("seconds is not a number");
  if (!price) return std::string("price is not a number");
  if (*seconds < 0) return std::string("seconds must not be negative");
  if (*seconds > kMaxReplaySeconds) return std::string("seconds must be at most 86400 (a day)");
  if (previous && *seconds <= previous->seconds) {
    return std::string("seconds must be above the previous point's");
  }
  if (*price <= 0) return std::string("price must be above 0");
  if (*price < Simulator::kMinPrice || *price > Simulator::kMaxPrice) {
    return std::string("price must be between 1 and 9000");
  }
  return ReplayPoint{*seconds, *price};
}

// A header is a first line whose first field is no number ("seconds,price", "time,close").
bool IsHeader(std::string_view line) {
  return !NumberOf(line.substr(0, line.find(',')));
}

}  // namespace

std::variant<std::vector<ReplayPoint>, std::string> ParseReplay(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 mark some editors add
  std::vector<ReplayPoint> points;
  bool header_allowed = true;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (++number > kMaxReplayLines) {
      return "more than " + std::to_string(kMaxReplayLines) + " lines";
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxReplayLineLength) {
      return Problem(number, "longer than " + std::to_string(kMaxReplayLineLength) + " characters");
    }
    line = Trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (std::exchange(header_allowed, false) && IsHeader(line)) continue;
    auto point = PointOf(line, points.empty() ? nullptr : &points.back());
    if (auto* problem = std::get_if<std::string>(&point)) return Problem(number, *problem);
    points.push_back(std::get<ReplayPoint>(point));
  }
  if (points.empty()) return std::string("no points: every line is blank, a comment or a header");
  return points;
}

}  // namespace zve::market
