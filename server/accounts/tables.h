// The accounts tables in SQLite (WAL): the schema, the writing connection and what it writes and
// reads. One thread at a time holds the connection: the tables thread while it applies the
// journal's batches, the writer thread for a database in memory, a checkpointer's held pass, and
// the setting-up and offline reads and writes. The journal in front of the tables is elsewhere,
// and so are the reads that must never wait for the connection (the readers').
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts/day_totals.h"
#include "server/accounts/readers.h"
#include "server/accounts/types.h"
#include "server/engine/guarded.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zve::accounts {

// What a statement of one trader's day is made from: the account as it stands, the running
// totals of its days (see ReadDayTotals) and its cash movements, read in one transaction, and,
// when asked for, the executions of the day itself, read after it in slices (ExecutionSlices).
struct TraderHistory {
  Trader now;
  std::vector<DayTotals> days;
  std::vector<CashMovement> movements;
  std::vector<StoredExecution> day_executions;
};

// A trader for AddTraders: the ID and name as checked by the caller, the password's hash.
struct NewTrader {
  std::string_view id;
  std::string_view name;
  std::string_view password_hash;
  std::int64_t balance_cents = 0;
};

class Tables {
 public:
  // Opens or creates the database file and its schema; throws std::runtime_error on failure.
  explicit Tables(const std::string& path);
  ~Tables();
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // Cuts the log's file back to 64 MB after the log starts over; for every writing connection.
  static constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit=67108864";

  const std::string& path() const { return path_; }
  // The database's file, which other connections open; empty for a database in memory.
  const std::string& file() const { return file_; }

  // The journal's side: the last batch the tables hold, commits synced to the disk from now on
  // (the journal forgets what they hold), and one transaction for a run of batches that ends
  // with batch seq, rolled back whole when any part fails.
  std::uint64_t AppliedSeq() ZV_EXCLUDES(mutex_);
  void SyncCommits() ZV_EXCLUDES(mutex_);
  void ApplyJournaled(const WriteBatch& batch, std::uint64_t seq) ZV_EXCLUDES(mutex_);
  // A batch written and committed at once, for a database without a journal.
  void Apply(const WriteBatch& batch) ZV_EXCLUDES(mutex_);

