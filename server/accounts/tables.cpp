// The accounts tables: schema, the writing connection, the batches it applies and the reads on
// it; every statement binds its values as parameters.
#include "server/accounts/tables.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "server/accounts/files.h"
#include "server/accounts/readers.h"
#include "server/accounts/sql.h"

namespace zve::accounts {

using sql::Bind;
using sql::Column;
using sql::Statement;

namespace {

// Every statement here can run again on a database that already has its tables, so the schema is
// executed at each opening. Columns that came later (disabled, client_id on older files, name, the
// baseline and counts) are added by AddMissingColumns, on a new database too where they are not
// listed here.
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

// The tables hold password hashes: the files are the server's user's alone, in a folder nobody
// else may write to. SQLite gives its log and shared-memory files the mode of the database file.
void ProtectFiles(const std::string& path) {
  // An empty name and :memory: give SQLite databases with no lasting file of that name, so there
  // is nothing whose folder or mode could be checked.
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  CheckPrivateFolder(path, "the database " + path);
  MakePrivateFile(path);
  // SQLite passes the database's mode on when it creates these files; ones left behind by an
  // earlier run keep the mode they had, so they are set here as well.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) MakePrivateIfPresent(path + suffix);
}

}  // namespace

// The order of the steps matters. The files are protected before SQLite opens them, and the
// statements are prepared last because SQLite resolves table and column names while preparing:
// save_results_ names baseline_cents, which exists only once AddMissingColumns has run.
Tables::Tables(const std::string& path) : path_(path) {
  ProtectFiles(path);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it must still be closed;
    // it is null only when memory ran out. The message is copied first because it belongs to the
    // connection.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  // WAL with NORMAL sync: a committed transaction survives a crash of the process.
  Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  // The limit belongs to the connection and is not stored in the file, so it is set at each
  // opening, as are synchronous and foreign_keys above.
  Exec(kLogSizeLimit);
  Exec(kSchema);
  // True when the result columns were there already, so their counts stand; false when they were
  // just added with zeros and CountResults has to fill them.
  const bool counted = AddMissingColumns();
  totals_ = std::make_unique<DayTotalsKeeper>(db_);
  if (!counted) CountResults();
  CreateResultTables();
  // The numbers of the parameters are the indexes the Put methods bind: ?1 is the row's key and
  // the rest are its new values. Changing one side means changing the other.
  save_trader_ = Prepare("UPDATE traders SET cash_cents = ?2 WHERE number = ?1");
  save_results_ = Prepare(
      "UPDATE traders SET cash_cents = ?2, baseline_cents = ?3, baseline_ms = ?4, trades = ?5, "
      "shares_traded = ?6 WHERE number = ?1");
  // The stored position is replaced, not added to: with 100 shares stored, writing 40 leaves 40. A
  // position sold out stays as a row with 0 shares.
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
  // MAX keeps the reservation from going down: with 2000 stored, writing 1000 leaves 2000, so
  // numbers already given out stay reserved. The applied number below has no such guard and takes
  // whatever it is given.
  save_reserved_ = Prepare(
      "INSERT INTO order_ids (id, reserved) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET "
      "reserved = MAX(reserved, ?1)");
  set_disabled_ = Prepare("UPDATE traders SET disabled = ?2 WHERE number = ?1");
  set_hash_ = Prepare("UPDATE traders SET password_hash = ?2 WHERE number = ?1");
  save_applied_ = Prepare(
      "INSERT INTO journal (id, applied) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET applied = "
      "?1");
  // SQLite gives the absolute path of a database file and an empty name for one in memory, which
  // is how file() tells the two apart.
  const char* file = sqlite3_db_filename(db_, "main");
  if (file) file_ = file;
}

// Writes still open are committed first, and a failure there is swallowed because a destructor
// must not throw. Commit takes the mutex itself, so the lock below can only come after it.
Tables::~Tables() {
  try {
    Commit();
  } catch (...) {
  }
  MutexLock lock(mutex_);
  // Statements are finalized before the connection is closed, because sqlite3_close refuses to
  // close one that still has statements. A null statement is harmless here. totals_ works on db_
  // as well, so it also goes before the close.
  for (sqlite3_stmt* s : {save_trader_, save_results_, save_position_, insert_order_, update_order_,
                          delete_order_, insert_execution_, insert_movement_, save_applied_,
                          save_reserved_, set_disabled_, set_hash_}) {
    sqlite3_finalize(s);
  }
  totals_.reset();
  sqlite3_close(db_);
}

sqlite3_stmt* Tables::Prepare(const char* statement) {
  return sql::Prepare(db_, statement);
}

void Tables::Exec(const char* statements) {
  sql::Exec(db_, statements, path_);
}

// Runs a prepared write once and makes it ready for the next use. The reset and the clearing come
// before the result is checked, so a failed write leaves no statement half run, and no value bound
// for one row can turn up in the next, since a reset alone keeps bindings.
void Tables::Step(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    sql::Fail(rc, "database " + path_ + ", write: " + sqlite3_errmsg(db_));
  }
}

