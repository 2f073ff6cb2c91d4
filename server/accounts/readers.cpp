// The reading connection and the queries of single traders that it and the tables run.
#include "server/accounts/readers.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "server/accounts/sql.h"
#include "server/accounts/tables.h"

namespace zve::accounts {

using sql::Bind;
using sql::Column;
using sql::Statement;

// Opens a second, read-only SQLite connection on the tables' file and runs queries about traders
// on it, one thread at a time. The member calls hand a lambda to Reading, which picks the
// connection: this one under mutex_, or the tables' own through ReadHere when the file name is
// empty. The free functions take no lock, so the caller must hold the connection until they
// return. Their results are copies, so nothing points into SQLite after that.
Readers::Readers(Tables& tables) : tables_(tables) {
  if (tables.file().empty()) return;
  MutexLock lock(mutex_);
  if (sqlite3_open_v2(tables.file().c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and must be closed; it
    // is null only when SQLite could not allocate one. The message is copied first because closing
    // frees it.
    const std::string message = reader_ ? sqlite3_errmsg(reader_) : "out of memory";
    sqlite3_close(reader_);
    throw std::runtime_error("cannot open database " + tables.path() + " for reading: " + message);
  }
  sqlite3_busy_timeout(reader_, 5000);
  own_connection_ = true;
}

// For a database in memory reader_ is still null, and closing null does nothing.
Readers::~Readers() {
  MutexLock lock(mutex_);
  sqlite3_close(reader_);
}

template <typename Read>
auto Readers::Reading(Read read) {
  if (!own_connection_) return tables_.ReadHere(read);
  MutexLock lock(mutex_);
  return read(reader_);
}

std::optional<std::pair<std::string, int>> Readers::Credentials(std::string_view id) {
  return Reading([id](sqlite3* db) { return ReadCredentials(db, id); });
}

std::optional<Trader> Readers::LoadTrader(int number) {
  return Reading([number](sqlite3* db) { return ReadTrader(db, number); });
}

std::vector<int> Readers::DisabledTraders() {
  return Reading([](sqlite3* db) { return ReadDisabledTraders(db); });
}

std::optional<std::pair<std::string, int>> ReadCredentials(sqlite3* db, std::string_view id) {
  Statement q(db, "SELECT password_hash, number FROM traders WHERE id = ?1");
  Bind(q.s, 1, id);
  if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
  return std::make_pair(Column(q.s, 0), sqlite3_column_int(q.s, 1));
}

// The indexes follow kTraderColumns, from 0 for number to 7 for shares_traded, so a change to that
// list must be made here too.
Trader TraderOf(sqlite3_stmt* row) {
  Trader t;
  t.number = sqlite3_column_int(row, 0);
  t.id = Column(row, 1);
  t.cash_cents = sqlite3_column_int64(row, 2);
  t.name = Column(row, 3);
  t.results = {sqlite3_column_int64(row, 4), sqlite3_column_int64(row, 5),
               sqlite3_column_int64(row, 6), sqlite3_column_int64(row, 7)};
  return t;
}

std::optional<Trader> ReadTrader(sqlite3* db, int number) {
  Statement q(
      db, (std::string("SELECT ") + kTraderColumns + " FROM traders WHERE number = ?1").c_str());
  Bind(q.s, 1, static_cast<std::int64_t>(number));
  if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
  Trader t = TraderOf(q.s);
  // The first statement still stands on its row, which keeps its read transaction open, so the
  // positions come from the same snapshot as the cash.
  Statement p(db, "SELECT instrument, shares, average FROM positions WHERE trader = ?1");
  Bind(p.s, 1, static_cast<std::int64_t>(number));
  while (sqlite3_step(p.s) == SQLITE_ROW) {
    const int instrument = sqlite3_column_int(p.s, 0);
    // The number indexes a fixed array, so a row outside 0 to kPositions - 1 is skipped rather
    // than written past its end.
    if (instrument < 0 || instrument >= static_cast<int>(kPositions)) continue;
    t.positions[static_cast<std::size_t>(instrument)] = {sqlite3_column_int64(p.s, 1),
                                                         sqlite3_column_double(p.s, 2)};
  }
  return t;
}

std::vector<int> ReadDisabledTraders(sqlite3* db) {
  Statement q(db, "SELECT number FROM traders WHERE disabled != 0");
  std::vector<int> numbers;
  while (sqlite3_step(q.s) == SQLITE_ROW) numbers.push_back(sqlite3_column_int(q.s, 0));
  return numbers;
}

std::vector<CashMovement> ReadMovements(sqlite3* db, int trader) {
  Statement q(db, "SELECT cents, time_ms FROM cash_movements WHERE trader = ?1 ORDER BY seq");
  Bind(q.s, 1, static_cast<std::int64_t>(trader));
  std::vector<CashMovement> movements;
  while (sqlite3_step(q.s) == SQLITE_ROW) {
    movements.push_back({trader, sqlite3_column_int64(q.s, 0), sqlite3_column_int64(q.s, 1)});
  }
  return movements;
}

// Outside a transaction each slice's statement is a read transaction of its own, which ends when
// the statement has run to its end.
std::vector<StoredExecution> ReadDayExecutions(sqlite3* db, int trader, const DayTotals& day,
                                               const ExecutionSlices& slices) {
  Statement e(db,
              "SELECT order_id, line, time_ms FROM executions WHERE seq BETWEEN ?1 AND ?2 AND "
              "trader = ?3 ORDER BY seq");
  // With 0 rows low would never advance and the loop would not end.
  const std::uint64_t rows = std::max<std::uint64_t>(slices.rows, 1);
  std::vector<StoredExecution> executions;
  // Both ends are inclusive: sequence numbers 1 to 60,000 with 25,000 rows give 1-25,000,
  // 25,001-50,000 and 50,001-60,000. A first number above the last reads nothing.
  for (std::uint64_t low = day.first_seq; low <= day.last_seq; low += rows) {
    if (low != day.first_seq && slices.between) slices.between();
    const std::uint64_t high = std::min(day.last_seq, low + (rows - 1));
    Bind(e.s, 1, static_cast<std::int64_t>(low));
    Bind(e.s, 2, static_cast<std::int64_t>(high));
    Bind(e.s, 3, static_cast<std::int64_t>(trader));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(e.s)) == SQLITE_ROW) {
      executions.push_back({static_cast<std::uint64_t>(sqlite3_column_int64(e.s, 0)), trader,
                            Column(e.s, 1), sqlite3_column_int64(e.s, 2)});
    }
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    sqlite3_reset(e.s);
    // The loop also stops on an error, and without this check a partly read day would pass for a
    // whole one.
    if (rc != SQLITE_DONE) {
      throw std::runtime_error(std::string("reading executions: ") + sqlite3_errmsg(db));
    }
    // Leaving here keeps low from wrapping past the largest number when last_seq is near it.
    if (high == day.last_seq) break;
  }
  return executions;
}

}  // namespace zve::accounts
