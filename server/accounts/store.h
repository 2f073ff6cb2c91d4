// The accounts store: traders with Argon2id password hashes, balances, positions, open orders and
// executions in SQLite (WAL). The running server's write batches go first to a redo journal
// (journal.h) and reach the tables from a thread of their own; a reply that depends on a batch
// leaves only once the batch is written. Matching and records live elsewhere.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zve::accounts {

inline constexpr std::size_t kPositions = 4;
inline constexpr int kMaxTraderNumber = 99'999;  // fits the news line's five columns

// Why a trader was not added.
enum class AddRefusal : std::uint8_t { kIdTaken, kNumbersUsed, kNotStored };

struct Position {
  std::int64_t shares = 0;
  double average = 0;  // average price paid, in currency units
};

struct Trader {
  int number = 0;
  std::string id;
  std::int64_t cash_cents = 0;
  std::array<Position, kPositions> positions{};
};

struct StoredOrder {
  std::uint64_t id = 0;
  int trader = 0;
  std::string line;  // the order text as the trader sent it
  std::int32_t remaining = 0;
  std::int64_t placed_ms = 0;
  std::string client_id;  // a program's own name for the order; empty for the desktop's
};

struct StoredExecution {
  std::uint64_t order_id = 0;
  int trader = 0;
  std::string line;
  std::int64_t time_ms = 0;
};

// Cash put into or taken out of an account by the operator (a deposit above zero, a withdrawal
// below), kept so that a day's cash can be accounted for from its fills and these.
struct CashMovement {
  int trader = 0;
  std::int64_t cents = 0;
  std::int64_t time_ms = 0;
};

// One turn's writes of the running venue, gathered so that they can be applied and committed
// together, away from the thread that produced them.
struct AccountWrite {
  int number = 0;
  std::int64_t cash_cents = 0;
  unsigned instruments = 0;  // bit per position that changed
  std::array<Position, kPositions> positions{};
};

// The operator's change to a trader's log-on: the fields given are set, the others kept.
struct TraderChange {
  int number = 0;
  std::optional<bool> disabled;
  std::optional<std::string> password_hash;
};

struct WriteBatch {
  std::vector<StoredExecution> executions;  // in the order they happened
  std::vector<StoredOrder> inserted_orders;
  std::vector<std::pair<std::uint64_t, std::int32_t>> updated_orders;  // id, remaining
  std::vector<std::uint64_t> deleted_orders;
  std::vector<AccountWrite> accounts;
  std::vector<CashMovement> movements;  // in the order they happened
  // Order numbers are given out in blocks, each reserved in the batch of its first order, so
  // that a number is never given twice, even one whose order never reached the tables (placed
  // and cancelled in one batch) or went with a crash. 0: no new block.
  std::uint64_t reserved_ids = 0;
  std::vector<TraderChange> traders;  // in the order the operator made them
  bool empty() const {
    return executions.empty() && inserted_orders.empty() && updated_orders.empty() &&
           deleted_orders.empty() && accounts.empty() && movements.empty() && reserved_ids == 0 &&
           traders.empty();
  }
};

// A write that failed because the disk (or the user's quota) is full; the message says so.
struct DiskFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Argon2id hashing through libsodium; the hash string carries its own salt and limits.
std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

// When the checkpointer makes the log start over, in pages of the log. That takes one pass with
// the writer held off, and costs about what the pass before it took, mostly in disk flushes.
// Past restart_frames it is done when a pass took at most held_time (after up to
// catch_up_passes more tries); past force_restart_frames whatever the cost, so that the log's
// size has a bound even under a load that never pauses.
struct LogLimits {
  int restart_frames = 16'384;
  int force_restart_frames = 262'144;
  std::chrono::steady_clock::duration held_time = std::chrono::milliseconds(2);
  int catch_up_passes = 4;
};

class Journal;
struct JournalEntry;
class DayTotalsKeeper;
struct DayTotals;

