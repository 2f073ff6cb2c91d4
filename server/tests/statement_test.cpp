// Statements from the running totals the tables keep: the figures of each day of a known
// history, read from totals kept as the fills were written and from totals a database made
// before they were kept fills in when it is opened.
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

}  // namespace
}  // namespace zve::testing
