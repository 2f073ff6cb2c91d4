// The store's reading connection: what a log-on and the operator's commands read of a trader
// (its stored hash and number, its account, the disabled flags), from any thread, never waiting
// for the tables thread's transaction or a checkpoint. It sees what the tables have committed,
// which is all there is for a trader the venue has not written to. Also the queries that any
// connection runs for these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/accounts/day_totals.h"
#include "server/accounts/types.h"
#include "server/engine/guarded.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zve::accounts {

class Tables;

class Readers {
 public:
  // A database in memory has no file for a second connection to open: its reads go to the
  // tables' connection and wait for it.
  explicit Readers(Tables& tables);
  ~Readers();
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // The stored hash and number of an ID.
  std::optional<std::pair<std::string, int>> Credentials(std::string_view id) ZV_EXCLUDES(mutex_);
  std::optional<Trader> LoadTrader(int number) ZV_EXCLUDES(mutex_);
  std::vector<int> DisabledTraders() ZV_EXCLUDES(mutex_);

 private:
  template <typename Read>
  auto Reading(Read read) ZV_EXCLUDES(mutex_);

  Tables& tables_;
  Mutex mutex_;  // one thread at a time on reader_
  sqlite3* reader_ ZV_GUARDED_BY(mutex_) = nullptr;
  bool own_connection_ = false;  // set once, before any other thread reads
};

// The columns of a trader's row that TraderOf reads, in its order.
inline constexpr const char* kTraderColumns =
    "number, id, cash_cents, name, baseline_cents, baseline_ms, trades, shares_traded";
// A row of kTraderColumns, its positions left empty.
Trader TraderOf(sqlite3_stmt* row);

// The queries, on whichever connection the caller holds.
std::optional<std::pair<std::string, int>> ReadCredentials(sqlite3* db, std::string_view id);
std::optional<Trader> ReadTrader(sqlite3* db, int number);
std::vector<int> ReadDisabledTraders(sqlite3* db);
std::vector<CashMovement> ReadMovements(sqlite3* db, int trader);

// How a day's executions are read: in slices of at most `rows` sequence numbers, each a read of
// its own, so that a running server's log can start over between them however big the day is
// (a slice of 25,000 takes a few milliseconds). The day's last sequence number is fixed before
// the first slice, and executions are only ever appended, so the slices together are what one
// read would have found. `between` runs after each slice but the last (tests).
struct ExecutionSlices {
  static constexpr std::uint64_t kRows = 25'000;
  std::uint64_t rows = kRows;
  std::function<void()> between;
};
// A trader's executions of one day, by the day's first and last sequence numbers.
std::vector<StoredExecution> ReadDayExecutions(sqlite3* db, int trader, const DayTotals& day,
                                               const ExecutionSlices& slices = {});

}  // namespace zve::accounts
