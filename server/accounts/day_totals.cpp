// The running totals' rows: how an execution changes them, their tables, and filling them from
// the executions of a database made before they were kept.
#include "server/accounts/day_totals.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "server/engine/order_text.h"

namespace zve::accounts {

namespace {

// WITHOUT ROWID: each row lives in its key's place, so a trader's days are read by one seek.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS trader_days (
  trader INTEGER NOT NULL, day_ms INTEGER NOT NULL, fills INTEGER NOT NULL,
  fills_cash INTEGER NOT NULL, moved0 INTEGER NOT NULL, moved1 INTEGER NOT NULL,
  moved2 INTEGER NOT NULL, moved3 INTEGER NOT NULL, realised REAL NOT NULL,
  shares0 INTEGER NOT NULL, shares1 INTEGER NOT NULL, shares2 INTEGER NOT NULL,
  shares3 INTEGER NOT NULL, average0 REAL NOT NULL, average1 REAL NOT NULL,
  average2 REAL NOT NULL, average3 REAL NOT NULL, first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL, PRIMARY KEY (trader, day_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS day_prices (
  instrument INTEGER NOT NULL, day_ms INTEGER NOT NULL, price_cents INTEGER NOT NULL,
  PRIMARY KEY (instrument, day_ms)) WITHOUT ROWID;
-- The last execution the totals hold: executions past it (stored before the totals were kept,
-- or by a server that did not keep them) are added when the database is next opened.
CREATE TABLE IF NOT EXISTS totals_through (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  seq INTEGER NOT NULL);
)sql";

// ReadRow and Write address these columns by number, so a change of order here has to be made in
// both: realised is column 8 when read, counted from 0, and parameter 9 when written, counted from
// 1.
constexpr const char* kColumns =
    "trader, day_ms, fills, fills_cash, moved0, moved1, moved2, moved3, realised, shares0, "
    "shares1, shares2, shares3, average0, average1, average2, average3, first_seq, last_seq";

std::int64_t Signed(const Fill& f) {
  return f.buy ? f.shares : -f.shares;
}

// Midnight UTC of the time's day, by dropping the part of a day past it: 86,405,000 gives
// 86,400,000.
std::int64_t DayOf(std::int64_t time_ms) {
  return time_ms - time_ms % kDayMs;
}

// A full disk is told apart, as the store's own writes do, so that the server says so.
void Check(sqlite3* db, int rc, const char* what) {
  // ROW and DONE are how a step succeeds, so one check serves exec, prepare and step alike.
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  const std::string message = std::string("day totals, ") + what + ": " + sqlite3_errmsg(db);
  // The low byte of an extended result code is its primary code, so extended codes are matched
  // too.
  if ((rc & 0xff) == SQLITE_FULL) throw DiskFull("the disk is full: " + message);
  throw std::runtime_error(message);
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), "prepare");
  return s;
}

// Finalizes its statement at the end of the scope, also when a Check in between throws. It must
// not be copied, or the same statement would be finalized twice.
struct Statement {
  sqlite3_stmt* s;
  ~Statement() { sqlite3_finalize(s); }
};

DayTotals ReadRow(sqlite3_stmt* s) {
  DayTotals t;
  t.trader = sqlite3_column_int(s, 0);
  t.day_ms = sqlite3_column_int64(s, 1);
  t.fills = sqlite3_column_int64(s, 2);
  t.fills_cash = sqlite3_column_int64(s, 3);
  // The table has four columns for each of these groups, at 4 to 7, 9 to 12 and 13 to 16, with
  // realised at 8 between them. Another position would need new columns and new offsets here and
  // in Write.
  for (int i = 0; i < static_cast<int>(kPositions); ++i) {
    t.shares_moved[i] = sqlite3_column_int64(s, 4 + i);
    t.book.shares[i] = sqlite3_column_int64(s, 9 + i);
    t.book.average[i] = sqlite3_column_double(s, 13 + i);
  }
  t.realised = sqlite3_column_double(s, 8);
  t.first_seq = static_cast<std::uint64_t>(sqlite3_column_int64(s, 17));
  t.last_seq = static_cast<std::uint64_t>(sqlite3_column_int64(s, 18));
  return t;
}

}  // namespace

