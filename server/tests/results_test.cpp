// Traders' results: P&L, trades and shares counted from each trader's baseline on the venue and
// across a restart, the accounts' reset and the kept snapshot as they travel in the batch (the
// journal's form, the merge, the tables), a database made before results were kept, and the
// results' files written from a fixture database.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/accounts/batch_merge.h"
#include "server/accounts/journal.h"
#include "server/ops/results.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using accounts::WriteBatch;

constexpr std::int64_t kBalance = 10'000'00;

venue::VenueConfig Quiet() {
  venue::VenueConfig config;
  config.market_makers = false;
  return config;
}

// Three traders in a database file; trader01 and trader02 logged on (connections 1 and 2) to a
// venue on it, trader03 never.
class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    AddTraders(store, 3, kBalance);
    Open();
  }
  void Open() {
    venue = std::make_unique<venue::Venue>(store, clock, transport, Quiet());
    for (venue::ConnId conn : {1, 2}) {
      venue->Connected(conn, "127.0.0.1");
      const std::string n = "0" + std::to_string(conn);
      ASSERT_TRUE(venue->Receive(conn, LogOnRecord("trader" + n, "pass" + n)));
      transport.Take(conn);
    }
  }
  void Restart() {
    venue->Persist();
    venue.reset();
    Open();
  }
  // trader01 sells to trader02.
  void Trade(int shares, const char* price) {
    ASSERT_TRUE(
        venue->Receive(1, OrderRecord(OrderLine("Sell", shares, "ZVN", "Limit", price, 1))));
    ASSERT_TRUE(venue->Receive(2, OrderRecord(OrderLine("Buy", shares, "ZVN", "Limit", price, 2))));
  }
  venue::Venue::ResultLine Line(const std::string& id) {
    for (const auto& line : venue->ResultLines()) {
      if (line.id == id) return line;
    }
    ADD_FAILURE() << "no result line for " << id;
    return {};
  }

  TempDir dir;
  accounts::Store store{dir.Path("zve.db")};
  ManualClock clock{kNoon};
  FakeTransport transport;
  std::unique_ptr<venue::Venue> venue;
};

struct Expected {
  const char* id;
  int rank;
  std::int64_t equity, pnl, trades, shares;
  bool connected;
};

// After a restart the venue's prices are its own again, so what must come back is what the
// results are counted from: each trader's baseline (equity less P&L), trades and shares.
void ExpectCounts(const std::vector<venue::Venue::ResultLine>& lines,
                  const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&e](const auto& l) { return l.id == e.id; });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->equity_cents - line->pnl_cents, e.equity - e.pnl);
    EXPECT_EQ(line->trades, e.trades);
    EXPECT_EQ(line->shares, e.shares);
  }
}

void ExpectLines(const std::vector<venue::Venue::ResultLine>& lines,
                 const std::vector<Expected>& expected, const char* when) {
  ASSERT_EQ(lines.size(), expected.size()) << when;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(std::string(when) + ", " + expected[i].id);
    EXPECT_EQ(lines[i].id, expected[i].id);
    EXPECT_EQ(lines[i].rank, expected[i].rank);
    EXPECT_EQ(lines[i].equity_cents, expected[i].equity);
    EXPECT_EQ(lines[i].pnl_cents, expected[i].pnl);
    EXPECT_EQ(lines[i].trades, expected[i].trades);
    EXPECT_EQ(lines[i].shares, expected[i].shares);
    EXPECT_EQ(lines[i].connected, expected[i].connected);
  }
}

