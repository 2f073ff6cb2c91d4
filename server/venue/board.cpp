// What the venue keeps for the market page: the board of the latest trades and news lines, and
// the traders' standings by equity. The page's JSON is built from these by the web side.
#include "server/venue/board.h"

#include <algorithm>

#include "server/venue/venue.h"

namespace zve::venue {

void Board::Add(const Trade& trade) {
  if (trades_.size() == kRecentTrades) trades_.pop_front();
  trades_.push_back(trade);
}

void Board::Add(std::string news_line) {
  if (news_.size() == kRecentNews) news_.pop_front();
  news_.push_back(std::move(news_line));
}

std::vector<Venue::Standing> Venue::Standings() const {
  std::vector<Standing> rows;
  for (const auto& [number, t] : traders_) {
    if (t.internal) continue;
    std::int64_t equity = t.account.cash_cents;
    for (std::size_t i = 0; i < accounts::kPositions; ++i) {
      equity += t.account.positions[i].shares * stats_[i].last;
    }
    rows.push_back({number, t.account.id, equity});
  }
  std::sort(rows.begin(), rows.end(), [](const Standing& a, const Standing& b) {
    return a.equity_cents != b.equity_cents ? a.equity_cents > b.equity_cents : a.number < b.number;
  });
  return rows;
}

}  // namespace zve::venue
