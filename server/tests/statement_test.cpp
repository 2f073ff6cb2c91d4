// Statements from the running totals the tables keep: the figures of each day of a known
// history, read from totals kept as the fills were written and from totals a database made
// before they were kept fills in when it is opened; and a day's executions read in slices, each
// a read of its own, while another connection writes and starts the log over between them.
#include <sqlite3.h>

#include "server/ops/statement.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr std::int64_t kDay19 = kNoon - 12 * 3'600'000 - 2 * ops::kDayMs;  // 2026-12-19 00:00

std::string Line(const char* side, int shares, const char* symbol, const char* price) {
  char line[64];
  std::snprintf(line, sizeof line, "%-4s %7d %s %7s 12:00:00 000001", side, shares, symbol, price);
  return line;
}

// trader01 buys 10 ZVN at 20.00 on the 20th; sells 4 at 21.00 and buys 2 ZVH at 10.00 on the
// 21st; sells 6 ZVN at 19.00 on the 22nd, when trader02 buys 1 ZVH at 11.00. Its cash now is
// 10000 - 200 + 84 - 20 + 114.
void StoreHistory(accounts::Store& store, std::size_t fill_count = 5) {
  AddTraders(store, 2, 10'000'00);
  const struct {
    int trader, day;
    const char *side, *symbol, *price;
    int shares;
  } fills[] = {
      {1, 1, "Buy", "ZVN", "20.00", 10}, {1, 2, "Sell", "ZVN", "21.00", 4},
      {1, 2, "Buy", "ZVH", "10.00", 2},  {1, 3, "Sell", "ZVN", "19.00", 6},
      {2, 3, "Buy", "ZVH", "11.00", 1},
  };
  std::uint64_t order = 1'000'000;
  for (const auto& f : fills) {
    if (order - 1'000'000 == fill_count) break;
    store.InsertExecution({++order, f.trader, Line(f.side, f.shares, f.symbol, f.price),
                           kDay19 + f.day * ops::kDayMs + 3'600'000});
  }
  store.SaveCash(1, 9'978'00);
  store.SavePosition(1, 1, {2, 10.0});
  store.Commit();
}

struct DayCase {
  int day;  // after the 19th
  std::int64_t opening, fills, closing, realised, unrealised, fill_count;
  std::array<std::int64_t, 4> opening_shares, closing_shares;
};

