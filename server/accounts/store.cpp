// SQLite access of the accounts store; every statement binds its values as parameters.
#include "server/accounts/store.h"

#include "server/accounts/batch_merge.h"
#include "server/accounts/day_totals.h"
#include "server/accounts/files.h"
#include "server/accounts/journal.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace zve::accounts {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS traders (
  number INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  cash_cents INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS positions (
  trader INTEGER NOT NULL REFERENCES traders(number),
  instrument INTEGER NOT NULL,
  shares INTEGER NOT NULL,
  average REAL NOT NULL,
  PRIMARY KEY (trader, instrument));
CREATE TABLE IF NOT EXISTS open_orders (
  id INTEGER PRIMARY KEY,
  trader INTEGER NOT NULL REFERENCES traders(number),
  line TEXT NOT NULL,
  remaining INTEGER NOT NULL,
  placed_ms INTEGER NOT NULL,
  client_id TEXT NOT NULL DEFAULT '');
-- seq without AUTOINCREMENT, which would rewrite its counter's page in every commit; rows are
-- never deleted, so each new one still gets a higher seq than all before it.
CREATE TABLE IF NOT EXISTS executions (
  seq INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL,
  trader INTEGER NOT NULL REFERENCES traders(number),
  line TEXT NOT NULL,
  time_ms INTEGER NOT NULL);
-- No index by trader: each commit would rewrite an index page for every trader in it, which
-- multiplied the log's size, and the running server never looks executions up by trader.
DROP INDEX IF EXISTS executions_by_trader;
-- The operator's deposits (cents above zero) and withdrawals (below), oldest first.
CREATE TABLE IF NOT EXISTS cash_movements (
  seq INTEGER PRIMARY KEY,
  trader INTEGER NOT NULL REFERENCES traders(number),
  cents INTEGER NOT NULL,
  time_ms INTEGER NOT NULL);
-- The sequence number of the last journal batch these tables hold; one row.
CREATE TABLE IF NOT EXISTS journal (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  applied INTEGER NOT NULL);
-- Statements read a trader's movements; there are few, so the index costs the writes nothing.
CREATE INDEX IF NOT EXISTS cash_movements_by_trader ON cash_movements(trader, seq);
-- Order numbers below this may have been given out, stored or not.
CREATE TABLE IF NOT EXISTS order_ids (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  reserved INTEGER NOT NULL);
)sql";

void Bind(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void Bind(sqlite3_stmt* s, int i, std::int64_t value) {
  sqlite3_bind_int64(s, i, value);
}
void Bind(sqlite3_stmt* s, int i, double value) {
  sqlite3_bind_double(s, i, value);
}

std::string Column(sqlite3_stmt* s, int i) {
  const auto* text = sqlite3_column_text(s, i);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
              : std::string();
}

// Owns a one-off statement.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

// The checkpointer runs pass after pass while the log grows, which keeps each pass's disk flush
// small; once a pass finds nothing new it waits this long before looking again.
constexpr auto kCheckpointIdle = std::chrono::milliseconds(100);
// After the log starts over, its file is cut back to 64 MB.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit=67108864";

// Batches in the journal but not yet in the tables, in rows, before Write waits for the
// journal's thread: it bounds the memory they take when the disk falls behind.
constexpr std::size_t kMaxQueuedRows = 1u << 20;

std::size_t Rows(const WriteBatch& b) {
  return b.executions.size() + b.inserted_orders.size() + b.updated_orders.size() +
         b.deleted_orders.size() + b.accounts.size() + b.movements.size() + b.traders.size();
}

// The tables hold password hashes: the files are the server's user's alone, in a folder nobody
// else may write to. SQLite gives its log and shared-memory files the mode of the database file.
void ProtectFiles(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  CheckPrivateFolder(path, "the database " + path);
  MakePrivateFile(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) MakePrivateIfPresent(path + suffix);
}

}  // namespace

