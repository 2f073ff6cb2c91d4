// libFuzzer target: arbitrary bytes as a replay file's text. What the reader takes must be a
// day the simulator can follow (seconds in a day, increasing; prices in range), and following
// it must keep every fundamental within the price range.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "server/market/replay.h"
#include "server/market/simulator.h"

namespace {

using zve::market::ReplayPoint;
using zve::market::Simulator;

void CheckPoints(const std::vector<ReplayPoint>& points) {
  if (points.empty()) std::abort();
  double previous = -1;
  for (const ReplayPoint& p : points) {
    if (!(p.seconds > previous) || p.seconds > zve::market::kMaxReplaySeconds) std::abort();
    if (!(p.price >= Simulator::kMinPrice && p.price <= Simulator::kMaxPrice)) std::abort();
    previous = p.seconds;
  }
}

void CheckFollowed(const std::vector<ReplayPoint>& points) {
  Simulator sim(1);
  sim.Follow(2, points, 500);
  for (int step = 0; step < 200; ++step) {
    if (step == 100) sim.Shock(2, 1000);
    sim.Step();
    const double price = sim.Fundamental(2);
    if (!(price >= Simulator::kMinPrice && price <= Simulator::kMaxPrice)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = zve::market::ParseReplay(text);
  if (const auto* points = std::get_if<std::vector<ReplayPoint>>(&parsed)) {
    CheckPoints(*points);
    CheckFollowed(*points);
  }
  return 0;
}
