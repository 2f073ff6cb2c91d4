// The operator's changes to traders (disabled, enabled, a new password) as they travel in the
// venue's write batch: their form in the journal beside batches of the older form, their merge,
// the venue that never waits for the tables to make them, log-ons that see them at once, starts
// that get them from the journal alone, and the running server's commands on a trader added
// while it runs.
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "link/records.h"
#include "server/accounts/batch_merge.h"
#include "server/accounts/journal.h"
#include "server/ops/control.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using accounts::TraderChange;
using accounts::WriteBatch;

venue::VenueConfig Quiet() {
  venue::VenueConfig config;
  config.market_makers = false;
  return config;
}

// What one log-on on a fresh connection of the venue got back: "01" for the account state, or
// the text of the notice that refused it.
std::string LogOnAnswer(venue::Venue& venue, FakeTransport& transport, venue::ConnId conn,
                        const std::string& id, const std::string& password) {
  venue.Connected(conn, "127.0.0." + std::to_string(conn));
  EXPECT_TRUE(venue.Receive(conn, LogOnRecord(id, password)));
  const std::vector<std::string> records = transport.Take(conn);
  if (records.empty()) return "nothing";
  if (records.front().compare(0, 2, "01") == 0) return "01";
  return RecordText(records.front());
}

constexpr const char* kRefused = "Log-on refused: unknown ID or wrong password.";
constexpr const char* kDisabled = "Log-on refused: this account is disabled.";

TEST(TraderChangeFormat, ComeBackFromTheJournalAndLeaveOlderBatchesAsTheyWere) {
  struct Case {
    const char* name;
    WriteBatch batch;
  };
  WriteBatch reserved;
  reserved.reserved_ids = 4096;
  WriteBatch moved;
  moved.movements.push_back({1, -250, kNoon});
  Case cases[] = {{"alone", {}}, {"after a reservation", reserved}, {"after movements", moved}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string older = accounts::EncodeBatch(c.batch);
    WriteBatch back;
    ASSERT_TRUE(accounts::DecodeBatch(older, back));
    EXPECT_TRUE(back.traders.empty());
    c.batch.traders = {
        {1, true, std::nullopt}, {2, std::nullopt, TestHash("fresh02")}, {3, false, std::string()}};
    const std::string with = accounts::EncodeBatch(c.batch);
    ASSERT_TRUE(accounts::DecodeBatch(with, back));
    ASSERT_EQ(back.traders.size(), 3u);
    EXPECT_EQ(back.traders[0].disabled, std::optional<bool>(true));
    EXPECT_FALSE(back.traders[0].password_hash);
    EXPECT_FALSE(back.traders[1].disabled);
    EXPECT_EQ(back.traders[1].password_hash, TestHash("fresh02"));
    EXPECT_EQ(back.traders[2].disabled, std::optional<bool>(false));
    EXPECT_EQ(back.traders[2].password_hash, std::string());
    EXPECT_EQ(back.reserved_ids, c.batch.reserved_ids);
    EXPECT_EQ(accounts::EncodeBatch(back), with);
    for (std::size_t cut = older.size(); cut < with.size(); ++cut) {
      EXPECT_FALSE(accounts::DecodeBatch(with.substr(0, cut), back) && !back.traders.empty())
          << "cut at " << cut;
    }
    EXPECT_FALSE(accounts::DecodeBatch(with + 'x', back));
  }
}

// A batch's bytes as the journal wrote them before trader changes were kept: an account, a cash
// movement and a reservation. They read as before, and such a batch is still written the same.
TEST(TraderChangeFormat, ABatchFromBeforeReadsAndIsWrittenAsBefore) {
  const std::string before(
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00"
      "\x03\x00\x00\x00\x39\x30\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00"
      "\x03\x00\x00\x00\x06\xff\xff\xff\xff\xff\xff\xff\x07\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00",
      72);
  WriteBatch back;
  ASSERT_TRUE(accounts::DecodeBatch(before, back));
  ASSERT_EQ(back.accounts.size(), 1u);
  EXPECT_EQ(back.accounts[0].number, 3);
  EXPECT_EQ(back.accounts[0].cash_cents, 12345);
  ASSERT_EQ(back.movements.size(), 1u);
  EXPECT_EQ(back.movements[0].cents, -250);
  EXPECT_EQ(back.reserved_ids, 4096u);
  EXPECT_TRUE(back.traders.empty());
  EXPECT_EQ(accounts::EncodeBatch(back), before);
}

