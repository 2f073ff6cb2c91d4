// The programs' market data: what each book's picture needs beyond the book and the day's
// figures (trades so far, the last trade's size), and which versions were last pictured, so that
// only changed books go out. The FIX messages are the gateway's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "server/engine/book.h"
#include "server/engine/order_text.h"
#include "server/market/simulator.h"
#include "server/venue/reports.h"

namespace zve::venue {

class Pictures {
 public:
  using Books = std::array<engine::Book, engine::kInstrumentCount>;
  using Stats = std::array<market::DayStats, engine::kInstrumentCount>;

  Pictures() { pictured_versions_.fill(~std::uint64_t{0}); }
  void Traded(int instrument, engine::Qty qty) {
    ++trades_[instrument];
    last_qty_[instrument] = qty;
  }
  // The books whose version changed since the last call, each with its top levels.
  std::vector<DepthPicture> Changed(const Books& books, const Stats& stats);

 private:
  std::array<std::uint64_t, engine::kInstrumentCount> trades_{};
  std::array<engine::Qty, engine::kInstrumentCount> last_qty_{};
  std::array<std::uint64_t, engine::kInstrumentCount> pictured_versions_{};
};

}  // namespace zve::venue