// 100 at 18.85, then 100 at 20.00: trader02 holds 200 bought for $3,885.00, worth $4,000.00.
// A deposit is no profit. Trader03, never logged on, is listed with the rest.
TEST_F(Results, CountFromTheOpeningBalanceWithDepositsAndComeBackAfterARestart) {
  Trade(100, "18.85");
  Trade(100, "20.00");
  ASSERT_EQ(venue->MoveCash(2, 500'00), "");
  const std::vector<Expected> expected = {
      {"trader02", 1, kBalance + 115'00 + 500'00, 115'00, 2, 200, true},
      {"trader03", 2, kBalance, 0, 0, 0, false},
      {"trader01", 3, kBalance - 115'00, -115'00, 2, 200, true},
  };
  ExpectLines(venue->ResultLines(), expected, "running");
  Restart();
  ExpectCounts(venue->ResultLines(), expected);
}

TEST_F(Results, AResetCancelsOrdersSetsEveryAccountAndCountsFromThere) {
  Trade(100, "18.85");
  ASSERT_TRUE(venue->Receive(1, OrderRecord(OrderLine("Sell", 50, "ZVN", "Limit", "30.00", 1))));
  ASSERT_EQ(venue->OpenOrderCount(), 1u);
  // A trader the venue has not seen: only the tables' part of the reset reaches it.
  ASSERT_TRUE(store.AddTrader("latecome", TestHash("pass04"), 77'00));
  clock.Set(kNoon + 60'000);
  venue->ResetAccounts(5'000'00);
  EXPECT_EQ(venue->OpenOrderCount(), 0u);
  Trade(10, "20.00");
  const std::vector<Expected> expected = {
      {"trader01", 1, 5'000'00, 0, 1, 10, true},
      {"trader02", 2, 5'000'00, 0, 1, 10, true},
      {"trader03", 3, 5'000'00, 0, 0, 0, false},
  };
  ExpectLines(venue->ResultLines(), expected, "running");
  Restart();
  const auto lines = venue->ResultLines();
  ASSERT_EQ(lines.size(), 4u);
  ExpectCounts(lines, expected);
  ExpectCounts(lines, {{"latecome", 0, 5'000'00, 0, 0, 0, false}});
  for (const accounts::Trader& t : store.LoadTraders()) {
    EXPECT_EQ(t.results.baseline_ms, kNoon + 60'000) << t.id;
    EXPECT_EQ(t.positions[2].shares, t.number == 1 ? -10 : t.number == 2 ? 10 : 0) << t.id;
  }
}

TEST_F(Results, ASavedSnapshotIsKeptUnderItsLessonAndASecondSaveReplacesIt) {
  clock.Set(kNoon + 1000);
  venue->ResetAccounts(kBalance);
  Trade(100, "18.85");
  Trade(100, "20.00");
  clock.Set(kNoon + 20 * 60'000);
  venue->SaveResults(3, "Earnings surprise");
  ASSERT_TRUE(venue->results_lesson());
  EXPECT_EQ(venue->results_lesson()->name, "Earnings surprise");
  venue->Persist();
  auto saved = store.LoadSaved(3);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "Earnings surprise");
  EXPECT_EQ(saved->started_ms, kNoon + 1000);
  EXPECT_EQ(saved->saved_ms, kNoon + 20 * 60'000);
  const auto lines = venue->ResultLines();
  ASSERT_EQ(saved->rows.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(saved->rows[i].id, lines[i].id);
    EXPECT_EQ(saved->rows[i].rank, lines[i].rank);
    EXPECT_EQ(saved->rows[i].pnl_cents, lines[i].pnl_cents);
    EXPECT_EQ(saved->rows[i].shares, lines[i].shares);
  }
  venue->SaveResults(3, "Earnings surprise, again");
  venue->Persist();
  EXPECT_EQ(store.LoadSaved(3)->name, "Earnings surprise, again");
  EXPECT_EQ(store.LoadSaved(3)->rows.size(), lines.size());
  EXPECT_FALSE(store.LoadSaved(4));
}

// A batch with each of the results' pieces, and one with all and the older parts of the form.
TEST(ResultsFormat, ComeBackFromTheJournal) {
  WriteBatch counted;
  counted.accounts.push_back({1, 900, 0b0100, {}, true, {1000, kNoon, 3, 250}});
  counted.accounts.push_back({2, 800, 0, {}, true, {2000, kNoon, 0, 0}});
  WriteBatch reset;
  reset.reset = accounts::AccountsReset{5'000'00, kNoon};
  WriteBatch saved;
  saved.saved.push_back({3, "Earnings", kNoon, kNoon + 1, {{1, 2, "trader02", "Bob", 5, 6, 7, 8}}});
  WriteBatch all = counted;
  all.reset = reset.reset;
  all.saved = saved.saved;
  all.traders.push_back({1, true, std::nullopt});
  all.movements.push_back({1, 5, kNoon});
  for (const WriteBatch* b : {&counted, &reset, &saved, &all}) {
    const std::string bytes = accounts::EncodeBatch(*b);
    WriteBatch back;
    ASSERT_TRUE(accounts::DecodeBatch(bytes, back));
    EXPECT_EQ(accounts::EncodeBatch(back), bytes);
    EXPECT_EQ(back.reset.has_value(), b->reset.has_value());
    ASSERT_EQ(back.saved.size(), b->saved.size());
    ASSERT_EQ(back.accounts.size(), b->accounts.size());
    for (std::size_t i = 0; i < back.accounts.size(); ++i) {
      EXPECT_TRUE(back.accounts[i].with_results);
      EXPECT_EQ(back.accounts[i].results.baseline_cents, b->accounts[i].results.baseline_cents);
      EXPECT_EQ(back.accounts[i].results.shares, b->accounts[i].results.shares);
    }
    if (b->reset) EXPECT_EQ(back.reset->balance_cents, 5'000'00);
    if (!b->saved.empty()) {
      EXPECT_EQ(back.saved[0].name, "Earnings");
      EXPECT_EQ(back.saved[0].rows.at(0).name, "Bob");
      EXPECT_EQ(back.saved[0].rows[0].shares, 8);
    }
    // A cut at the end of an older part reads as an older batch (the entry's checksum tells
    // them apart); none reads as this one.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      EXPECT_FALSE(accounts::DecodeBatch(bytes.substr(0, n), back) &&
                   accounts::EncodeBatch(back) == bytes)
          << n;
    }
  }
  // A batch without results reads back as one whose account writes leave them alone.
  WriteBatch older;
  older.accounts.push_back({1, 900, 0, {}});
  WriteBatch back;
  ASSERT_TRUE(accounts::DecodeBatch(accounts::EncodeBatch(older), back));
  EXPECT_FALSE(back.accounts.at(0).with_results);
}

// Fills before a reset, the reset, fills after it, then a save: the merged batch leaves the
// tables as the batches one by one do.
TEST(ResultsMerge, TablesEndAsAfterEachBatchAlone) {
  WriteBatch before, reset, after;
  before.accounts.push_back({1, 900, 0b0001, {{{100, 1.5}}}, true, {1000, 0, 1, 100}});
  reset.reset = accounts::AccountsReset{500, kNoon};
  reset.accounts.push_back({1, 500, 0b1111, {}, true, {500, kNoon, 0, 0}});
  after.accounts.push_back({1, 450, 0b0010, {{{}, {5, 10.0}}}, true, {500, kNoon, 1, 5}});
  after.saved.push_back({1, "First", kNoon, kNoon + 5, {{1, 1, "trader01", "", 500, 0, 1, 5}}});
  TempDir a_dir, b_dir;
  accounts::Store one_by_one(a_dir.Path("zve.db")), merged(b_dir.Path("zve.db"));
  for (accounts::Store* s : {&one_by_one, &merged}) AddTraders(*s, 2, kBalance);
  std::vector<accounts::JournalEntry> entries;
  for (const WriteBatch* b : {&before, &reset, &after}) {
    one_by_one.Write(*b);
    entries.push_back({entries.size() + 1, *b});
  }
  merged.Write(accounts::MergeBatches(entries));
  const auto a = one_by_one.LoadTraders(), b = merged.LoadTraders();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(a[t].id);
    EXPECT_EQ(b[t].cash_cents, a[t].cash_cents);
    EXPECT_EQ(b[t].results.baseline_cents, a[t].results.baseline_cents);
    EXPECT_EQ(b[t].results.baseline_ms, a[t].results.baseline_ms);
    EXPECT_EQ(b[t].results.trades, a[t].results.trades);
    for (std::size_t i = 0; i < accounts::kPositions; ++i) {
      EXPECT_EQ(b[t].positions[i].shares, a[t].positions[i].shares) << i;
    }
  }
  EXPECT_EQ(a[1].cash_cents, 500);  // the reset reached the trader no account write named
  EXPECT_EQ(a[1].results.baseline_cents, 500);
  EXPECT_EQ(merged.LoadSaved(1)->name, "First");
}

// A database from before results were kept: each trader's baseline is its opening balance and
// deposits (its cash less what its fills brought), and its counts are all its executions.
TEST(ResultsUpgrade, AnOlderDatabaseGetsItsBaselinesFromItsExecutions) {
  TempDir dir;
  const std::string db = dir.Path("old.db");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(h,
                   "CREATE TABLE traders (number INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, "
                   "password_hash TEXT NOT NULL, cash_cents INTEGER NOT NULL);"
                   "CREATE TABLE executions (seq INTEGER PRIMARY KEY, order_id INTEGER NOT NULL, "
                   "trader INTEGER NOT NULL, line TEXT NOT NULL, time_ms INTEGER NOT NULL);"
                   // trader01 began with 1000.00, deposited 100.00, bought 100 at 2.00 and sold 40
                   // at 2.50: cash 1000 + 100 - 200 + 100 = 1000.00.
                   "INSERT INTO traders VALUES (1, 'trader01', 'x', 100000), (2, 'trader02', 'x', "
                   "5000);"
                   "INSERT INTO executions (order_id, trader, line, time_ms) VALUES "
                   "(1, 1, 'Buy      100 ZVN    2.00 12:00:00      1', 1),"
                   "(2, 1, 'Sell      40 ZVN    2.50 12:00:01      2', 2);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(h);
  accounts::Store store(db);
  const auto traders = store.LoadTraders();
  ASSERT_EQ(traders.size(), 2u);
  EXPECT_EQ(traders[0].results.baseline_cents, 110000);
  EXPECT_EQ(traders[0].results.trades, 2);
  EXPECT_EQ(traders[0].results.shares, 140);
  EXPECT_EQ(traders[1].results.baseline_cents, 5000);
  EXPECT_EQ(traders[1].results.trades, 0);
  EXPECT_EQ(traders[1].name, "");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture: a trade, a reset, a trade, lesson 1 saved, and a trade after it.
class ResultFiles : public Results {
 protected:
  void SetUp() override {
    Results::SetUp();
    clock.Set(kNoon + 1000);
    Trade(100, "18.85");
    clock.Set(kNoon + 2000);
    venue->ResetAccounts(kBalance);
    Trade(100, "20.00");
    clock.Set(kNoon + 3000);
    venue->SaveResults(1, "First");
    clock.Set(kNoon + 4000);
    Trade(10, "21.00");
    venue->Persist();
  }
  std::string out = dir.Path("out");
};

TEST_F(ResultFiles, NowFromTheDatabaseAtTheGivenPrices) {
  const std::array<std::int64_t, accounts::kPositions> prices{0, 0, 22'00, 0};
  ASSERT_EQ(ops::WriteResults(store, out, std::nullopt, prices, kNoon + 5000), "");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // trader02: 110 bought after the reset for 2000.00 + 210.00, worth 2420.00.
  EXPECT_EQ(ReadAll(out + "/leaderboard.csv"),
            "rank,id,name,equity,pnl,trades,shares\n"
            "1,trader02,,10210.00,210.00,2,110\n"
            "2,trader03,,10000.00,0.00,0,0\n"
            "3,trader01,,9790.00,-210.00,2,110\n");
  EXPECT_EQ(ReadAll(out + "/executions.csv"),
            "trader,time,symbol,side,shares,price\n"
            "trader02,2026-12-21T12:00:01.000Z,ZVN,Buy,100,18.85\n"
            "trader01,2026-12-21T12:00:01.000Z,ZVN,Sell,100,18.85\n"
            "trader02,2026-12-21T12:00:02.000Z,ZVN,Buy,100,20.00\n"
            "trader01,2026-12-21T12:00:02.000Z,ZVN,Sell,100,20.00\n"
            "trader02,2026-12-21T12:00:04.000Z,ZVN,Buy,10,21.00\n"
            "trader01,2026-12-21T12:00:04.000Z,ZVN,Sell,10,21.00\n");
  const std::string statement = ReadAll(out + "/statements/trader01.csv");
  EXPECT_EQ(statement.substr(0, statement.find('\n')),
            "date,trader,opening_cash,fills,deposits_withdrawals,closing_cash,realised,unrealised");
  EXPECT_NE(statement.find("12:00:04,Sell,10,ZVN,21.00\n"), std::string::npos) << statement;
  EXPECT_TRUE(std::filesystem::exists(out + "/statements/trader03.csv"));
}

TEST_F(ResultFiles, ALessonFromItsSnapshotWithOnlyItsExecutions) {
  ASSERT_EQ(ops::WriteResults(store, out, 1, std::nullopt, kNoon + 5000), "");
  EXPECT_EQ(ReadAll(out + "/leaderboard.csv"),
            "rank,id,name,equity,pnl,trades,shares\n"
            "1,trader01,,10000.00,0.00,1,100\n"
            "2,trader02,,10000.00,0.00,1,100\n"
            "3,trader03,,10000.00,0.00,0,0\n");
  EXPECT_EQ(ReadAll(out + "/executions.csv"),
            "trader,time,symbol,side,shares,price\n"
            "trader02,2026-12-21T12:00:02.000Z,ZVN,Buy,100,20.00\n"
            "trader01,2026-12-21T12:00:02.000Z,ZVN,Sell,100,20.00\n");
  EXPECT_EQ(ops::WriteResults(store, out, 2, std::nullopt, kNoon),
            "no results are kept for lesson 2");
}

TEST_F(ResultFiles, AFileInTheFoldersPlaceIsRefused) {
  std::ofstream(out) << "not a folder";
  EXPECT_EQ(ops::WriteResults(store, out, std::nullopt, std::nullopt, kNoon),
            out + " exists and is not a folder");
  EXPECT_EQ(ReadAll(out), "not a folder");
}

TEST(ResultFields, QuotedWhereCsvNeedsItAndTimesInUtc) {
  EXPECT_EQ(ops::CsvField("Alice Smith"), "Alice Smith");
  EXPECT_EQ(ops::CsvField("Smith, Alice"), "\"Smith, Alice\"");
  EXPECT_EQ(ops::CsvField("Al \"the Bull\""), "\"Al \"\"the Bull\"\"\"");
  EXPECT_EQ(ops::IsoTime(kNoon + 250), "2026-12-21T12:00:00.250Z");
}

}  // namespace
}  // namespace zve::testing