TEST(TraderChangeMerge, EachFieldTakesItsLatestValue) {
  std::vector<accounts::JournalEntry> entries(3);
  entries[0].batch.traders = {{7, true, std::nullopt}, {8, std::nullopt, std::string("old")}};
  entries[1].batch.traders = {{7, std::nullopt, std::string("new7")}};
  entries[2].batch.traders = {{7, false, std::nullopt}, {8, std::nullopt, std::string("new8")}};
  const WriteBatch merged = accounts::MergeBatches(entries);
  ASSERT_EQ(merged.traders.size(), 2u);
  EXPECT_EQ(merged.traders[0].number, 7);
  EXPECT_EQ(merged.traders[0].disabled, std::optional<bool>(false));
  EXPECT_EQ(merged.traders[0].password_hash, std::string("new7"));
  EXPECT_EQ(merged.traders[1].number, 8);
  EXPECT_FALSE(merged.traders[1].disabled);
  EXPECT_EQ(merged.traders[1].password_hash, std::string("new8"));
}

// Holds the database's write lock from a connection of its own, so that the tables thread
// cannot begin its transaction: the tables stand still until Release.
class HeldTables {
 public:
  explicit HeldTables(const std::string& db) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~HeldTables() { Release(); }
  void Release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// With the tables thread held behind a queued batch, disabling, enabling and resetting a password
// return at once (the tables never took the batch meanwhile), and log-ons see every change.
TEST(TraderChangesOnTheVenue, NeverWaitForTheTablesAndAreSeenByTheNextLogOn) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 3, 10'000'00);
  }
  accounts::Store store(db);
  store.OpenJournal();
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::Venue venue(store, clock, transport, Quiet());
  HeldTables held(db);
  ASSERT_EQ(venue.MoveCash(3, 100), "");
  store.Write(venue.TakeWrites());
  ASSERT_GT(store.RowsNotInTables(), 0u);

  EXPECT_EQ(venue.SetEnabled(2, false), "");
  EXPECT_EQ(venue.SetEnabled(3, false), "");
  EXPECT_EQ(venue.SetEnabled(3, true), "");
  EXPECT_EQ(venue.SetPasswordHash(1, TestHash("fresh01")), "");
  EXPECT_EQ(venue.SetEnabled(99, false), "no such trader");
  store.Write(venue.TakeWrites());
  EXPECT_GT(store.RowsNotInTables(), 0u);  // nothing above waited for the tables

  EXPECT_EQ(LogOnAnswer(venue, transport, 1, "trader01", "pass01"), kRefused);
  EXPECT_EQ(LogOnAnswer(venue, transport, 2, "trader01", "fresh01"), "01");
  EXPECT_EQ(LogOnAnswer(venue, transport, 3, "trader02", "pass02"), kDisabled);
  EXPECT_EQ(LogOnAnswer(venue, transport, 4, "trader03", "pass03"), "01");
  held.Release();
}