// Each Put method calls this, so the first write opens the transaction and later ones join it
// until CommitLocked. IMMEDIATE takes the write lock at once, so waiting for another writer
// happens here and not halfway through a batch. The flag is set after BEGIN has succeeded.
void Tables::Begin() {
  if (in_transaction_) return;
  Exec("BEGIN IMMEDIATE");
  in_transaction_ = true;
}

void Tables::Commit() {
  MutexLock lock(mutex_);
  CommitLocked();
}

// For callers that already hold the mutex; Commit is the same with the lock taken. Without an open
// transaction it does nothing, so it can be called freely before and after other work.
void Tables::CommitLocked() {
  if (!in_transaction_) return;
  // The day totals gathered by PutExecution are written inside the transaction that holds their
  // executions, so both are committed together.
  totals_->Flush();
  in_transaction_ = false;
  Exec("COMMIT");
}

// Databases made before traders could be disabled lack the column; it is added with everyone
// enabled. Those made before results were kept lack theirs: false then, and the results are
// counted from the executions once the columns are there.
bool Tables::AddMissingColumns() {
  const auto missing = [this](const char* query) ZV_REQUIRES(mutex_) {
    Statement info(db_, query);
    return sqlite3_step(info.s) != SQLITE_ROW;
  };
  if (missing("SELECT 1 FROM pragma_table_info('traders') WHERE name = 'disabled'")) {
    // SQLite accepts a new NOT NULL column only with a default that is not null; the rows already
    // stored then read as that default.
    Exec("ALTER TABLE traders ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0");
  }
  if (missing("SELECT 1 FROM pragma_table_info('open_orders') WHERE name = 'client_id'")) {
    Exec("ALTER TABLE open_orders ADD COLUMN client_id TEXT NOT NULL DEFAULT ''");
  }
  if (missing("SELECT 1 FROM pragma_table_info('traders') WHERE name = 'name'")) {
    Exec("ALTER TABLE traders ADD COLUMN name TEXT NOT NULL DEFAULT ''");
  }
  // One column stands for all four of the results: they are added below in a single transaction,
  // so a database has all of them or none.
  if (!missing("SELECT 1 FROM pragma_table_info('traders') WHERE name = 'baseline_cents'")) {
    return true;
  }
  Exec(
      "BEGIN IMMEDIATE;"
      "ALTER TABLE traders ADD COLUMN baseline_cents INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE traders ADD COLUMN baseline_ms INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE traders ADD COLUMN trades INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE traders ADD COLUMN shares_traded INTEGER NOT NULL DEFAULT 0;"
      "COMMIT");
  return false;
}

// The number is stored by ApplyJournaled in the transaction of its batches. 0 means that no
// journaled batch has been applied yet.
std::uint64_t Tables::AppliedSeq() {
  MutexLock lock(mutex_);
  Statement q(db_, "SELECT applied FROM journal WHERE id = 1");
  if (sqlite3_step(q.s) != SQLITE_ROW) return 0;
  return static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
}

// With NORMAL in WAL mode a commit does not wait for the disk, so a power cut can lose the latest
// ones; FULL syncs the log at each commit. SQLite refuses to change this inside a transaction, so
// no write may be waiting for its commit when this is called.
void Tables::SyncCommits() {
  MutexLock lock(mutex_);
  Exec("PRAGMA synchronous=FULL");
}