std::string HashPassword(std::string_view password) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  if (sodium_init() < 0) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Store::Store(const std::string& path) : path_(path) {
  ProtectFiles(path);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  // WAL with NORMAL sync: a committed transaction survives a crash of the process.
  Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  Exec(kLogSizeLimit);
  Exec(kSchema);
  AddMissingColumns();
  totals_ = std::make_unique<DayTotalsKeeper>(db_);
  save_trader_ = Prepare("UPDATE traders SET cash_cents = ?2 WHERE number = ?1");
  save_position_ = Prepare(
      "INSERT INTO positions (trader, instrument, shares, average) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (trader, instrument) DO UPDATE SET shares = ?3, average = ?4");
  insert_order_ = Prepare(
      "INSERT INTO open_orders (id, trader, line, remaining, placed_ms, client_id) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6)");
  update_order_ = Prepare("UPDATE open_orders SET remaining = ?2 WHERE id = ?1");
  delete_order_ = Prepare("DELETE FROM open_orders WHERE id = ?1");
  insert_execution_ =
      Prepare("INSERT INTO executions (order_id, trader, line, time_ms) VALUES (?1, ?2, ?3, ?4)");
  insert_movement_ =
      Prepare("INSERT INTO cash_movements (trader, cents, time_ms) VALUES (?1, ?2, ?3)");
  save_reserved_ = Prepare(
      "INSERT INTO order_ids (id, reserved) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET "
      "reserved = MAX(reserved, ?1)");
  set_disabled_ = Prepare("UPDATE traders SET disabled = ?2 WHERE number = ?1");
  set_hash_ = Prepare("UPDATE traders SET password_hash = ?2 WHERE number = ?1");
  save_applied_ = Prepare(
      "INSERT INTO journal (id, applied) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET applied = "
      "?1");
  // A database in memory has no file for a second connection to open; its reads use db_.
  const char* file = sqlite3_db_filename(db_, "main");
  if (!file || !*file) return;
  if (sqlite3_open_v2(file, &reader_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open database " + path +
                             " for reading: " + sqlite3_errmsg(reader_));
  }
  sqlite3_busy_timeout(reader_, 5000);
}

Store::~Store() {
  StopApplying();
  if (checkpointer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(checkpoint_mutex_);
      stopping_ = true;
    }
    checkpoint_wake_.notify_all();
    checkpointer_.join();
  }
  sqlite3_close(checkpoint_db_);
  try {
    Commit();
  } catch (...) {
  }
  for (sqlite3_stmt* s : {save_trader_, save_position_, insert_order_, update_order_, delete_order_,
                          insert_execution_, insert_movement_, save_applied_, save_reserved_,
                          set_disabled_, set_hash_}) {
    sqlite3_finalize(s);
  }
  totals_.reset();
  sqlite3_close(reader_);
  sqlite3_close(db_);
}

std::string Store::OpenJournal(bool sync) {
  if (journal_ || !reader_) return {};
  auto journal = std::make_unique<Journal>(path_, Journal::kSegmentBytes, sync);
  // The journal forgets batches once the tables hold them, so from now on a commit of the
  // tables must be on the disk when it returns. Only the journal's thread waits for that.
  Exec("PRAGMA synchronous=FULL");
  std::uint64_t applied = 0;
  {
    Statement q{Prepare("SELECT applied FROM journal WHERE id = 1")};
    if (sqlite3_step(q.s) == SQLITE_ROW)
      applied = static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
  }
  std::string dropped;
  std::vector<JournalEntry> left = journal->Recover(applied, &dropped);
  const std::uint64_t next = left.empty() ? applied + 1 : left.back().seq + 1;
  journal_ = std::move(journal);
  if (!left.empty()) Apply(left);
  journal_->Start(next);
  applier_ = std::thread([this] { ApplyLoop(); });
  return dropped;
}

// Takes all that is queued at once, so that one transaction (and one disk sync) holds as many
// batches as came in while the last one was applied.
void Store::ApplyLoop() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  for (;;) {
    queue_wake_.wait(lock, [this] { return stop_applying_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::vector<JournalEntry> entries;
    entries.swap(queue_);
    applying_ = true;
    lock.unlock();
    std::exception_ptr failure;
    std::size_t rows = 0;
    for (const JournalEntry& e : entries) rows += Rows(e.batch);
    try {
      Apply(entries);
    } catch (...) {
      failure = std::current_exception();
    }
    // Freed before the lock is taken again: a writer waiting for it would wait for all of it.
    std::vector<JournalEntry>().swap(entries);
    lock.lock();
    applying_ = false;
    queued_rows_ -= rows;
    apply_failure_ = failure;
    queue_done_.notify_all();
    // The batches stay in the journal for the next start; Write and the reads report it.
    if (failure) return;
  }
}

void Store::Apply(std::vector<JournalEntry>& entries) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      // One merged batch: an order that rested and ended while these waited, and each
      // trader's many account states, cost the tables nothing or one write.
      WriteLocked(MergeBatches(entries));
      Bind(save_applied_, 1, static_cast<std::int64_t>(entries.back().seq));
      Step(save_applied_);
      CommitLocked();
    } catch (...) {
      if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      in_transaction_ = false;
      totals_->Forget();
      throw;
    }
  }
  journal_->Forget(entries.back().seq);
}