namespace {

// A right-aligned number of a fixed column: spaces, digits and, with decimals, a point and up to
// that many digits; as hundredths when decimals is 2. False when it is not one.
bool ColumnNumber(std::string_view text, int decimals, std::int64_t& value) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  value = 0;
  // after_point is -1 until the point is seen and counts the digits behind it from then on. At -1
  // it is below decimals even when that is 0, so whole digits pass, while a point is refused when
  // decimals is 0.
  int digits = 0, after_point = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && decimals > 0 && after_point < 0) {
      after_point = 0;
    } else if (c >= '0' && c <= '9' && after_point < decimals) {
      value = value * 10 + (c - '0');
      ++digits;
      if (after_point >= 0) ++after_point;
    } else {
      return false;
    }
  }
  // Scales up for decimals that were not written: with two decimals "12.5" has given 125 and
  // becomes 1250, and "12" becomes 1200.
  for (int k = std::max(after_point, 0); k < decimals; ++k) value *= 10;
  return digits > 0;
}

}  // namespace

// By hand rather than with sscanf: the tables' thread parses every execution it stores.
bool ParseFill(const StoredExecution& execution, Fill& fill) {
  const std::string_view line = execution.line;
  // Keeps the fixed positions below inside the line; substr throws when it starts past the end.
  if (line.size() < 33) return false;
  // The fields are set as the line is read, so after a false return fill may be half filled and
  // must not be used.
  fill.time_ms = execution.time_ms;
  fill.buy = line.substr(0, 4) == "Buy ";
  if (!fill.buy && line.substr(0, 5) != "Sell ") return false;
  fill.instrument = -1;
  for (std::size_t i = 0; i < engine::kSymbols.size(); ++i) {
    // The symbol's place in kSymbols is the instrument number in day_prices and the index into a
    // book's arrays, so reordering the symbols would hand stored rows to other instruments.
    if (line.substr(13, 3) == engine::kSymbols[i]) fill.instrument = static_cast<int>(i);
  }
  // Shares must be above zero because CostBook::Apply divides by the position after the fill,
  // which would be zero for an empty fill on an empty position.
  return fill.instrument >= 0 && ColumnNumber(line.substr(5, 7), 0, fill.shares) &&
         fill.shares > 0 && ColumnNumber(line.substr(17, 7), 2, fill.price_cents);
}

// Closes what the fill takes off the position first, then sets the average of what is left.
// Holding 100 at 1000 and selling 150 at 1100 closes 100, realises 10,000 cents and leaves -50 at
// 1100.
double CostBook::Apply(const Fill& f) {
  std::int64_t& held = shares[f.instrument];
  double& avg = average[f.instrument];
  const std::int64_t delta = Signed(f);
  double realised = 0;
  if (held != 0 && (held > 0) != (delta > 0)) {
    const std::int64_t closed = std::min(std::llabs(held), std::llabs(delta));
    // Uses the average from before the fill, so it comes ahead of the changes below. The sign
    // turns for a short position, which gains when the price falls: -50 at 1100 bought back at
    // 1000 realises 5,000.
    realised = static_cast<double>(closed) * (static_cast<double>(f.price_cents) - avg) *
               (held > 0 ? 1 : -1);
  }
  const std::int64_t after = held + delta;
  // Opening or adding weighs the old average and the price by their shares: 100 at 1000 and 300 at
  // 1200 give 1150. A fill that only reduces the position matches none of the branches and keeps
  // the average.
  if (held == 0 || (held > 0) == (delta > 0)) {
    avg = (avg * static_cast<double>(std::llabs(held)) +
           static_cast<double>(f.price_cents * std::llabs(delta))) /
          static_cast<double>(std::llabs(after));
  } else if (after == 0) {
    avg = 0;
  } else if ((after > 0) != (held > 0)) {
    // The position changed sides, so all that is left was opened by this fill at its price.
    avg = static_cast<double>(f.price_cents);
  }
  held = after;
  return realised;
}

// The tables come first, since the statements name them, and CatchUp last, since it uses the
// statements. The executions table must exist already.
DayTotalsKeeper::DayTotalsKeeper(sqlite3* db) : db_(db) {
  Check(db_, sqlite3_exec(db_, kTables, nullptr, nullptr, nullptr), "create");
  load_ = Prepare(db_, std::string("SELECT ") + kColumns +
                           " FROM trader_days WHERE trader = ?1 ORDER BY day_ms DESC LIMIT 1");
  save_ = Prepare(db_, std::string("INSERT OR REPLACE INTO trader_days (") + kColumns +
                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                           "?14, ?15, ?16, ?17, ?18, ?19)");
  load_price_ = Prepare(db_,
                        "SELECT day_ms, price_cents FROM day_prices WHERE instrument = ?1 ORDER "
                        "BY day_ms DESC LIMIT 1");
  save_price_ = Prepare(
      db_,
      "INSERT OR REPLACE INTO day_prices (instrument, day_ms, price_cents) VALUES (?1, ?2, ?3)");
  // MAX keeps the mark from moving back.
  save_through_ = Prepare(db_,
                          "INSERT INTO totals_through (id, seq) VALUES (1, ?1) ON CONFLICT (id) "
                          "DO UPDATE SET seq = MAX(seq, ?1)");
  CatchUp();
}

