// The simulated market around the traders: a moving fundamental price per instrument, market
// makers quoting around it, and noise orders that keep trades and volume flowing. Seeded and
// reproducible: the same seed gives the same prices step by step. The venue turns what it asks
// for into orders on the books.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "server/engine/book.h"
#include "server/engine/order_text.h"

namespace zve::market {

// A small, fully specified generator (splitmix64), so a seed means the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  double Uniform();                // [0, 1)
  double Normal();                 // standard normal, Box-Muller
  int Between(int low, int high);  // inclusive

 private:
  std::uint64_t state_;
};

struct MakerQuote {
  engine::Side side;
  engine::Qty qty;
  engine::Price price;
};

struct NoiseOrder {
  int instrument;
  engine::Side side;
  engine::Qty qty;
};

class Simulator {
 public:
  static constexpr int kComposite = 0;
  static constexpr int kLevels = 3;

  explicit Simulator(std::uint64_t seed);

  // One second of market time: moves the fundamentals of the three stocks; the composite is
  // their mean.
  void Step();
  double Fundamental(int instrument) const;
  // The makers' bid and ask ladder around the current fundamental.
  std::vector<MakerQuote> Quotes(int instrument);
  // Random market orders for this step; each instrument gets one now and then.
  std::vector<NoiseOrder> Noise();

 private:
  Rng rng_;
  std::array<double, engine::kInstrumentCount> fundamental_{};
};

// Day figures of one instrument as the quote record shows them.
struct DayStats {
  engine::Price last = 0, open = 0, high = 0, low = 0, previous_close = 0;
  std::int64_t volume = 0;
  std::uint64_t version = 0;  // bumped on every change, for conflation

  void StartDay();
  void Trade(engine::Price price, engine::Qty qty);
};

// Keeps one connection's market data under its byte rate: a token bucket whose burst plus one
// second of refill stays under 5 KB, whatever else is sent.
class FeedBudget {
 public:
  static constexpr double kBytesPerSecond = 3500;
  static constexpr double kBurstBytes = 1000;

  bool Take(std::int64_t now_ms, int bytes);
  // News, which is not conflated, is charged ahead of the quotes: it may take the budget below
  // zero (the quotes then wait until it refills), down to this debt; past it, false.
  static constexpr double kMaxDebtBytes = 2 * kBytesPerSecond;
  bool Charge(std::int64_t now_ms, int bytes);

 private:
  void Refill(std::int64_t now_ms);

  double tokens_ = kBurstBytes;
  std::int64_t refilled_ms_ = -1;
};

}  // namespace zve::market