void Store::StopApplying() {
  if (!applier_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_applying_ = true;
  }
  queue_wake_.notify_all();
  applier_.join();
}

void Store::WaitForJournal() {
  if (!journal_) return;
  std::unique_lock<std::mutex> lock(queue_mutex_);
  queue_done_.wait(lock, [this] { return apply_failure_ || (queue_.empty() && !applying_); });
  if (apply_failure_) std::rethrow_exception(apply_failure_);
}

void Store::CheckpointInBackground(LogLimits limits) {
  if (checkpointer_.joinable() || !OpenCheckpointer()) return;
  Exec("PRAGMA wal_autocheckpoint=0");
  checkpointer_ = std::thread([this, limits] { CheckpointLoop(limits); });
}

bool Store::OpenCheckpointer() {
  if (checkpoint_db_) return true;
  if (sqlite3_open_v2(path_.c_str(), &checkpoint_db_, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(checkpoint_db_);
    checkpoint_db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(checkpoint_db_, 1000);
  // A connection learns that the file is in WAL mode only once it has read from it.
  sqlite3_exec(checkpoint_db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_exec(checkpoint_db_, kLogSizeLimit, nullptr, nullptr, nullptr);
  return true;
}

// Checkpoints (syncing the log, copying its pages back) run beside the writer. But under steady
// load the writer always adds frames while a pass runs, so the log would never be wholly copied
// and would grow without end. Once it is long, CheckpointRound runs one pass with the writer held
// off, as its limits say; the writer's next commit then starts the log from the beginning.
void Store::CheckpointLoop(LogLimits limits) {
  std::unique_lock<std::mutex> lock(checkpoint_mutex_);
  int last = -1;
  while (!stopping_) {
    lock.unlock();
    const int frames = CheckpointRound(limits);
    lock.lock();
    if (frames == last) checkpoint_wake_.wait_for(lock, kCheckpointIdle);
    last = frames;
  }
}

int Store::CheckpointRound(const LogLimits& limits) {
  if (!OpenCheckpointer()) return -1;
  int frames = 0, copied = 0;
  const auto pass = [this, &frames, &copied] {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_wal_checkpoint_v2(checkpoint_db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    return std::chrono::steady_clock::now() - start;
  };
  auto took = pass();
  if (frames < limits.restart_frames) return frames;
  // A pass copies what came in during the one before; on a quiet disk they soon get quick.
  for (int i = 0; i < limits.catch_up_passes && took > limits.held_time; ++i) took = pass();
  // Holding the writer off costs about what the last pass took, mostly in disk flushes.
  if (took > limits.held_time && frames < limits.force_restart_frames) return frames;
  std::lock_guard<std::mutex> writer_held(mutex_);
  pass();
  return frames;
}

sqlite3_stmt* Store::Prepare(const char* sql) {
  return Prepare(db_, sql);
}

sqlite3_stmt* Store::Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("bad statement: ") + sqlite3_errmsg(db));
  }
  return s;
}

void Store::Exec(const char* sql) {
  char* error = nullptr;
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error); rc != SQLITE_OK) {
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    Fail(rc, "database " + path_ + ": " + message);
  }
}

// SQLite tells a full disk by its error code; the server tells its traders and stops.
void Store::Fail(int code, const std::string& message) {
  if ((code & 0xff) == SQLITE_FULL) throw DiskFull("the disk is full: " + message);
  throw std::runtime_error(message);
}

void Store::Begin() {
  if (in_transaction_) return;
  Exec("BEGIN IMMEDIATE");
  in_transaction_ = true;
}

void Store::Commit() {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  CommitLocked();
}

void Store::CommitLocked() {
  if (!in_transaction_) return;
  totals_->Flush();
  in_transaction_ = false;
  Exec("COMMIT");
}

void Store::Step(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    Fail(rc, "database " + path_ + ", write: " + sqlite3_errmsg(db_));
  }
}