DayTotalsKeeper::~DayTotalsKeeper() {
  for (sqlite3_stmt* s : {load_, save_, load_price_, save_price_, save_through_}) {
    sqlite3_finalize(s);
  }
}

// Whether executions are stored past those the totals hold.
bool DayTotalsKeeper::Behind(std::uint64_t& through) {
  // An empty table counts as 0, so a new database is not behind.
  Statement q{Prepare(db_,
                      "SELECT COALESCE((SELECT seq FROM totals_through WHERE id = 1), 0), "
                      "COALESCE((SELECT MAX(seq) FROM executions), 0)")};
  Check(db_, sqlite3_step(q.s), "read");
  through = static_cast<std::uint64_t>(sqlite3_column_int64(q.s, 0));
  return sqlite3_column_int64(q.s, 1) > sqlite3_column_int64(q.s, 0);
}

// Adds the executions past those the totals hold, in one transaction; the check is made again
// inside it, since another process may have caught up meanwhile.
void DayTotalsKeeper::CatchUp() {
  std::uint64_t through = 0;
  if (!Behind(through)) return;
  // IMMEDIATE takes the write lock at once, so what the second Behind finds stays true until the
  // commit.
  Check(db_, sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
  try {
    if (Behind(through)) {
      // In the order of seq, because average cost depends on which fill came first.
      Statement rest{Prepare(db_,
                             "SELECT seq, order_id, trader, line, time_ms FROM executions WHERE "
                             "seq > ?1 ORDER BY seq")};
      sqlite3_bind_int64(rest.s, 1, static_cast<std::int64_t>(through));
      while (sqlite3_step(rest.s) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rest.s, 3));
        Add(static_cast<std::uint64_t>(sqlite3_column_int64(rest.s, 0)),
            {static_cast<std::uint64_t>(sqlite3_column_int64(rest.s, 1)),
             sqlite3_column_int(rest.s, 2),
             text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(rest.s, 3)))
                  : "",
             sqlite3_column_int64(rest.s, 4)});
      }
      // The mark and the rows commit together, so no execution is counted twice or left out after
      // a failure.
      Flush();
    }
    Check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  Forget();
}

// The reference stays valid while other traders are added, as unordered_map does not move its
// elements; Forget ends it.
DayTotalsKeeper::TraderRow& DayTotalsKeeper::Row(int trader) {
  auto [it, added] = traders_.try_emplace(trader);
  if (!added) return it->second;
  it->second.totals.trader = trader;
  // Below any real day, so that the first fill opens a day in Add.
  it->second.totals.day_ms = -1;  // no day yet
  sqlite3_bind_int64(load_, 1, trader);
  if (sqlite3_step(load_) == SQLITE_ROW) it->second.totals = ReadRow(load_);
  sqlite3_reset(load_);
  return it->second;
}

void DayTotalsKeeper::Add(std::uint64_t seq, const StoredExecution& execution) {
  through_ = std::max(through_, seq);  // a line that is no fill is passed over once
  accounts::Fill f;
  if (!ParseFill(execution, f)) return;
  const std::int64_t day = DayOf(f.time_ms);
  TraderRow& row = Row(execution.trader);
  DayTotals& t = row.totals;
  if (day > t.day_ms) {
    // Only one day per trader is held in memory, so the finished day must be written before its
    // row is reused. The book is not cleared with the rest, since positions carry over to the new
    // day.
    if (row.dirty) Write(t);
    t.day_ms = day;
    t.fills = t.fills_cash = 0;
    t.shares_moved = {};
    t.realised = 0;
    t.first_seq = seq;
  }
  row.dirty = true;
  ++t.fills;
  // A buy of 100 at 1050 takes 105,000 off; a sale adds.
  t.fills_cash -= Signed(f) * f.price_cents;
  t.shares_moved[f.instrument] += Signed(f);
  t.realised += t.book.Apply(f);
  t.last_seq = seq;
  // The stored days are needed before the first comparison, so that a fill stamped earlier updates
  // the latest day's price instead of starting an older row.
  if (!prices_loaded_) {
    for (int i = 0; i < static_cast<int>(kPositions); ++i) {
      sqlite3_bind_int(load_price_, 1, i);
      if (sqlite3_step(load_price_) == SQLITE_ROW) {
        prices_[i] = {sqlite3_column_int64(load_price_, 0), sqlite3_column_int64(load_price_, 1)};
      }
      sqlite3_reset(load_price_);
    }
    prices_loaded_ = true;
  }
  PriceRow& price = prices_[f.instrument];
  if (day > price.day_ms) {
    if (price.dirty) WritePrice(f.instrument, price);
    price.day_ms = day;
  }
  price.price_cents = f.price_cents;
  price.dirty = true;
}

