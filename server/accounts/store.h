// The accounts store: traders with Argon2id password hashes, balances, positions, open orders and
// executions in SQLite (WAL). The running server's write batches go first to a redo journal and
// reach the tables from a thread of their own; a reply that depends on a batch leaves only once
// the batch is written. Matching and records live elsewhere.
//
// Store is a thin façade over the parts, each with its own thread or lock:
//   Tables          the schema and the writing connection (tables.h), under its mutex
//   JournalApplier  the journal, appended by the writer thread, and the tables thread that
//                   applies it (journal_applier.h)
//   Checkpointer    WAL checkpoints on a thread and connection of their own (checkpointer.h)
//   Readers         the reading connection, for log-ons and the operator (readers.h)
//   passwords       where hashes are made and checked (passwords.h)
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/accounts/checkpointer.h"
#include "server/accounts/passwords.h"
#include "server/accounts/readers.h"
#include "server/accounts/tables.h"
#include "server/accounts/types.h"

namespace zve::accounts {

class JournalApplier;

class Store {
 public:
  // Opens or creates the database file; throws std::runtime_error on failure.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a trader with the next free number; empty when the ID is taken or numbers ran out,
  // and then refusal (when given) says which.
  std::optional<int> AddTrader(std::string_view id, const std::string& password_hash,
                               std::int64_t balance_cents, AddRefusal* refusal = nullptr);
  // A roster's traders, all in one transaction or none (see Tables::AddTraders).
  std::optional<std::vector<int>> AddTraders(const std::vector<NewTrader>& traders,
                                             AddRefusal* refusal = nullptr,
                                             std::size_t* failed = nullptr);
  // The stored hash and number of an ID, for log-on.
  // Credentials, LoadTrader and DisabledTraders see what the tables hold, without waiting for
  // batches still in the journal, through a connection of their own: safe from any thread. The
  // venue asks only about traders it has not written to.
  std::optional<std::pair<std::string, int>> Credentials(std::string_view id);
  std::optional<Trader> LoadTrader(int number);
  // Traders that may not log on, as stored.
  std::vector<int> DisabledTraders();
  // These, the single writes below and Commit first wait until the journal's batches are in the
  // tables, so that they see and follow every batch written before them.
  std::vector<Trader> LoadTraders();
  std::vector<StoredOrder> LoadOpenOrders();  // oldest first
  std::vector<StoredExecution> LoadExecutions(int trader);
  std::vector<CashMovement> LoadMovements(int trader);  // oldest first
  // Calls each with every execution from this time on, newest first, one at a time.
  void ScanExecutionsSince(std::int64_t time_ms,
                           const std::function<void(const StoredExecution&)>& each);
  // For statements and reports: a trader's history up to and after the day that begins at
  // day_ms (empty for no such trader), and the last trade price of each instrument up to the
  // end of that day (0 where there is none). Each reads a few rows, by the running totals that
  // the tables keep of every trader's days and every instrument's last price; the day's
  // executions, when asked for, are read in slices, each a short read of its own.
  std::optional<TraderHistory> LoadHistory(int trader, std::int64_t day_ms, bool with_executions,
                                           const ExecutionSlices& slices = {});
  std::array<std::int64_t, kPositions> ClosingPrices(std::int64_t day_ms);
  // The results kept for a lesson (SavedResults), and the executions between two times, oldest
  // first, read in slices; for the results' files.
  std::optional<SavedResults> LoadSaved(int lesson);
  void ScanExecutions(std::int64_t from_ms, std::int64_t to_ms,
                      const std::function<void(const StoredExecution&)>& each);
  std::uint64_t NextOrderId();
  // Every order number below this may have been given out (see WriteBatch::reserved_ids).
  std::uint64_t ReservedOrderIds();

  // A change to a trader's log-on committed at once, for setting up and tools that run without
  // a server; false: no such trader. The running venue sends its changes in its batches.
  bool SetDisabled(int number, bool disabled);
  bool SetPasswordHash(int number, const std::string& password_hash);

  // Single writes for setting up and tests; each joins the open transaction.
  void SaveCash(int trader, std::int64_t cash_cents);
  void SavePosition(int trader, std::size_t instrument, const Position& position);
  void InsertOrder(const StoredOrder& order);
  void UpdateOrder(std::uint64_t id, std::int32_t remaining);
  void DeleteOrder(std::uint64_t id);
  void InsertExecution(const StoredExecution& execution);

  // Commits what was written since the last commit; a no-op when nothing was.
  void Commit();

  // Applies a batch and commits it together with anything written before; with the journal in
  // front, appends it to the journal and leaves the rest to the tables thread. Safe to call
  // from one writer thread while other threads use only the readers' calls above, and Commit
  // and the loads that wait for the batch instead of interleaving with its transaction. Throws
  // when the batch could not be kept, or when applying an earlier one failed.
  void Write(WriteBatch batch);
  // Rows in the journal not yet applied to the tables: how far the tables lag behind.
  std::size_t RowsNotInTables();

  // Puts the redo journal in front of the tables, for the running server, which alone may hold
  // it: first applies and commits what a crash left in it. From then on the tables' commits
  // are synced to disk, since the journal forgets what they hold. Throws when another process
  // holds the journal or it is damaged, and DiskFull when the disk has no room for it. With
  // sync, each batch is on the disk before Write returns (see Journal). A database in memory
  // has no journal; this does nothing. Returns, for the log, what a torn end of the journal
  // held that was dropped (see Journal::Recover), or nothing. Called before other threads use
  // the store.
  std::string OpenJournal(bool sync = false);

  // Moves WAL checkpoints (and the disk flushes they make) to a thread of their own, so that a
  // commit waits for the disk only when the log must start over. For the running server; stops
  // with the store.
  void CheckpointInBackground(LogLimits limits = {});
  // One round of that thread's work at the time now, on the calling thread. For tests.
  LogRound CheckpointRound(const LogLimits& limits, std::chrono::steady_clock::time_point now =
                                                        std::chrono::steady_clock::now());

 private:
  void WaitForJournal();

  Tables tables_;
  Readers readers_{tables_};
  Checkpointer checkpointer_{tables_};
  std::unique_ptr<JournalApplier> applier_;  // set once by OpenJournal, before other threads
};

}  // namespace zve::accounts