std::optional<int> Store::AddTrader(std::string_view id, const std::string& password_hash,
                                    std::int64_t balance_cents, AddRefusal* refusal) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  CommitLocked();
  Exec("BEGIN IMMEDIATE");
  Statement taken{Prepare("SELECT 1 FROM traders WHERE id = ?1")};
  Bind(taken.s, 1, id);
  Statement last{Prepare("SELECT COALESCE(MAX(number), 0) FROM traders")};
  const bool exists = sqlite3_step(taken.s) == SQLITE_ROW;
  sqlite3_step(last.s);
  const int number = sqlite3_column_int(last.s, 0) + 1;
  if (exists || number > kMaxTraderNumber) {
    Exec("ROLLBACK");
    if (refusal) *refusal = exists ? AddRefusal::kIdTaken : AddRefusal::kNumbersUsed;
    return std::nullopt;
  }
  Statement insert{Prepare(
      "INSERT INTO traders (number, id, password_hash, cash_cents) VALUES (?1, ?2, ?3, ?4)")};
  Bind(insert.s, 1, static_cast<std::int64_t>(number));
  Bind(insert.s, 2, id);
  Bind(insert.s, 3, std::string_view(password_hash));
  Bind(insert.s, 4, balance_cents);
  if (sqlite3_step(insert.s) != SQLITE_DONE) {
    Exec("ROLLBACK");
    if (refusal) *refusal = AddRefusal::kNotStored;
    return std::nullopt;
  }
  Exec("COMMIT");
  return number;
}

// Databases made before traders could be disabled lack the column; it is added with everyone
// enabled.
void Store::AddMissingColumns() {
  const auto missing = [this](const char* sql) {
    Statement info{Prepare(sql)};
    return sqlite3_step(info.s) != SQLITE_ROW;
  };
  if (missing("SELECT 1 FROM pragma_table_info('traders') WHERE name = 'disabled'")) {
    Exec("ALTER TABLE traders ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0");
  }
  if (missing("SELECT 1 FROM pragma_table_info('open_orders') WHERE name = 'client_id'")) {
    Exec("ALTER TABLE open_orders ADD COLUMN client_id TEXT NOT NULL DEFAULT ''");
  }
}

// The operator's changes to a trader's log-on; each commits on its own, after the journal's
// batches, and is seen by the next log-on at once.
bool Store::SetDisabled(int number, bool disabled) {
  return UpdateTrader("UPDATE traders SET disabled = ?2 WHERE number = ?1", number,
                      std::int64_t{disabled ? 1 : 0});
}

bool Store::SetPasswordHash(int number, const std::string& password_hash) {
  return UpdateTrader("UPDATE traders SET password_hash = ?2 WHERE number = ?1", number,
                      std::string_view(password_hash));
}

template <typename Value>
bool Store::UpdateTrader(const char* sql, int number, Value value) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  CommitLocked();
  Statement update{Prepare(sql)};
  Bind(update.s, 1, static_cast<std::int64_t>(number));
  Bind(update.s, 2, value);
  if (sqlite3_step(update.s) != SQLITE_DONE) Fail(sqlite3_errcode(db_), "cannot update a trader");
  return sqlite3_changes(db_) == 1;
}

std::vector<int> Store::DisabledTraders() {
  const ReadLock reading = Reading();
  Statement q{Prepare(reading.db, "SELECT number FROM traders WHERE disabled != 0")};
  std::vector<int> numbers;
  while (sqlite3_step(q.s) == SQLITE_ROW) numbers.push_back(sqlite3_column_int(q.s, 0));
  return numbers;
}

// Log-on reads go through a connection of their own, so that the venue never waits for a
// commit or a checkpoint that holds the writer's connection. They see committed data only, which
// is all there is for a trader the venue has not loaded.
Store::ReadLock Store::Reading() {
  if (reader_) return {std::unique_lock<std::mutex>(read_mutex_), reader_};
  return {std::unique_lock<std::mutex>(mutex_), db_};
}

std::optional<std::pair<std::string, int>> Store::Credentials(std::string_view id) {
  const ReadLock reading = Reading();
  Statement q{Prepare(reading.db, "SELECT password_hash, number FROM traders WHERE id = ?1")};
  Bind(q.s, 1, id);
  if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
  return std::make_pair(Column(q.s, 0), sqlite3_column_int(q.s, 1));
}

