// The time source of the venue and the market: real UTC time in the server, a hand-driven clock
// in tests so that no test waits for real time. The matching engine itself needs no time.
#pragma once

#include <chrono>
#include <cstdint>

namespace zve {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch, UTC.
  virtual std::int64_t NowMs() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t NowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms) : now_(start_ms) {}
  std::int64_t NowMs() const override { return now_; }
  void Set(std::int64_t ms) { now_ = ms; }
  void Advance(std::int64_t ms) { now_ += ms; }

 private:
  std::int64_t now_;
};

// Milliseconds into the UTC day, and "HH:MM:SS" of a time.
inline std::int64_t MsOfDay(std::int64_t ms) {
  return ((ms % 86'400'000) + 86'400'000) % 86'400'000;
}
inline std::int64_t DayNumber(std::int64_t ms) {
  return (ms - MsOfDay(ms)) / 86'400'000;
}

}  // namespace zve
