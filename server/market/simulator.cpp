// Fundamentals, maker ladders, noise orders, day figures and the feed budget.
#include "server/market/simulator.h"

#include <algorithm>
#include <cmath>

namespace zve::market {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Per-second volatility of a stock's fundamental: a few percent over a trading day.
constexpr double kSigma = 0.00025;
constexpr double kStart[engine::kInstrumentCount] = {0, 24.50, 18.85, 9.40};
constexpr double kNoiseChance = 0.35;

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
}

void Simulator::Step() {
  for (std::size_t i = 1; i < engine::kInstrumentCount; ++i) {
    fundamental_[i] = std::clamp(fundamental_[i] * std::exp(kSigma * rng_.Normal()), 1.0, 9000.0);
  }
  fundamental_[kComposite] = (fundamental_[1] + fundamental_[2] + fundamental_[3]) / 3;
}

double Simulator::Fundamental(int instrument) const {
  return fundamental_[static_cast<std::size_t>(instrument)];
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