std::optional<Trader> Store::LoadTrader(int number) {
  const ReadLock reading = Reading();
  return ReadTrader(reading.db, number);
}

std::optional<Trader> Store::ReadTrader(sqlite3* db, int number) {
  Statement q{Prepare(db, "SELECT id, cash_cents FROM traders WHERE number = ?1")};
  Bind(q.s, 1, static_cast<std::int64_t>(number));
  if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
  Trader t;
  t.number = number;
  t.id = Column(q.s, 0);
  t.cash_cents = sqlite3_column_int64(q.s, 1);
  Statement p{Prepare(db, "SELECT instrument, shares, average FROM positions WHERE trader = ?1")};
  Bind(p.s, 1, static_cast<std::int64_t>(number));
  while (sqlite3_step(p.s) == SQLITE_ROW) {
    const int instrument = sqlite3_column_int(p.s, 0);
    if (instrument < 0 || instrument >= static_cast<int>(kPositions)) continue;
    t.positions[static_cast<std::size_t>(instrument)] = {sqlite3_column_int64(p.s, 1),
                                                         sqlite3_column_double(p.s, 2)};
  }
  return t;
}

std::vector<Trader> Store::LoadTraders() {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Trader> traders;
  Statement q{Prepare("SELECT number, id, cash_cents FROM traders ORDER BY number")};
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    Trader t;
    t.number = sqlite3_column_int(q.s, 0);
    t.id = Column(q.s, 1);
    t.cash_cents = sqlite3_column_int64(q.s, 2);
    traders.push_back(std::move(t));
  }
  Statement p{Prepare("SELECT trader, instrument, shares, average FROM positions")};
  while (sqlite3_step(p.s) == SQLITE_ROW) {
    const int number = sqlite3_column_int(p.s, 0);
    const int instrument = sqlite3_column_int(p.s, 1);
    for (Trader& t : traders) {
      if (t.number != number || instrument < 0 || instrument >= static_cast<int>(kPositions)) {
        continue;
      }
      t.positions[static_cast<std::size_t>(instrument)] = {sqlite3_column_int64(p.s, 2),
                                                           sqlite3_column_double(p.s, 3)};
    }
  }
  return traders;
}

std::vector<StoredOrder> Store::LoadOpenOrders() {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StoredOrder> orders;
  Statement q{
      Prepare("SELECT id, trader, line, remaining, placed_ms, client_id FROM open_orders ORDER BY "
              "id")};
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    orders.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0)),
                      sqlite3_column_int(q.s, 1), Column(q.s, 2), sqlite3_column_int(q.s, 3),
                      sqlite3_column_int64(q.s, 4), Column(q.s, 5)});
  }
  return orders;
}

std::vector<StoredExecution> Store::LoadExecutions(int trader) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StoredExecution> executions;
  Statement q{Prepare(
      "SELECT order_id, trader, line, time_ms FROM executions WHERE trader = ?1 ORDER BY seq")};
  Bind(q.s, 1, static_cast<std::int64_t>(trader));
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    executions.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0)),
                          sqlite3_column_int(q.s, 1), Column(q.s, 2),
                          sqlite3_column_int64(q.s, 3)});
  }
  return executions;
}

// One read transaction, so that the account and its totals are of one commit of a running
// server's tables; it reads a few rows and the day's executions, so the log's restart never
// waits long for it.
std::optional<TraderHistory> Store::LoadHistory(int trader, std::int64_t day_ms,
                                                bool with_executions) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  const bool own = !in_transaction_;
  if (own) Exec("BEGIN");
  std::optional<TraderHistory> history;
  try {
    if (auto now = ReadTrader(db_, trader)) {
      history = TraderHistory{std::move(*now), ReadDayTotals(db_, trader, day_ms), {}, {}};
      Statement m{
          Prepare("SELECT cents, time_ms FROM cash_movements WHERE trader = ?1 ORDER BY seq")};
      Bind(m.s, 1, static_cast<std::int64_t>(trader));
      while (sqlite3_step(m.s) == SQLITE_ROW) {
        history->movements.push_back(
            {trader, sqlite3_column_int64(m.s, 0), sqlite3_column_int64(m.s, 1)});
      }
      const auto day = std::find_if(history->days.begin(), history->days.end(),
                                    [day_ms](const DayTotals& d) { return d.day_ms == day_ms; });
      if (with_executions && day != history->days.end()) {
        Statement e{Prepare(
            "SELECT order_id, line, time_ms FROM executions WHERE seq BETWEEN ?1 AND ?2 AND "
            "trader = ?3 ORDER BY seq")};
        Bind(e.s, 1, static_cast<std::int64_t>(day->first_seq));
        Bind(e.s, 2, static_cast<std::int64_t>(day->last_seq));
        Bind(e.s, 3, static_cast<std::int64_t>(trader));
        while (sqlite3_step(e.s) == SQLITE_ROW) {
          history->day_executions.push_back(
              {static_cast<std::uint64_t>(sqlite3_column_int64(e.s, 0)), trader, Column(e.s, 1),
               sqlite3_column_int64(e.s, 2)});
        }
      }
    }
  } catch (...) {
    if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    throw;
  }
  if (own) Exec("COMMIT");
  return history;
}