// Zero switches off the checkpoint a commit would otherwise make once the log is long enough. From
// then on the log grows until something else checkpoints it.
void Tables::StopAutoCheckpoints() {
  MutexLock lock(mutex_);
  Exec("PRAGMA wal_autocheckpoint=0");
}

// The mutex is held while work runs, so work must not call this object's public methods that take
// it, and whatever it does holds up every write and read on this connection.
void Tables::WhileHeld(const std::function<void()>& work) {
  MutexLock lock(mutex_);
  work();
}

// The batch's rows and its number go into one transaction, so AppliedSeq tells exactly which
// batches the tables hold. When seq ends a run of several, batch carries the writes of the whole
// run.
void Tables::ApplyJournaled(const WriteBatch& batch, std::uint64_t seq) {
  MutexLock lock(mutex_);
  try {
    WriteLocked(batch);
    Bind(save_applied_, 1, static_cast<std::int64_t>(seq));
    // An empty batch opens no transaction of its own; SQLite then commits this statement by itself
    // and CommitLocked finds nothing to do.
    Step(save_applied_);
    CommitLocked();
  } catch (...) {
    if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
    totals_->Forget();
    throw;
  }
}

void Tables::Apply(const WriteBatch& batch) {
  MutexLock lock(mutex_);
  WriteLocked(batch);
  CommitLocked();
}

// The order of the lists decides the outcome. Deletions come before insertions, so a number in
// both ends up stored; updates come after insertions, so they find orders placed in the same
// batch. The reset comes before the accounts, whose values would otherwise be overwritten.
void Tables::WriteLocked(const WriteBatch& batch) {
  for (const StoredExecution& e : batch.executions) PutExecution(e);
  for (std::uint64_t id : batch.deleted_orders) PutOrderEnd(id);
  for (const StoredOrder& order : batch.inserted_orders) PutOrder(order);
  for (const auto& [id, remaining] : batch.updated_orders) PutRemaining(id, remaining);
  if (batch.reset) PutReset(*batch.reset);
  for (const AccountWrite& a : batch.accounts) {
    if (a.with_results) {
      PutResults(a);
    } else {
      PutCash(a.number, a.cash_cents);
    }
    for (std::size_t i = 0; i < kPositions; ++i) {
      // Bit i stands for position i: instruments 5 (binary 101) writes positions 0 and 2 and
      // leaves 1 and 3 as stored.
      if (a.instruments & (1u << i)) PutPosition(a.number, i, a.positions[i]);
    }
  }
  for (const CashMovement& m : batch.movements) PutMovement(m);
  if (batch.reserved_ids != 0) PutReservation(batch.reserved_ids);
  for (const TraderChange& c : batch.traders) PutTraderChange(c);
  for (const SavedResults& saved : batch.saved) PutSaved(saved);
}

// Earlier writes are committed first, so that the ROLLBACK of a refused trader cannot undo them.
// BEGIN is sent directly and not through Begin, so in_transaction_ stays false: this transaction
// starts and ends within the call.
std::optional<int> Tables::AddTrader(std::string_view id, const std::string& password_hash,
                                     std::int64_t balance_cents, AddRefusal* refusal) {
  MutexLock lock(mutex_);
  CommitLocked();
  Exec("BEGIN IMMEDIATE");
  const auto number = InsertTrader({id, "", password_hash, balance_cents}, refusal);
  Exec(number ? "COMMIT" : "ROLLBACK");
  return number;
}