  // For the checkpointer: checkpoints made by the commits themselves stop, and a pass may run
  // with the writer held off.
  void StopAutoCheckpoints() ZV_EXCLUDES(mutex_);
  void WhileHeld(const std::function<void()>& work) ZV_EXCLUDES(mutex_);
  // Runs a read on the writing connection, for a database in memory, which has no other.
  template <typename Read>
  auto ReadHere(Read read) ZV_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return read(db_);
  }

  std::optional<int> AddTrader(std::string_view id, const std::string& password_hash,
                               std::int64_t balance_cents, AddRefusal* refusal) ZV_EXCLUDES(mutex_);
  // All of them in one transaction, numbered in their order, or none: then refusal says why and
  // failed (when given) which of them.
  std::optional<std::vector<int>> AddTraders(const std::vector<NewTrader>& traders,
                                             AddRefusal* refusal, std::size_t* failed)
      ZV_EXCLUDES(mutex_);
  // A change to a trader's log-on, committed at once; false: no such trader.
  bool UpdateTrader(const TraderChange& change) ZV_EXCLUDES(mutex_);

  std::vector<Trader> LoadTraders() ZV_EXCLUDES(mutex_);
  std::vector<StoredOrder> LoadOpenOrders() ZV_EXCLUDES(mutex_);
  std::vector<StoredExecution> LoadExecutions(int trader) ZV_EXCLUDES(mutex_);
  std::vector<CashMovement> LoadMovements(int trader) ZV_EXCLUDES(mutex_);
  void ScanExecutionsSince(std::int64_t time_ms,
                           const std::function<void(const StoredExecution&)>& each)
      ZV_EXCLUDES(mutex_);
  std::optional<TraderHistory> LoadHistory(int trader, std::int64_t day_ms, bool with_executions,
                                           const ExecutionSlices& slices = {}) ZV_EXCLUDES(mutex_);
  std::array<std::int64_t, kPositions> ClosingPrices(std::int64_t day_ms) ZV_EXCLUDES(mutex_);
  // The results kept for a lesson, or nothing when none were.
  std::optional<SavedResults> LoadSaved(int lesson) ZV_EXCLUDES(mutex_);
  // Every execution stamped from from_ms to to_ms, oldest first, read in slices that are each a
  // read of their own (as a day's are for statements).
  void ScanExecutions(std::int64_t from_ms, std::int64_t to_ms,
                      const std::function<void(const StoredExecution&)>& each) ZV_EXCLUDES(mutex_);
  std::uint64_t NextOrderId() ZV_EXCLUDES(mutex_);
  std::uint64_t ReservedOrderIds() ZV_EXCLUDES(mutex_);

  // Single writes for setting up and tests; each joins the open transaction.
  void SaveCash(int trader, std::int64_t cash_cents) ZV_EXCLUDES(mutex_);
  void SavePosition(int trader, std::size_t instrument, const Position& position)
      ZV_EXCLUDES(mutex_);
  void InsertOrder(const StoredOrder& order) ZV_EXCLUDES(mutex_);
  void UpdateOrder(std::uint64_t id, std::int32_t remaining) ZV_EXCLUDES(mutex_);
  void DeleteOrder(std::uint64_t id) ZV_EXCLUDES(mutex_);
  void InsertExecution(const StoredExecution& execution) ZV_EXCLUDES(mutex_);
  // Commits what was written since the last commit; a no-op when nothing was.
  void Commit() ZV_EXCLUDES(mutex_);

 private:
  sqlite3_stmt* Prepare(const char* sql) ZV_REQUIRES(mutex_);
  void Exec(const char* sql) ZV_REQUIRES(mutex_);
  void Step(sqlite3_stmt* statement) ZV_REQUIRES(mutex_);
  void Begin() ZV_REQUIRES(mutex_);
  void CommitLocked() ZV_REQUIRES(mutex_);
  bool AddMissingColumns() ZV_REQUIRES(mutex_);
  void CountResults() ZV_REQUIRES(mutex_);
  void CreateResultTables() ZV_REQUIRES(mutex_);
  std::optional<int> InsertTrader(const NewTrader& trader, AddRefusal* refusal) ZV_REQUIRES(mutex_);
  void PutResults(const AccountWrite& account) ZV_REQUIRES(mutex_);
  void PutReset(const AccountsReset& reset) ZV_REQUIRES(mutex_);
  void PutSaved(const SavedResults& saved) ZV_REQUIRES(mutex_);
  void WriteLocked(const WriteBatch& batch) ZV_REQUIRES(mutex_);
  void PutCash(int trader, std::int64_t cash_cents) ZV_REQUIRES(mutex_);
  void PutPosition(int trader, std::size_t instrument, const Position& position)
      ZV_REQUIRES(mutex_);
  void PutOrder(const StoredOrder& order) ZV_REQUIRES(mutex_);
  void PutRemaining(std::uint64_t id, std::int32_t remaining) ZV_REQUIRES(mutex_);
  void PutOrderEnd(std::uint64_t id) ZV_REQUIRES(mutex_);
  void PutExecution(const StoredExecution& execution) ZV_REQUIRES(mutex_);
  void PutMovement(const CashMovement& movement) ZV_REQUIRES(mutex_);
  void PutReservation(std::uint64_t below) ZV_REQUIRES(mutex_);
  void PutTraderChange(const TraderChange& change) ZV_REQUIRES(mutex_);

  const std::string path_;
  std::string file_;
  Mutex mutex_;
  sqlite3* db_ ZV_GUARDED_BY(mutex_) = nullptr;
  bool in_transaction_ ZV_GUARDED_BY(mutex_) = false;
  sqlite3_stmt* save_trader_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* save_results_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* save_position_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* insert_order_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* update_order_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* delete_order_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* insert_execution_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* insert_movement_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* save_applied_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* save_reserved_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* set_disabled_ ZV_GUARDED_BY(mutex_) = nullptr;
  sqlite3_stmt* set_hash_ ZV_GUARDED_BY(mutex_) = nullptr;
  std::unique_ptr<DayTotalsKeeper> totals_ ZV_GUARDED_BY(mutex_);  // on db_, beside its writes
};

}  // namespace zve::accounts