std::array<std::int64_t, kPositions> Store::ClosingPrices(std::int64_t day_ms) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadClosingPrices(db_, day_ms);
}

void Store::ScanExecutionsSince(std::int64_t time_ms,
                                const std::function<void(const StoredExecution&)>& each) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  Statement q{Prepare("SELECT order_id, trader, line, time_ms FROM executions ORDER BY seq DESC")};
  while (sqlite3_step(q.s) == SQLITE_ROW && sqlite3_column_int64(q.s, 3) >= time_ms) {
    each({static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0)), sqlite3_column_int(q.s, 1),
          Column(q.s, 2), sqlite3_column_int64(q.s, 3)});
  }
}

// Order numbers continue after the highest one that left a trace (an open order or an
// execution); a market order that traded nothing has no trace, and its number may come again.
// Order numbers are handed out in blocks whose end is committed before the first of them is
// used, so that a number given to an order that never reached the tables (placed and cancelled
// in one batch, or lost with the process) is never given again.
std::uint64_t Store::ReservedOrderIds() {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  Statement q{Prepare("SELECT reserved FROM order_ids WHERE id = 1")};
  if (sqlite3_step(q.s) != SQLITE_ROW) return 0;
  return static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
}

std::uint64_t Store::NextOrderId() {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  Statement q{
      Prepare("SELECT MAX(COALESCE((SELECT MAX(id) FROM open_orders), 0),"
              " COALESCE((SELECT MAX(order_id) FROM executions), 0)) + 1")};
  sqlite3_step(q.s);
  return static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
}

void Store::PutCash(int trader, std::int64_t cash_cents) {
  Begin();
  Bind(save_trader_, 1, static_cast<std::int64_t>(trader));
  Bind(save_trader_, 2, cash_cents);
  Step(save_trader_);
}

void Store::PutPosition(int trader, std::size_t instrument, const Position& position) {
  Begin();
  Bind(save_position_, 1, static_cast<std::int64_t>(trader));
  Bind(save_position_, 2, static_cast<std::int64_t>(instrument));
  Bind(save_position_, 3, position.shares);
  Bind(save_position_, 4, position.average);
  Step(save_position_);
}

void Store::PutOrder(const StoredOrder& order) {
  Begin();
  Bind(insert_order_, 1, static_cast<std::int64_t>(order.id));
  Bind(insert_order_, 2, static_cast<std::int64_t>(order.trader));
  Bind(insert_order_, 3, std::string_view(order.line));
  Bind(insert_order_, 4, static_cast<std::int64_t>(order.remaining));
  Bind(insert_order_, 5, order.placed_ms);
  Bind(insert_order_, 6, std::string_view(order.client_id));
  Step(insert_order_);
}

void Store::PutRemaining(std::uint64_t id, std::int32_t remaining) {
  Begin();
  Bind(update_order_, 1, static_cast<std::int64_t>(id));
  Bind(update_order_, 2, static_cast<std::int64_t>(remaining));
  Step(update_order_);
}

void Store::PutOrderEnd(std::uint64_t id) {
  Begin();
  Bind(delete_order_, 1, static_cast<std::int64_t>(id));
  Step(delete_order_);
}

template <typename Put>
void Store::Single(Put put) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  put();
}

