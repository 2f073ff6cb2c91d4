// The books' pictures for the programs' market data; when they are taken is the network layer's.
#include "server/venue/pictures.h"

namespace zve::venue {

namespace {

// Copies at most kDepthLevels entries; slots past the end of a shorter list stay untouched, so in
// a fresh picture they keep zero shares, meaning no level.
template <typename Top>
void Fill(std::array<Level, kDepthLevels>& levels, const Top& top) {
  for (std::size_t k = 0; k < top.size() && k < kDepthLevels; ++k) {
    levels[k] = Level{top[k].first, static_cast<std::int64_t>(top[k].second)};
  }
}

}  // namespace

std::vector<DepthPicture> Pictures::Changed(const Books& books, const Stats& stats) {
  std::vector<DepthPicture> pictures;
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
    // Pictured versions start as all ones, so a book at version 0 still goes out on the first
    // call.
    if (pictured_versions_[i] == stats[i].version) continue;
    // Marking the version here uses up the change: several changes between two calls give one
    // picture.
    pictured_versions_[i] = stats[i].version;
    DepthPicture p;
    p.instrument = i;
    Fill(p.bids, books[i].TopLevels(engine::Side::kBuy, kDepthLevels));
    Fill(p.asks, books[i].TopLevels(engine::Side::kSell, kDepthLevels));
    p.last_cents = stats[i].last;
    p.last_shares = last_qty_[i];
    p.trades = trades_[i];
    pictures.push_back(p);
  }
  return pictures;
}

}  // namespace zve::venue
