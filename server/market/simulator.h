// The simulated market around the traders: a moving fundamental price per instrument, market
// makers quoting around it, noise orders that keep trades and volume flowing, and a lesson's
// scenario on top (shocks, volatility, replayed days). Seeded and reproducible: the same seed
// gives the same prices step by step. The venue turns what it asks for into orders on the books;
// reading a replay file's text is replay.h's.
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

// One point of a replayed day: seconds from the day's start, and the price then in dollars.
struct ReplayPoint {
  double seconds;
  double price;
};

class Simulator {
 public:
  static constexpr int kComposite = 0;
  static constexpr int kLevels = 3;
  // A fundamental stays within these dollars, so that the makers' ladder keeps a bid above zero
  // and every price fits the order text's columns.
  static constexpr double kMinPrice = 1.0;
  static constexpr double kMaxPrice = 9000.0;
  // The bounds of a scenario's settings; a value past one is taken at that bound.
  static constexpr double kMinShockPercent = -90;
  static constexpr double kMaxShockPercent = 1000;
  static constexpr double kMaxVolatilityPercent = 50;
  static constexpr double kMaxSpeed = 1000;

  explicit Simulator(std::uint64_t seed);

  // One second of market time: moves the fundamentals of the three stocks; the composite is
  // their mean.
  void Step();
  double Fundamental(int instrument) const;
  // The makers' bid and ask ladder around the current fundamental.
  std::vector<MakerQuote> Quotes(int instrument);
  // Random market orders for this step; each instrument gets one now and then.
  std::vector<NoiseOrder> Noise();

  // A lesson's scenario. Each call names a stock (1 to 3); the composite (0) names all three
  // at once for Shock and SetVolatility (a market-wide move), and any other number is ignored.
  // Every change shows in the next Quotes, so the makers follow at their next requote.
  //
  // The fair value of one stock jumps by percent (-90..+1000); the makers follow at once.
  // During a replay the replayed prices are scaled by the same jump from then on. NaN: no jump.
  void Shock(int instrument, double percent);
  // The stock's fundamental moves with this standard deviation, percent of its price per
  // minute of market time (0 = still, up to 50).
  void SetVolatility(int instrument, double percent);
  // The standard deviation the stock now moves with, percent per minute.
  double Volatility(int instrument) const;
  // The fundamental follows a replayed day: points of (seconds from the day's start, price in
  // dollars), speed x real time from now; past the last point it stays there. Empty: stop.
  // The replay starts at its first point, at once, and reads the points in order of seconds;
  // one step of market time moves it on by speed seconds (0..kMaxSpeed), linear between
  // points. The composite follows no replay of its own.
  void Follow(int instrument, std::vector<ReplayPoint> points, double speed);
  bool Following(int instrument) const;
  // Back to the simulator's own moves and default volatility for every stock (a lesson's end).
  // The fundamentals stay where the scenario left them.
  void ResetScenario();

 private:
  // A stock's replayed day while it follows one.
  struct Replay {
    std::vector<ReplayPoint> points;  // in order of seconds; empty: not following
    double speed = 0;
    std::int64_t steps = 0;  // market seconds since Follow
    std::size_t next = 0;    // the first point past the replay's position
    double scale = 1;        // the shocks since Follow, as one factor
  };

  static bool IsStock(int instrument);
  void SetFundamental(int stock, double price);
  static double ReplayPrice(Replay& replay);

  Rng rng_;
  std::array<double, engine::kInstrumentCount> fundamental_{};
  // Each stock's standard deviation per step (one second), as a fraction of its price.
  std::array<double, engine::kInstrumentCount> sigma_{};
  std::array<Replay, engine::kInstrumentCount> replays_{};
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
