// Fundamentals and a lesson's scenario on them, maker ladders, noise orders, day figures and the
// feed budget.
#include "server/market/simulator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zve::market {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Per-second volatility of a stock's fundamental: a few percent over a trading day.
constexpr double kSigma = 0.00025;
constexpr double kStart[engine::kInstrumentCount] = {0, 24.50, 18.85, 9.40};
constexpr double kNoiseChance = 0.35;
// A minute of market time is this many steps; a standard deviation per minute is sqrt(60) of
// one per step, since the steps' moves are independent.
const double kStepsPerMinuteRoot = std::sqrt(60.0);

double ClampedPrice(double dollars) {
  return std::clamp(dollars, Simulator::kMinPrice, Simulator::kMaxPrice);
}

// A NaN setting is taken as the lower bound, so that no NaN reaches a price.
double Bounded(double value, double low, double high) {
  return value >= low ? std::min(value, high) : low;
}

}  // namespace

std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

double Rng::Uniform() {
  return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

double Rng::Normal() {
  const double u = 1.0 - Uniform();
  const double v = Uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

int Rng::Between(int low, int high) {
  return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
}

Simulator::Simulator(std::uint64_t seed) : rng_(seed) {
  for (std::size_t i = 1; i < engine::kInstrumentCount; ++i) fundamental_[i] = kStart[i];
  fundamental_[kComposite] = (fundamental_[1] + fundamental_[2] + fundamental_[3]) / 3;
  sigma_.fill(kSigma);
}

// Every stock draws its move on every step, replayed or not, so that a scenario on one stock
// leaves the other stocks' paths (and the makers' sizes) as the seed made them.
void Simulator::Step() {
  for (std::size_t i = 1; i < engine::kInstrumentCount; ++i) {
    const double move = std::exp(sigma_[i] * rng_.Normal());
    Replay& replay = replays_[i];
    if (replay.points.empty()) {
      fundamental_[i] = ClampedPrice(fundamental_[i] * move);
    } else {
      ++replay.steps;
      fundamental_[i] = ClampedPrice(ReplayPrice(replay) * replay.scale);
    }
  }
  fundamental_[kComposite] = (fundamental_[1] + fundamental_[2] + fundamental_[3]) / 3;
}

double Simulator::Fundamental(int instrument) const {
  return fundamental_[static_cast<std::size_t>(instrument)];
}

bool Simulator::IsStock(int instrument) {
  return instrument > kComposite && instrument < static_cast<int>(engine::kInstrumentCount);
}

void Simulator::SetFundamental(int stock, double price) {
  fundamental_[static_cast<std::size_t>(stock)] = ClampedPrice(price);
  fundamental_[kComposite] = (fundamental_[1] + fundamental_[2] + fundamental_[3]) / 3;
}

void Simulator::Shock(int instrument, double percent) {
  if (std::isnan(percent)) return;
  const double factor = 1 + Bounded(percent, kMinShockPercent, kMaxShockPercent) / 100;
  for (int stock = 1; stock < static_cast<int>(engine::kInstrumentCount); ++stock) {
    if (stock != instrument && instrument != kComposite) continue;
    // Past the price range's own ratio a scale can only be cut back to it, and left to grow it
    // would reach infinity, which times a price of 0 is no number.
    double& scale = replays_[static_cast<std::size_t>(stock)].scale;
    scale = std::clamp(scale * factor, kMinPrice / kMaxPrice, kMaxPrice / kMinPrice);
    SetFundamental(stock, Fundamental(stock) * factor);
  }
}

void Simulator::SetVolatility(int instrument, double percent) {
  if (!IsStock(instrument) && instrument != kComposite) return;
  const double sigma = Bounded(percent, 0, kMaxVolatilityPercent) / 100 / kStepsPerMinuteRoot;
  if (instrument == kComposite) {
    sigma_.fill(sigma);
  } else {
    sigma_[static_cast<std::size_t>(instrument)] = sigma;
  }
}

double Simulator::Volatility(int instrument) const {
  if (!IsStock(instrument) && instrument != kComposite) return 0;
  return sigma_[static_cast<std::size_t>(instrument)] * kStepsPerMinuteRoot * 100;
}

// Points that are not numbers are dropped, and the rest put in order of seconds, so that the
// walk through them in ReplayPrice only ever moves forward.
void Simulator::Follow(int instrument, std::vector<ReplayPoint> points, double speed) {
  if (!IsStock(instrument)) return;
  std::erase_if(points, [](const ReplayPoint& p) {
    return !std::isfinite(p.seconds) || !std::isfinite(p.price);
  });
  std::stable_sort(points.begin(), points.end(), [](const ReplayPoint& a, const ReplayPoint& b) {
    return a.seconds < b.seconds;
  });
  Replay& replay = replays_[static_cast<std::size_t>(instrument)];
  replay = Replay{.points = std::move(points), .speed = Bounded(speed, 0, kMaxSpeed)};
  if (!replay.points.empty()) SetFundamental(instrument, ReplayPrice(replay));
}

bool Simulator::Following(int instrument) const {
  return IsStock(instrument) && !replays_[static_cast<std::size_t>(instrument)].points.empty();
}

void Simulator::ResetScenario() {
  sigma_.fill(kSigma);
  for (Replay& replay : replays_) replay = Replay{};
}

// The replayed price at the replay's position: its first point's seconds and speed seconds for
// every step since. The position only grows, so the walk resumes where the last one stopped.
double Simulator::ReplayPrice(Replay& replay) {
  const std::vector<ReplayPoint>& points = replay.points;
  const double position = points.front().seconds + static_cast<double>(replay.steps) * replay.speed;
  while (replay.next < points.size() && points[replay.next].seconds <= position) ++replay.next;
  if (replay.next == points.size()) return points.back().price;
  if (replay.next == 0) return points.front().price;
  const ReplayPoint& before = points[replay.next - 1];
  const ReplayPoint& after = points[replay.next];
  const double t = (position - before.seconds) / (after.seconds - before.seconds);
  return before.price + t * (after.price - before.price);
}

std::vector<MakerQuote> Simulator::Quotes(int instrument) {
  const double f = Fundamental(instrument) * 100;
  const double half_spread = std::max(1.0, f * 0.0005);
  const auto bid = static_cast<engine::Price>(std::floor(f - half_spread));
  const auto ask = static_cast<engine::Price>(std::ceil(f + half_spread));
  std::vector<MakerQuote> quotes;
  for (int level = 0; level < kLevels; ++level) {
    const engine::Qty size = 100 * rng_.Between(5, 20) * (level + 1);
    if (bid - 2 * level > 0) quotes.push_back({engine::Side::kBuy, size, bid - 2 * level});
    quotes.push_back({engine::Side::kSell, size, ask + 2 * level});
  }
  return quotes;
}

std::vector<NoiseOrder> Simulator::Noise() {
  std::vector<NoiseOrder> orders;
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
    if (rng_.Uniform() >= kNoiseChance) continue;
    const auto side = rng_.Uniform() < 0.5 ? engine::Side::kBuy : engine::Side::kSell;
    orders.push_back({i, side, 100 * rng_.Between(1, 10)});
  }
  return orders;
}

void DayStats::StartDay() {
  previous_close = last;
  open = high = low = last;
  volume = 0;
  ++version;
}

void DayStats::Trade(engine::Price price, engine::Qty qty) {
  if (open == 0) open = high = low = previous_close = price;
  last = price;
  high = std::max(high, price);
  low = std::min(low, price);
  volume += qty;
  ++version;
}

// A wall clock set back (NTP stepping it) counts as no time passed: the bucket refills from the
// new time on. Keeping the later time would starve the connection until the clock is back there.
void FeedBudget::Refill(std::int64_t now_ms) {
  if (refilled_ms_ >= 0 && now_ms > refilled_ms_) {
    tokens_ = std::min(kBurstBytes, tokens_ + (now_ms - refilled_ms_) * kBytesPerSecond / 1000);
  }
  refilled_ms_ = now_ms;
}

bool FeedBudget::Take(std::int64_t now_ms, int bytes) {
  Refill(now_ms);
  if (tokens_ < bytes) return false;
  tokens_ -= bytes;
  return true;
}

bool FeedBudget::Charge(std::int64_t now_ms, int bytes) {
  Refill(now_ms);
  if (tokens_ - bytes < -kMaxDebtBytes) return false;
  tokens_ -= bytes;
  return true;
}

}  // namespace zve::market
