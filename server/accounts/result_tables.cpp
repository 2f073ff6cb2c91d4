// The tables' part for results: the traders a roster adds, each account's baseline and counts,
// the accounts' reset, the results kept for each lesson, and the reads the results' files make.
// The venue's own counting and the files themselves are elsewhere.
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "server/accounts/day_totals.h"
#include "server/accounts/sql.h"
#include "server/accounts/tables.h"

namespace zve::accounts {

using sql::Bind;
using sql::Column;
using sql::Statement;

namespace {

// A lesson's results: one row for the lesson, one for each trader in it by rank.
constexpr const char* kResultTables = R"sql(
CREATE TABLE IF NOT EXISTS lessons (
  number INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  saved_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS lesson_results (
  lesson INTEGER NOT NULL REFERENCES lessons(number),
  rank INTEGER NOT NULL,
  trader INTEGER NOT NULL,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  equity_cents INTEGER NOT NULL,
  pnl_cents INTEGER NOT NULL,
  trades INTEGER NOT NULL,
  shares INTEGER NOT NULL,
  PRIMARY KEY (lesson, rank)) WITHOUT ROWID;
)sql";

// What each trader's executions did, for a database whose traders predate their baselines.
struct Counted {
  std::int64_t fills_cash = 0;
  Baseline counts;
};

}  // namespace

void Tables::CreateResultTables() {
  Exec(kResultTables);
}

// A trader's baseline before any reset is its opening balance with the deposits less
// withdrawals since, which is its cash less what its fills brought: an account starts with no
// positions. Its counts are all its executions. Read once, when the columns were added.
void Tables::CountResults() {
  std::unordered_map<int, Counted> counted;
  Statement e(db_, "SELECT trader, line, time_ms FROM executions");
  while (sqlite3_step(e.s) == SQLITE_ROW) {
    Fill f;
    if (!ParseFill({0, 0, Column(e.s, 1), sqlite3_column_int64(e.s, 2)}, f)) continue;
    Counted& c = counted[sqlite3_column_int(e.s, 0)];
    c.fills_cash += (f.buy ? -1 : 1) * f.shares * f.price_cents;
    ++c.counts.trades;
    c.counts.shares += f.shares;
  }
  Exec("BEGIN IMMEDIATE");
  Exec("UPDATE traders SET baseline_cents = cash_cents");
  Statement update(db_,
                   "UPDATE traders SET baseline_cents = cash_cents - ?2, trades = ?3, "
                   "shares_traded = ?4 WHERE number = ?1");
  for (const auto& [number, c] : counted) {
    Bind(update.s, 1, static_cast<std::int64_t>(number));
    Bind(update.s, 2, c.fills_cash);
    Bind(update.s, 3, c.counts.trades);
    Bind(update.s, 4, c.counts.shares);
    Step(update.s);
  }
  Exec("COMMIT");
}

std::optional<std::vector<int>> Tables::AddTraders(const std::vector<NewTrader>& traders,
                                                   AddRefusal* refusal, std::size_t* failed) {
  MutexLock lock(mutex_);
  CommitLocked();
  Exec("BEGIN IMMEDIATE");
  std::vector<int> numbers;
  for (const NewTrader& t : traders) {
    const auto number = InsertTrader(t, refusal);
    if (!number) {
      Exec("ROLLBACK");
      if (failed) *failed = numbers.size();
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  Exec("COMMIT");
  return numbers;
}

void Tables::PutResults(const AccountWrite& a) {
  Begin();
  Bind(save_results_, 1, static_cast<std::int64_t>(a.number));
  Bind(save_results_, 2, a.cash_cents);
  Bind(save_results_, 3, a.results.baseline_cents);
  Bind(save_results_, 4, a.results.baseline_ms);
  Bind(save_results_, 5, a.results.trades);
  Bind(save_results_, 6, a.results.shares);
  Step(save_results_);
}

// Reaches every trader, those the venue has not held too; the venue's own writes of the
// accounts it holds come after it in the batch.
void Tables::PutReset(const AccountsReset& reset) {
  Begin();
  Statement traders(db_,
                    "UPDATE traders SET cash_cents = ?1, baseline_cents = ?1, baseline_ms = ?2, "
                    "trades = 0, shares_traded = 0");
  Bind(traders.s, 1, reset.balance_cents);
  Bind(traders.s, 2, reset.time_ms);
  Step(traders.s);
  Statement positions(db_, "UPDATE positions SET shares = 0, average = 0");
  Step(positions.s);
}

void Tables::PutSaved(const SavedResults& saved) {
  Begin();
  Statement lesson(db_,
                   "INSERT OR REPLACE INTO lessons (number, name, started_ms, saved_ms) VALUES "
                   "(?1, ?2, ?3, ?4)");
  Bind(lesson.s, 1, static_cast<std::int64_t>(saved.lesson));
  Bind(lesson.s, 2, saved.name);
  Bind(lesson.s, 3, saved.started_ms);
  Bind(lesson.s, 4, saved.saved_ms);
  Step(lesson.s);
  Statement clear(db_, "DELETE FROM lesson_results WHERE lesson = ?1");
  Bind(clear.s, 1, static_cast<std::int64_t>(saved.lesson));
  Step(clear.s);
  Statement row(db_,
                "INSERT INTO lesson_results (lesson, rank, trader, id, name, equity_cents, "
                "pnl_cents, trades, shares) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  for (const ResultRow& r : saved.rows) {
    Bind(row.s, 1, static_cast<std::int64_t>(saved.lesson));
    Bind(row.s, 2, static_cast<std::int64_t>(r.rank));
    Bind(row.s, 3, static_cast<std::int64_t>(r.number));
    Bind(row.s, 4, r.id);
    Bind(row.s, 5, r.name);
    Bind(row.s, 6, r.equity_cents);
    Bind(row.s, 7, r.pnl_cents);
    Bind(row.s, 8, r.trades);
    Bind(row.s, 9, r.shares);
    Step(row.s);
  }
}

std::optional<SavedResults> Tables::LoadSaved(int lesson) {
  MutexLock lock(mutex_);
  Statement l(db_, "SELECT name, started_ms, saved_ms FROM lessons WHERE number = ?1");
  Bind(l.s, 1, static_cast<std::int64_t>(lesson));
  if (sqlite3_step(l.s) != SQLITE_ROW) return std::nullopt;
  SavedResults saved{
      lesson, Column(l.s, 0), sqlite3_column_int64(l.s, 1), sqlite3_column_int64(l.s, 2), {}};
  Statement r(db_,
              "SELECT rank, trader, id, name, equity_cents, pnl_cents, trades, shares FROM "
              "lesson_results WHERE lesson = ?1 ORDER BY rank");
  Bind(r.s, 1, static_cast<std::int64_t>(lesson));
  while (sqlite3_step(r.s) == SQLITE_ROW) {
    saved.rows.push_back({sqlite3_column_int(r.s, 0), sqlite3_column_int(r.s, 1), Column(r.s, 2),
                          Column(r.s, 3), sqlite3_column_int64(r.s, 4),
                          sqlite3_column_int64(r.s, 5), sqlite3_column_int64(r.s, 6),
                          sqlite3_column_int64(r.s, 7)});
  }
  return saved;
}

// By sequence number in slices, so that no read holds a running server's log for long; the
// last sequence number is fixed first, and executions are only ever appended.
void Tables::ScanExecutions(std::int64_t from_ms, std::int64_t to_ms,
                            const std::function<void(const StoredExecution&)>& each) {
  MutexLock lock(mutex_);
  Statement last(db_, "SELECT COALESCE(MAX(seq), 0) FROM executions");
  sqlite3_step(last.s);
  const std::int64_t end = sqlite3_column_int64(last.s, 0);
  Statement e(db_,
              "SELECT order_id, trader, line, time_ms FROM executions WHERE seq BETWEEN ?1 AND ?2 "
              "ORDER BY seq");
  const auto rows = static_cast<std::int64_t>(ExecutionSlices::kRows);
  for (std::int64_t low = 1; low <= end; low += rows) {
    Bind(e.s, 1, low);
    Bind(e.s, 2, std::min(end, low + rows - 1));
    std::vector<StoredExecution> slice;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(e.s)) == SQLITE_ROW) {
      const std::int64_t time_ms = sqlite3_column_int64(e.s, 3);
      if (time_ms < from_ms || time_ms > to_ms) continue;
      slice.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(e.s, 0)),
                       sqlite3_column_int(e.s, 1), Column(e.s, 2), time_ms});
    }
    sqlite3_reset(e.s);
    if (rc != SQLITE_DONE) {
      throw std::runtime_error(std::string("reading executions: ") + sqlite3_errmsg(db_));
    }
    for (const StoredExecution& x : slice) each(x);
  }
}

}  // namespace zve::accounts