// Inside the caller's transaction; a refused trader leaves it as it was.
std::optional<int> Tables::InsertTrader(const NewTrader& trader, AddRefusal* refusal) {
  const std::string_view id = trader.id;
  Statement taken(db_, "SELECT 1 FROM traders WHERE id = ?1");
  Bind(taken.s, 1, id);
  // MAX over an empty table is NULL, which COALESCE turns into 0, so the first trader gets number
  // 1. After that it is the highest number plus one (41 gives 42), and gaps are not filled.
  Statement last(db_, "SELECT COALESCE(MAX(number), 0) FROM traders");
  const bool exists = sqlite3_step(taken.s) == SQLITE_ROW;
  sqlite3_step(last.s);
  const int number = sqlite3_column_int(last.s, 0) + 1;
  // With 99,999 stored the next number would be 100,000, which is over the limit. When the ID is
  // taken as well, that is the reason reported.
  if (exists || number > kMaxTraderNumber) {
    if (refusal) *refusal = exists ? AddRefusal::kIdTaken : AddRefusal::kNumbersUsed;
    return std::nullopt;
  }
  // The opening balance is the trader's baseline until the accounts are next reset.
  Statement insert(db_,
                   "INSERT INTO traders (number, id, password_hash, cash_cents, name, "
                   "baseline_cents) VALUES (?1, ?2, ?3, ?4, ?5, ?4)");
  Bind(insert.s, 1, static_cast<std::int64_t>(number));
  Bind(insert.s, 2, id);
  Bind(insert.s, 3, trader.password_hash);
  Bind(insert.s, 4, trader.balance_cents);
  Bind(insert.s, 5, trader.name);
  // A failed insert is reported through refusal and the empty result instead of an exception, and
  // the caller ends the transaction.
  if (sqlite3_step(insert.s) != SQLITE_DONE) {
    if (refusal) *refusal = AddRefusal::kNotStored;
    return std::nullopt;
  }
  return number;
}

// Writes already waiting are committed first, so the change gets a commit of its own.
bool Tables::UpdateTrader(const TraderChange& change) {
  MutexLock lock(mutex_);
  CommitLocked();
  PutTraderChange(change);
  // This counts the rows of the latest update, so it is read before CommitLocked, whose flush may
  // run statements of its own. SQLite counts a matched row even if its value stays the same:
  // disabling a trader already disabled returns true.
  const bool changed = sqlite3_changes(db_) == 1;
  CommitLocked();
  return changed;
}

// A change for a number no trader has changes nothing, as the operator's command found it.
void Tables::PutTraderChange(const TraderChange& change) {
  Begin();
  // The optional says whether to write at all and its value says what: holding false it enables
  // the trader, and empty it leaves the column alone.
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

std::vector<Trader> Tables::LoadTraders() {
  MutexLock lock(mutex_);
  std::vector<Trader> traders;
  Statement q(db_,
              (std::string("SELECT ") + kTraderColumns + " FROM traders ORDER BY number").c_str());
  while (sqlite3_step(q.s) == SQLITE_ROW) traders.push_back(TraderOf(q.s));
  // Found by number, not by a search of the list: a read that lasted traders times positions
  // (seconds at tens of thousands of traders) would hold a running server's log that long.
  std::unordered_map<int, Trader*> by_number;
  by_number.reserve(traders.size());
  // The map points into the vector, which must not grow or be reordered from here on, or the
  // pointers would dangle.
  for (Trader& t : traders) by_number.emplace(t.number, &t);
  Statement p(db_, "SELECT trader, instrument, shares, average FROM positions");
  while (sqlite3_step(p.s) == SQLITE_ROW) {
    const auto found = by_number.find(sqlite3_column_int(p.s, 0));
    const int instrument = sqlite3_column_int(p.s, 1);
    // The instrument becomes an array index below, so rows outside 0 to 3 are skipped, as are
    // positions of a trader not in the list.
    if (found == by_number.end() || instrument < 0 || instrument >= static_cast<int>(kPositions)) {
      continue;
    }
    found->second->positions[static_cast<std::size_t>(instrument)] = {
        sqlite3_column_int64(p.s, 2), sqlite3_column_double(p.s, 3)};
  }
  return traders;
}

std::vector<StoredOrder> Tables::LoadOpenOrders() {
  MutexLock lock(mutex_);
  std::vector<StoredOrder> orders;
  Statement q(db_,
              "SELECT id, trader, line, remaining, placed_ms, client_id FROM open_orders ORDER BY "
              "id");
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    // The braces fill StoredOrder by position, so the columns of the SELECT have to stay in the
    // order of the struct's fields.
    orders.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0)),
                      sqlite3_column_int(q.s, 1), Column(q.s, 2), sqlite3_column_int(q.s, 3),
                      sqlite3_column_int64(q.s, 4), Column(q.s, 5)});
  }
  return orders;
}

