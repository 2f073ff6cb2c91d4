// The traders' results on the running venue: the accounts' reset at a lesson's start, the
// snapshot kept at its end, the results table the page shows, and learning of traders a roster
// added while the venue runs. The results' files and the page's JSON are elsewhere.
#include <algorithm>
#include <string>

#include "server/venue/venue.h"
#include "server/venue/wire.h"

namespace zve::venue {

namespace {

constexpr unsigned kAllPositions = (1u << accounts::kPositions) - 1;

}  // namespace

void Venue::ResetHeld(TraderState& trader, const accounts::AccountsReset& reset) {
  trader.account.cash_cents = reset.balance_cents;
  trader.account.positions = {};
  trader.account.results = {reset.balance_cents, reset.time_ms, 0, 0};
  MarkAccount(trader, kAllPositions);
}

// Open orders are cancelled first: each holds back buying power worked out on the old cash and
// positions, and one left resting could take the new account below zero.
void Venue::ResetAccounts(std::int64_t balance_cents) {
  const accounts::AccountsReset reset{balance_cents, clock_.NowMs()};
  std::size_t cancelled = 0;
  for (auto& [number, trader] : traders_) {
    if (trader.internal || trader.account.id.empty()) continue;
    const std::vector<std::uint64_t> open(trader.open.begin(), trader.open.end());
    for (std::uint64_t id : open) CancelOpen(id, End::kByExchange);
    cancelled += open.size();
  }
  for (auto& [number, trader] : traders_) {
    if (trader.internal || trader.account.id.empty()) continue;
    ResetHeld(trader, reset);
    SendToTrader(trader, AccountRecordBytes(trader.account));
  }
  last_reset_ = reset;
  pending_reset_ = reset;
  Log("accounts reset to " + std::to_string(balance_cents / 100) + "." +
      std::to_string(balance_cents % 100 / 10) + std::to_string(balance_cents % 10) +
      " each; orders cancelled: " + std::to_string(cancelled));
}

void Venue::SaveResults(int lesson, const std::string& name) {
  accounts::SavedResults saved{
      lesson, name, last_reset_ ? last_reset_->time_ms : 0, clock_.NowMs(), {}};
  for (ResultLine& line : ResultLines()) saved.rows.push_back(std::move(line));
  pending_saved_.push_back(std::move(saved));
  NameResults(lesson, name);
  Log("results of lesson " + std::to_string(lesson) + " kept");
}

void Venue::NameResults(int lesson, const std::string& name) {
  results_lesson_ = ResultsLesson{lesson, name};
}

std::vector<Venue::ResultLine> Venue::ResultLines() const {
  std::vector<ResultLine> lines;
  lines.reserve(traders_.size());
  for (const auto& [number, t] : traders_) {
    if (t.internal || t.account.id.empty()) continue;
    ResultLine line;
    line.number = number;
    line.id = t.account.id;
    line.name = t.account.name;
    line.equity_cents = t.account.cash_cents;
    for (std::size_t i = 0; i < accounts::kPositions; ++i) {
      line.equity_cents += t.account.positions[i].shares * stats_[i].last;
    }
    line.pnl_cents = line.equity_cents - t.account.results.baseline_cents;
    line.trades = t.account.results.trades;
    line.shares = t.account.results.shares;
    line.connected = !t.sessions.empty() || !t.programs.empty();
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end(), [](const ResultLine& a, const ResultLine& b) {
    return a.equity_cents != b.equity_cents ? a.equity_cents > b.equity_cents : a.number < b.number;
  });
  int rank = 0;
  for (ResultLine& line : lines) line.rank = ++rank;
  return lines;
}

// Traders are numbered from 1 without gaps and never removed, so the new ones are those past
// the highest the venue holds; each is one read of the store's reading connection.
std::size_t Venue::LearnTraders() {
  int highest = 0;
  for (const auto& [number, t] : traders_) {
    if (!t.internal && !t.account.id.empty()) highest = std::max(highest, number);
  }
  std::size_t learned = 0;
  for (int number = highest + 1; number <= accounts::kMaxTraderNumber; ++number) {
    auto loaded = store_.LoadTrader(number);
    if (!loaded) break;
    if (!FindTrader(number) || FindTrader(number)->account.id.empty()) {
      HoldLoaded(std::move(*loaded));
      ++learned;
    }
  }
  return learned;
}

}  // namespace zve::venue