// The single writes, for setting up and tests: each joins the open transaction once the
// journal's batches are in the tables.
void Store::SaveCash(int trader, std::int64_t cash_cents) {
  Single([&] { PutCash(trader, cash_cents); });
}
void Store::SavePosition(int trader, std::size_t instrument, const Position& position) {
  Single([&] { PutPosition(trader, instrument, position); });
}
void Store::InsertOrder(const StoredOrder& order) {
  Single([&] { PutOrder(order); });
}
void Store::UpdateOrder(std::uint64_t id, std::int32_t remaining) {
  Single([&] { PutRemaining(id, remaining); });
}
void Store::DeleteOrder(std::uint64_t id) {
  Single([&] { PutOrderEnd(id); });
}
void Store::InsertExecution(const StoredExecution& execution) {
  Single([&] { PutExecution(execution); });
}

std::size_t Store::RowsNotInTables() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queued_rows_;
}

void Store::Write(WriteBatch batch) {
  if (!journal_) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(batch);
    return CommitLocked();
  }
  if (batch.empty()) return;
  const std::size_t rows = Rows(batch);
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    queue_done_.wait(lock, [&] {
      return apply_failure_ || queued_rows_ == 0 || queued_rows_ + rows <= kMaxQueuedRows;
    });
    if (apply_failure_) std::rethrow_exception(apply_failure_);
  }
  const std::uint64_t seq = journal_->Append(batch);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    wake = queue_.empty();  // the applier waits only for an empty queue to fill
    queue_.push_back({seq, std::move(batch)});
    queued_rows_ += rows;
  }
  if (wake) queue_wake_.notify_one();
}

void Store::WriteLocked(const WriteBatch& batch) {
  for (const StoredExecution& e : batch.executions) PutExecution(e);
  for (std::uint64_t id : batch.deleted_orders) PutOrderEnd(id);
  for (const StoredOrder& order : batch.inserted_orders) PutOrder(order);
  for (const auto& [id, remaining] : batch.updated_orders) PutRemaining(id, remaining);
  for (const AccountWrite& a : batch.accounts) {
    PutCash(a.number, a.cash_cents);
    for (std::size_t i = 0; i < kPositions; ++i) {
      if (a.instruments & (1u << i)) PutPosition(a.number, i, a.positions[i]);
    }
  }
  for (const CashMovement& m : batch.movements) PutMovement(m);
  if (batch.reserved_ids != 0) PutReservation(batch.reserved_ids);
  for (const TraderChange& c : batch.traders) PutTraderChange(c);
}

// A change for a number no trader has changes nothing, as the operator's command found it.
void Store::PutTraderChange(const TraderChange& change) {
  Begin();
  if (change.disabled) {
    Bind(set_disabled_, 1, static_cast<std::int64_t>(change.number));
    Bind(set_disabled_, 2, std::int64_t{*change.disabled ? 1 : 0});
    Step(set_disabled_);
  }
  if (change.password_hash) {
    Bind(set_hash_, 1, static_cast<std::int64_t>(change.number));
    Bind(set_hash_, 2, std::string_view(*change.password_hash));
    Step(set_hash_);
  }
}

void Store::PutReservation(std::uint64_t below) {
  Begin();
  Bind(save_reserved_, 1, static_cast<std::int64_t>(below));
  Step(save_reserved_);
}

void Store::PutMovement(const CashMovement& movement) {
  Begin();
  Bind(insert_movement_, 1, static_cast<std::int64_t>(movement.trader));
  Bind(insert_movement_, 2, movement.cents);
  Bind(insert_movement_, 3, movement.time_ms);
  Step(insert_movement_);
}

std::vector<CashMovement> Store::LoadMovements(int trader) {
  WaitForJournal();
  std::lock_guard<std::mutex> lock(mutex_);
  Statement q{Prepare("SELECT cents, time_ms FROM cash_movements WHERE trader = ?1 ORDER BY seq")};
  Bind(q.s, 1, static_cast<std::int64_t>(trader));
  std::vector<CashMovement> movements;
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    movements.push_back({trader, sqlite3_column_int64(q.s, 0), sqlite3_column_int64(q.s, 1)});
  }
  return movements;
}

void Store::PutExecution(const StoredExecution& execution) {
  Begin();
  Bind(insert_execution_, 1, static_cast<std::int64_t>(execution.order_id));
  Bind(insert_execution_, 2, static_cast<std::int64_t>(execution.trader));
  Bind(insert_execution_, 3, std::string_view(execution.line));
  Bind(insert_execution_, 4, execution.time_ms);
  Step(insert_execution_);
  totals_->Add(static_cast<std::uint64_t>(sqlite3_last_insert_rowid(db_)), execution);
}

}  // namespace zve::accounts