void DayTotalsKeeper::Write(const DayTotals& t) {
  sqlite3_bind_int64(save_, 1, t.trader);
  sqlite3_bind_int64(save_, 2, t.day_ms);
  sqlite3_bind_int64(save_, 3, t.fills);
  sqlite3_bind_int64(save_, 4, t.fills_cash);
  for (int i = 0; i < static_cast<int>(kPositions); ++i) {
    sqlite3_bind_int64(save_, 5 + i, t.shares_moved[i]);
    sqlite3_bind_int64(save_, 10 + i, t.book.shares[i]);
    sqlite3_bind_double(save_, 14 + i, t.book.average[i]);
  }
  sqlite3_bind_double(save_, 9, t.realised);
  sqlite3_bind_int64(save_, 18, static_cast<std::int64_t>(t.first_seq));
  sqlite3_bind_int64(save_, 19, static_cast<std::int64_t>(t.last_seq));
  const int rc = sqlite3_step(save_);
  // Reset before the check, so that a throw leaves the statement ready for its next use.
  sqlite3_reset(save_);
  Check(db_, rc, "write");
}

void DayTotalsKeeper::WritePrice(int instrument, const PriceRow& row) {
  sqlite3_bind_int(save_price_, 1, instrument);
  sqlite3_bind_int64(save_price_, 2, row.day_ms);
  sqlite3_bind_int64(save_price_, 3, row.price_cents);
  const int rc = sqlite3_step(save_price_);
  sqlite3_reset(save_price_);
  Check(db_, rc, "write a price");
}

// A flag is cleared as soon as its row is written, so if a later write throws, the caller has to
// roll back and call Forget; otherwise memory would take undone rows for stored ones.
void DayTotalsKeeper::Flush() {
  if (through_ != 0) {
    sqlite3_bind_int64(save_through_, 1, static_cast<std::int64_t>(through_));
    const int rc = sqlite3_step(save_through_);
    sqlite3_reset(save_through_);
    Check(db_, rc, "write the last execution");
    through_ = 0;
  }
  for (auto& [trader, row] : traders_) {
    if (!row.dirty) continue;
    Write(row.totals);
    row.dirty = false;
  }
  for (int i = 0; i < static_cast<int>(kPositions); ++i) {
    if (!prices_[i].dirty) continue;
    WritePrice(i, prices_[i]);
    prices_[i].dirty = false;
  }
}

void DayTotalsKeeper::Forget() {
  through_ = 0;
  traders_.clear();
  prices_ = {};
  prices_loaded_ = false;
}

// The inner query finds the trader's last day before day_ms, or day_ms itself when there is none.
// With rows for days 1, 3 and 5, asking from day 4 returns 3 and 5; the earlier row's book is the
// opening position.
std::vector<DayTotals> ReadDayTotals(sqlite3* db, int trader, std::int64_t day_ms) {
  Statement q{Prepare(db, std::string("SELECT ") + kColumns +
                              " FROM trader_days WHERE trader = ?1 AND day_ms >= (SELECT "
                              "COALESCE(MAX(day_ms), ?2) FROM trader_days WHERE trader = ?1 AND "
                              "day_ms < ?2) ORDER BY day_ms")};
  sqlite3_bind_int64(q.s, 1, trader);
  sqlite3_bind_int64(q.s, 2, day_ms);
  std::vector<DayTotals> days;
  while (sqlite3_step(q.s) == SQLITE_ROW) days.push_back(ReadRow(q.s));
  return days;
}

// An instrument that did not trade on the day gets the price of its latest earlier day.
std::array<std::int64_t, kPositions> ReadClosingPrices(sqlite3* db, std::int64_t day_ms) {
  Statement q{Prepare(db,
                      "SELECT price_cents FROM day_prices WHERE instrument = ?1 AND day_ms <= ?2 "
                      "ORDER BY day_ms DESC LIMIT 1")};
  std::array<std::int64_t, kPositions> prices{};
  for (int i = 0; i < static_cast<int>(kPositions); ++i) {
    sqlite3_bind_int(q.s, 1, i);
    sqlite3_bind_int64(q.s, 2, day_ms);
    if (sqlite3_step(q.s) == SQLITE_ROW) prices[i] = sqlite3_column_int64(q.s, 0);
    sqlite3_reset(q.s);
  }
  return prices;
}

}  // namespace zve::accounts