const DayCase kDays[] = {
    {0, 10'000'00, 0, 10'000'00, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {1, 10'000'00, -200'00, 9'800'00, 0, 0, 1, {0, 0, 0, 0}, {0, 0, 10, 0}},
    {2, 9'800'00, 64'00, 9'864'00, 4'00, 6'00, 2, {0, 0, 10, 0}, {0, 2, 6, 0}},
    {3, 9'864'00, 114'00, 9'978'00, -6'00, 2'00, 1, {0, 2, 6, 0}, {0, 2, 0, 0}},
    {4, 9'978'00, 0, 9'978'00, 0, 2'00, 0, {0, 2, 0, 0}, {0, 2, 0, 0}},
};

void CheckDays(accounts::Store& store, const char* how) {
  for (const DayCase& c : kDays) {
    const std::int64_t day_ms = kDay19 + c.day * ops::kDayMs;
    const auto history = store.LoadHistory(1, day_ms, true);
    ASSERT_TRUE(history) << how;
    const ops::Statement s = ops::BuildStatement(*history, day_ms, store.ClosingPrices(day_ms));
    const std::string row = std::string(how) + ", day " + std::to_string(19 + c.day);
    EXPECT_EQ(s.opening_cash, c.opening) << row;
    EXPECT_EQ(s.fills_cash, c.fills) << row;
    EXPECT_EQ(s.closing_cash, c.closing) << row;
    EXPECT_EQ(s.realised, c.realised) << row;
    EXPECT_EQ(s.unrealised, c.unrealised) << row;
    EXPECT_EQ(s.fill_count, c.fill_count) << row;
    EXPECT_EQ(static_cast<std::int64_t>(s.fills.size()), c.fill_count) << row;
    EXPECT_EQ(s.opening_shares, c.opening_shares) << row;
    EXPECT_EQ(s.closing_shares, c.closing_shares) << row;
  }
  EXPECT_FALSE(store.LoadHistory(99, kDay19, true)) << how;
}

void Sql(const std::string& db, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(raw);
}

TEST(Statements, EachDayOfAKnownHistoryAddsUp) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    StoreHistory(store);
    CheckDays(store, "kept as written");
  }
  // As a database from before the totals were kept: the tables are made and filled on opening.
  Sql(db, "DROP TABLE trader_days; DROP TABLE day_prices; DROP TABLE totals_through");
  {
    accounts::Store store(db);
    CheckDays(store, "filled in on opening");
  }
}

// The last two fills as a server that kept no totals writes them: they are added on opening,
// after the three the totals hold, and counted once however often the database is opened.
TEST(Statements, ExecutionsPastTheTotalsAreAddedOnOpening) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    StoreHistory(store, 3);
  }
  const std::int64_t day3 = kDay19 + 3 * ops::kDayMs + 3'600'000;
  Sql(db, "INSERT INTO executions (order_id, trader, line, time_ms) VALUES (1000004, 1, '" +
              Line("Sell", 6, "ZVN", "19.00") + "', " + std::to_string(day3) + "), (1000005, 2, '" +
              Line("Buy", 1, "ZVH", "11.00") + "', " + std::to_string(day3) + ")");
  for (const char* how : {"caught up on opening", "opened again"}) {
    accounts::Store store(db);
    CheckDays(store, how);
  }
}

// A day on which trader01's fills lie among trader02's, as a busy day's do.
constexpr int kBusyFills = 40;

void StoreBusyDay(const std::string& db) {
  accounts::Store store(db);
  AddTraders(store, 2, 10'000'00);
  for (int i = 0; i < kBusyFills; ++i) {
    const int trader = i % 3 == 0 ? 1 : 2;
    store.InsertExecution({2'000'000u + static_cast<std::uint64_t>(i), trader,
                           Line(i % 2 ? "Sell" : "Buy", 1 + i, "ZVC", "20.00"), kNoon + i * 1'000});
  }
  store.Commit();
}

std::int64_t ExecutionRange(const accounts::TraderHistory& history, std::int64_t day_ms) {
  for (const accounts::DayTotals& d : history.days) {
    if (d.day_ms == day_ms) return static_cast<std::int64_t>(d.last_seq - d.first_seq + 1);
  }
  return 0;
}

// Between two slices another connection adds a fill of the same trader and day and commits, and
// a checkpoint that gives up at once unless no reader holds a snapshot makes the log start over:
// so no slice's read outlives it. The sliced statement is the one a single read gave before the
// new fills, which lie past the day's last execution as the first read saw it.
TEST(Statements, ADayReadInSlicesIsTheDayOfOneReadWhileWritesGoOn) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  StoreBusyDay(db);
  accounts::Store reader(db);
  accounts::Store writer(db);
  sqlite3* checkpointer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &checkpointer), SQLITE_OK);
  // A connection learns that the file is in WAL mode only once it has read from it.
  ASSERT_EQ(
      sqlite3_exec(checkpointer, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
      SQLITE_OK);
  const std::int64_t day_ms = kNoon - kNoon % ops::kDayMs;
  const auto whole = [&] { return reader.LoadHistory(1, day_ms, true, {1u << 30, {}}); };
  ASSERT_GT(ExecutionRange(*whole(), day_ms), 30);
  std::uint64_t order = 3'000'000;
  // Slices of a fixed size, or of the day's range of sequence numbers (which grows with each
  // case's writes) less one, equal and more one.
  const struct {
    std::int64_t rows, past_range;
  } sizes[] = {{1, 0}, {7, 0}, {0, -1}, {0, 0}, {0, 1}};
  for (const auto& size : sizes) {
    const auto before = whole();
    const std::int64_t range = ExecutionRange(*before, day_ms);
    const std::int64_t rows = size.rows > 0 ? size.rows : range + size.past_range;
    const std::string row = "slices of " + std::to_string(rows) + " in " + std::to_string(range);
    int between = 0;
    const auto sliced = reader.LoadHistory(
        1, day_ms, true,
        {static_cast<std::uint64_t>(rows), [&] {
           ++between;
           writer.InsertExecution({++order, 1, Line("Buy", 5, "ZVH", "10.00"), kNoon + 60'000});
           writer.Commit();
           int log = -1, copied = -1;
           EXPECT_EQ(sqlite3_wal_checkpoint_v2(checkpointer, nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                               &log, &copied),
                     SQLITE_OK)
               << row << ", after slice " << between;
           EXPECT_EQ(log, 0) << row;
         }});
    ASSERT_TRUE(sliced) << row;
    EXPECT_EQ(between, (range + rows - 1) / rows - 1) << row;
    ASSERT_EQ(sliced->day_executions.size(), before->day_executions.size()) << row;
    for (std::size_t i = 0; i < sliced->day_executions.size(); ++i) {
      EXPECT_EQ(sliced->day_executions[i].order_id, before->day_executions[i].order_id) << row;
      EXPECT_EQ(sliced->day_executions[i].line, before->day_executions[i].line) << row;
    }
    const auto prices = reader.ClosingPrices(day_ms);
    const ops::Statement a = ops::BuildStatement(*before, day_ms, prices);
    const ops::Statement b = ops::BuildStatement(*sliced, day_ms, prices);
    EXPECT_EQ(b.fill_count, a.fill_count) << row;
    EXPECT_EQ(b.fills.size(), a.fills.size()) << row;
    EXPECT_EQ(b.opening_cash, a.opening_cash) << row;
    EXPECT_EQ(b.closing_shares, a.closing_shares) << row;
    EXPECT_EQ(b.realised, a.realised) << row;
    // The fills written between the slices are there for the next read.
    EXPECT_EQ(ops::BuildStatement(*whole(), day_ms, prices).fill_count, a.fill_count + between)
        << row;
  }
  sqlite3_close(checkpointer);
}

}  // namespace
}  // namespace zve::testing