// What a statement of one trader's day is made from, read in one transaction: the account as it
// stands, the running totals of its days (see ReadDayTotals), its cash movements and, when asked
// for, the executions of the day itself.
struct TraderHistory {
  Trader now;
  std::vector<DayTotals> days;
  std::vector<CashMovement> movements;
  std::vector<StoredExecution> day_executions;
};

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
  // The stored hash and number of an ID, for log-on.
  // Credentials and LoadTrader see what the tables hold, without waiting for batches still in
  // the journal: the venue asks only about traders it has not written to.
  std::optional<std::pair<std::string, int>> Credentials(std::string_view id);
  std::optional<Trader> LoadTrader(int number);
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
  // the tables keep of every trader's days and every instrument's last price.
  std::optional<TraderHistory> LoadHistory(int trader, std::int64_t day_ms, bool with_executions);
  std::array<std::int64_t, kPositions> ClosingPrices(std::int64_t day_ms);
  std::uint64_t NextOrderId();
  // Every order number below this may have been given out (see WriteBatch::reserved_ids).
  std::uint64_t ReservedOrderIds();

  // The operator's changes to a trader's log-on, committed at once; false: no such trader.
  bool SetDisabled(int number, bool disabled);
  bool SetPasswordHash(int number, const std::string& password_hash);
  // Traders that may not log on, as stored (read without waiting for the journal).
  std::vector<int> DisabledTraders();

  // Writes of the running venue; each joins the open transaction.
  void SaveCash(int trader, std::int64_t cash_cents);
  void SavePosition(int trader, std::size_t instrument, const Position& position);
  void InsertOrder(const StoredOrder& order);
  void UpdateOrder(std::uint64_t id, std::int32_t remaining);
  void DeleteOrder(std::uint64_t id);
  void InsertExecution(const StoredExecution& execution);

  // Commits what was written since the last commit; a no-op when nothing was.
  void Commit();

  // Applies a batch and commits it together with anything written before; with the journal in
  // front, appends it to the journal and leaves the rest to the journal's thread. Safe to call
  // from one writer thread while the owning thread uses only Credentials, LoadTrader(s) and
  // Commit: Credentials and LoadTrader read through a connection of their own, and the others
  // wait for the batch instead of interleaving with its transaction. Throws when the batch
  // could not be kept, or when applying an earlier one failed.
  void Write(WriteBatch batch);
  // Rows in the journal not yet applied to the tables: how far the tables lag behind.
  std::size_t RowsNotInTables();

  // Puts the redo journal in front of the tables, for the running server, which alone may hold
  // it: first applies and commits what a crash left in it. From then on the tables' commits
  // are synced to disk, since the journal forgets what they hold. Throws when another process
  // holds the journal or it is damaged, and DiskFull when the disk has no room for it. With
  // sync, each batch is on the disk before Write returns (see Journal). A database in memory
  // has no journal; this does nothing. Returns, for the log, what a torn end of the journal
  // held that was dropped (see Journal::Recover), or nothing.
  std::string OpenJournal(bool sync = false);

  // Moves WAL checkpoints (and the disk flushes they make) to a thread of their own, so that a
  // commit waits for the disk only when the log must start over. For the running server; stops
  // with the store.
  void CheckpointInBackground(LogLimits limits = {});
  // One round of that thread's work, on the calling thread; returns the log's length in pages,
  // or -1 when the checkpointer's connection could not be opened. For tests.
  int CheckpointRound(const LogLimits& limits);

 private:
  sqlite3_stmt* Prepare(const char* sql);
  sqlite3_stmt* Prepare(sqlite3* db, const char* sql);
  // The connection for reads of committed data, held for the caller.
  struct ReadLock {
    std::unique_lock<std::mutex> lock;
    sqlite3* db;
  };
  ReadLock Reading();
  void Exec(const char* sql);
  void AddMissingColumns();
  template <typename Value>
  bool UpdateTrader(const char* sql, int number, Value value);
  [[noreturn]] void Fail(int code, const std::string& message);
  std::optional<Trader> ReadTrader(sqlite3* db, int number);
  void Begin();
  void Step(sqlite3_stmt* statement);

  bool OpenCheckpointer();
  void CheckpointLoop(LogLimits limits);

  void CommitLocked();
  void WriteLocked(const WriteBatch& batch);
  template <typename Put>
  void Single(Put put);
  void PutCash(int trader, std::int64_t cash_cents);
  void PutPosition(int trader, std::size_t instrument, const Position& position);
  void PutOrder(const StoredOrder& order);
  void PutRemaining(std::uint64_t id, std::int32_t remaining);
  void PutOrderEnd(std::uint64_t id);
  void PutExecution(const StoredExecution& execution);
  void PutMovement(const CashMovement& movement);
  void PutReservation(std::uint64_t below);
  void PutTraderChange(const TraderChange& change);

  void WaitForJournal();
  void ApplyLoop();
  void Apply(std::vector<JournalEntry>& entries);
  void StopApplying();

  std::mutex mutex_;  // one thread at a time on db_ once a writer thread applies batches
  sqlite3* db_ = nullptr;
  std::mutex read_mutex_;      // one thread at a time on reader_
  sqlite3* reader_ = nullptr;  // null for a database in memory
  std::string path_;
  sqlite3* checkpoint_db_ = nullptr;  // the checkpointer's own connection
  std::thread checkpointer_;
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_wake_;
  bool stopping_ = false;
  bool in_transaction_ = false;
  sqlite3_stmt* save_trader_ = nullptr;
  sqlite3_stmt* save_position_ = nullptr;
  sqlite3_stmt* insert_order_ = nullptr;
  sqlite3_stmt* update_order_ = nullptr;
  sqlite3_stmt* delete_order_ = nullptr;
  sqlite3_stmt* insert_execution_ = nullptr;
  sqlite3_stmt* insert_movement_ = nullptr;
  sqlite3_stmt* save_applied_ = nullptr;
  sqlite3_stmt* save_reserved_ = nullptr;
  sqlite3_stmt* set_disabled_ = nullptr;
  sqlite3_stmt* set_hash_ = nullptr;

  std::unique_ptr<DayTotalsKeeper> totals_;  // on db_, beside its writes
  std::unique_ptr<Journal> journal_;
  std::thread applier_;
  std::mutex queue_mutex_;
  std::condition_variable queue_wake_;  // batches queued, or stopping
  std::condition_variable queue_done_;  // the applier took or applied batches
  std::vector<JournalEntry> queue_;     // in the journal, not yet in the tables
  std::size_t queued_rows_ = 0;
  bool applying_ = false;
  bool stop_applying_ = false;
  std::exception_ptr apply_failure_;
};

}  // namespace zve::accounts