// With no index by trader this walks the whole executions table, holding the mutex throughout.
// Rows come in seq order, which is the order they were inserted in.
std::vector<StoredExecution> Tables::LoadExecutions(int trader) {
  MutexLock lock(mutex_);
  std::vector<StoredExecution> executions;
  Statement q(
      db_, "SELECT order_id, trader, line, time_ms FROM executions WHERE trader = ?1 ORDER BY seq");
  Bind(q.s, 1, static_cast<std::int64_t>(trader));
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    executions.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0)),
                          sqlite3_column_int(q.s, 1), Column(q.s, 2),
                          sqlite3_column_int64(q.s, 3)});
  }
  return executions;
}

std::vector<CashMovement> Tables::LoadMovements(int trader) {
  MutexLock lock(mutex_);
  return ReadMovements(db_, trader);
}

// The account, its totals and its movements in one read transaction, so that they are of one
// commit of a running server's tables; the day's executions after it, in slices that are reads
// of their own, up to the day's last execution as that transaction saw it. So no read holds the
// log for longer than a few rows or one slice, and the log's restart never waits long for it.
std::optional<TraderHistory> Tables::LoadHistory(int trader, std::int64_t day_ms,
                                                 bool with_executions,
                                                 const ExecutionSlices& slices) {
  MutexLock lock(mutex_);
  // Inside an open write transaction a second BEGIN would fail and a COMMIT would end the writer's
  // work early, so the reads just join it and see its uncommitted writes.
  const bool own = !in_transaction_;
  if (own) Exec("BEGIN");
  std::optional<TraderHistory> history;
  try {
    if (auto now = ReadTrader(db_, trader)) {
      history = TraderHistory{std::move(*now), ReadDayTotals(db_, trader, day_ms), {}, {}};
      history->movements = ReadMovements(db_, trader);
    }
  } catch (...) {
    // The transaction only read, so committing just ends it. Its result is ignored so that the
    // first error is the one passed on.
    if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    throw;
  }
  if (own) Exec("COMMIT");
  if (!history || !with_executions) return history;
  // A day without totals has no entry here, so its executions are not looked for and
  // day_executions stays empty.
  const auto day = std::find_if(history->days.begin(), history->days.end(),
                                [day_ms](const DayTotals& d) { return d.day_ms == day_ms; });
  if (day != history->days.end()) {
    history->day_executions = ReadDayExecutions(db_, trader, *day, slices);
  }
  return history;
}

std::array<std::int64_t, kPositions> Tables::ClosingPrices(std::int64_t day_ms) {
  MutexLock lock(mutex_);
  return ReadClosingPrices(db_, day_ms);
}

// Walks from the newest execution back and stops at the first one older than time_ms, so it relies
// on times not falling as seq rises. With times 100, 200 and 300 and time_ms 200, each gets 300,
// then 200. It runs under the mutex and must not call back into this object.
void Tables::ScanExecutionsSince(std::int64_t time_ms,
                                 const std::function<void(const StoredExecution&)>& each) {
  MutexLock lock(mutex_);
  Statement q(db_, "SELECT order_id, trader, line, time_ms FROM executions ORDER BY seq DESC");
  while (sqlite3_step(q.s) == SQLITE_ROW && sqlite3_column_int64(q.s, 3) >= time_ms) {
    each({static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0)), sqlite3_column_int(q.s, 1),
          Column(q.s, 2), sqlite3_column_int64(q.s, 3)});
  }
}

std::uint64_t Tables::ReservedOrderIds() {
  MutexLock lock(mutex_);
  Statement q(db_, "SELECT reserved FROM order_ids WHERE id = 1");
  if (sqlite3_step(q.s) != SQLITE_ROW) return 0;
  return static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
}

// Both tables are needed, because a filled order leaves open_orders while its executions keep its
// number. With 17 the highest open and 21 the highest executed it returns 22; with both empty, 1.
// COALESCE matters because SQLite's MAX of two values is NULL when either is. Numbers reserved but
// not stored are known only to ReservedOrderIds.
std::uint64_t Tables::NextOrderId() {
  MutexLock lock(mutex_);
  Statement q(db_,
              "SELECT MAX(COALESCE((SELECT MAX(id) FROM open_orders), 0),"
              " COALESCE((SELECT MAX(order_id) FROM executions), 0)) + 1");
  sqlite3_step(q.s);
  return static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
}