// Changes that only the journal holds (a crash before the tables took them) come back at the
// next start: the disabled trader is refused, the enabled one and the new password let in.
TEST(TraderChangesOnTheVenue, SurviveARestartThroughTheJournalAlone) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  std::vector<WriteBatch> batches(1);
  batches[0].accounts.push_back({3, 12'345, 0, {}});  // a batch of the older form first
  batches[0].movements.push_back({3, -250, kNoon});
  {
    accounts::Store store(db);  // no journal: nothing the venue notes reaches the tables
    AddTraders(store, 3, 10'000'00);
    ManualClock clock(kNoon);
    FakeTransport transport;
    venue::Venue venue(store, clock, transport, Quiet());
    ASSERT_EQ(venue.SetEnabled(2, false), "");
    ASSERT_EQ(venue.SetEnabled(3, false), "");
    batches.push_back(venue.TakeWrites());
    ASSERT_EQ(venue.SetEnabled(3, true), "");
    ASSERT_EQ(venue.SetPasswordHash(1, TestHash("fresh01")), "");
    batches.push_back(venue.TakeWrites());
  }
  {
    accounts::Journal crashed(db);
    crashed.Start(1);
    for (const WriteBatch& b : batches) crashed.Append(b);
  }
  accounts::Store store(db);
  store.OpenJournal();
  EXPECT_EQ(store.DisabledTraders(), std::vector<int>{2});
  EXPECT_EQ(store.LoadMovements(3).size(), 1u);
  EXPECT_EQ(store.LoadTrader(3)->cash_cents, 12'345);
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::Venue venue(store, clock, transport, Quiet());
  EXPECT_EQ(LogOnAnswer(venue, transport, 1, "trader01", "pass01"), kRefused);
  EXPECT_EQ(LogOnAnswer(venue, transport, 2, "trader01", "fresh01"), "01");
  EXPECT_EQ(LogOnAnswer(venue, transport, 3, "trader02", "pass02"), kDisabled);
  EXPECT_EQ(LogOnAnswer(venue, transport, 4, "trader03", "pass03"), "01");
}

// A database in memory has no journal: the batch is committed into the tables directly.
TEST(TraderChangesOnTheVenue, ReachTheTablesOfADatabaseInMemory) {
  accounts::Store store(":memory:");
  AddTraders(store, 2, 10'000'00);
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::Venue venue(store, clock, transport, Quiet());
  ASSERT_EQ(venue.SetEnabled(2, false), "");
  ASSERT_EQ(venue.SetPasswordHash(1, TestHash("fresh01")), "");
  venue.Persist();
  EXPECT_EQ(store.DisabledTraders(), std::vector<int>{2});
  EXPECT_EQ(store.Credentials("trader01")->first, TestHash("fresh01"));
  EXPECT_EQ(LogOnAnswer(venue, transport, 1, "trader01", "fresh01"), "01");
}

// A trader that add-trader adds while the server runs is found by every command at once, though
// the venue did not hold it: a deposit, a new password that its next log-on takes, the table,
// and a disable that logs it off.
TEST(TraderChangesOnTheServer, ReachATraderAddedWhileTheServerRuns) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 1, 10'000'00);
  }
  TestServer server(db);
  {
    accounts::Store store(db);
    ASSERT_TRUE(store.AddTrader("late02", TestHash("pass02"), 2'500'00));
  }
  const auto ask = [&db](nlohmann::json request) {
    ops::ControlFailure failure;
    const auto answer = ops::ControlRequest(ops::ControlPath(db), request.dump(), failure, 5000);
    EXPECT_TRUE(answer) << failure.error;
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json{};
  };
  EXPECT_EQ(ask({{"command", "deposit"}, {"trader", "late02"}, {"amount", "5"}})["ok"], true);
  EXPECT_EQ(ask({{"command", "reset-password"},
                 {"trader", "late02"},
                 {"hash", TestHash("fresh02")}})["message"],
            "password of late02 changed");
  WireClient client(server.exchange_port());
  client.LogOn("late02", "pass02");
  EXPECT_EQ(RecordText(client.Next()), kRefused);
  client.LogOn("late02", "fresh02");
  const std::string account = client.Next();
  ASSERT_EQ(account.substr(0, 2), "01");
  EXPECT_DOUBLE_EQ(BalanceOf(account), 2505.0);
  EXPECT_EQ(ask({{"command", "disable"}, {"trader", "late02"}})["ok"], true);
  EXPECT_EQ(RecordText(client.Next()),
            "You are logged off: the exchange has disabled this account.");
  const nlohmann::json rows = ask({{"command", "traders"}})["traders"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["id"], "late02");
  EXPECT_EQ(rows[1]["enabled"], false);
  EXPECT_EQ(rows[1]["cash_cents"], 2'505'00);
}

}  // namespace
}  // namespace zve::testing
