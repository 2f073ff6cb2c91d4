// The trading hours: whether the market is open at a time, and when sessions end. The venue asks
// it; the hours come from the command line ("01-23" by default, or "always").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zve::venue {

class Schedule {
 public:
  // Open from open_hour to close_hour UTC (may wrap past midnight); equal hours are refused.
  static std::optional<Schedule> Parse(std::string_view text);
  static Schedule Always() { return Schedule(0, 24); }

  bool IsOpen(std::int64_t ms) const;
  bool always() const { return open_hour_ == 0 && close_hour_ == 24; }
  int open_hour() const { return open_hour_; }
  int close_hour() const { return close_hour_; }
  // True when a session ended (the close, or midnight when always open) after `from` and at or
  // before `to`: day orders placed at `from` are over by `to`.
  bool SessionEndedBetween(std::int64_t from, std::int64_t to) const;

 private:
  Schedule(int open_hour, int close_hour) : open_hour_(open_hour), close_hour_(close_hour) {}
  int open_hour_;
  int close_hour_;
};

}  // namespace zve::venue