// This and the single writes below leave their transaction open; nothing is durable until Commit
// or another method that commits.
void Tables::SaveCash(int trader, std::int64_t cash_cents) {
  MutexLock lock(mutex_);
  PutCash(trader, cash_cents);
}
void Tables::SavePosition(int trader, std::size_t instrument, const Position& position) {
  MutexLock lock(mutex_);
  PutPosition(trader, instrument, position);
}
void Tables::InsertOrder(const StoredOrder& order) {
  MutexLock lock(mutex_);
  PutOrder(order);
}
void Tables::UpdateOrder(std::uint64_t id, std::int32_t remaining) {
  MutexLock lock(mutex_);
  PutRemaining(id, remaining);
}
void Tables::DeleteOrder(std::uint64_t id) {
  MutexLock lock(mutex_);
  PutOrderEnd(id);
}
void Tables::InsertExecution(const StoredExecution& execution) {
  MutexLock lock(mutex_);
  PutExecution(execution);
}

// Sets the cash and leaves the baseline and counts as stored, which is what batches without
// results need. A number no trader has matches no row and raises no error.
void Tables::PutCash(int trader, std::int64_t cash_cents) {
  Begin();
  Bind(save_trader_, 1, static_cast<std::int64_t>(trader));
  Bind(save_trader_, 2, cash_cents);
  Step(save_trader_);
}

void Tables::PutPosition(int trader, std::size_t instrument, const Position& position) {
  Begin();
  Bind(save_position_, 1, static_cast<std::int64_t>(trader));
  Bind(save_position_, 2, static_cast<std::int64_t>(instrument));
  Bind(save_position_, 3, position.shares);
  Bind(save_position_, 4, position.average);
  Step(save_position_);
}

// A plain insert: a number already in the table breaks the primary key and fails in Step instead
// of replacing the stored order.
void Tables::PutOrder(const StoredOrder& order) {
  Begin();
  Bind(insert_order_, 1, static_cast<std::int64_t>(order.id));
  Bind(insert_order_, 2, static_cast<std::int64_t>(order.trader));
  Bind(insert_order_, 3, std::string_view(order.line));
  Bind(insert_order_, 4, static_cast<std::int64_t>(order.remaining));
  Bind(insert_order_, 5, order.placed_ms);
  Bind(insert_order_, 6, std::string_view(order.client_id));
  Step(insert_order_);
}

// Stores what is left, not what was filled: an order of 100 with 30 filled is written as 70. An
// order no longer in the table is passed over without an error.
void Tables::PutRemaining(std::uint64_t id, std::int32_t remaining) {
  Begin();
  Bind(update_order_, 1, static_cast<std::int64_t>(id));
  Bind(update_order_, 2, static_cast<std::int64_t>(remaining));
  Step(update_order_);
}

void Tables::PutOrderEnd(std::uint64_t id) {
  Begin();
  Bind(delete_order_, 1, static_cast<std::int64_t>(id));
  Step(delete_order_);
}

void Tables::PutReservation(std::uint64_t below) {
  Begin();
  Bind(save_reserved_, 1, static_cast<std::int64_t>(below));
  Step(save_reserved_);
}

// Only records the movement; the trader's cash changes through the account writes of the batch.
void Tables::PutMovement(const CashMovement& movement) {
  Begin();
  Bind(insert_movement_, 1, static_cast<std::int64_t>(movement.trader));
  Bind(insert_movement_, 2, movement.cents);
  Bind(insert_movement_, 3, movement.time_ms);
  Step(insert_movement_);
}

void Tables::PutExecution(const StoredExecution& execution) {
  Begin();
  Bind(insert_execution_, 1, static_cast<std::int64_t>(execution.order_id));
  Bind(insert_execution_, 2, static_cast<std::int64_t>(execution.trader));
  Bind(insert_execution_, 3, std::string_view(execution.line));
  Bind(insert_execution_, 4, execution.time_ms);
  Step(insert_execution_);
  // seq is the table's rowid, so SQLite's last inserted rowid is this execution's number; it has
  // to be read before any other insert on the connection. Add comes after Step so that a failed
  // insert is not counted, and the totals reach the tables when CommitLocked flushes them.
  totals_->Add(static_cast<std::uint64_t>(sqlite3_last_insert_rowid(db_)), execution);
}

}  // namespace zve::accounts
