// The accounts store: log-on reads, and its log: a checkpointer round that holds the writer off,
// because that is cheap or because the log reached its bound, makes the log start over and keeps
// every commit; a reader of an older snapshot keeps it from that for a bounded wait, and then
// the rounds leave the writer alone for a while. (Without writes during the round the log would
// start over anyway; which rounds hold the writer under load is measured with zve-load.)
#include <sqlite3.h>

#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr std::int64_t kBalance = 10'000'000;

// One fill's worth of writes: an execution and the trader's new cash.
accounts::WriteBatch Fill(int trader, std::int64_t cash_cents, std::uint64_t order_id) {
  accounts::WriteBatch batch;
  batch.executions.push_back({order_id, trader, "Buy      100 ZVN   18.85 12:00:00 000001", 0});
  batch.accounts.push_back({trader, cash_cents, 0, {}});
  return batch;
}

struct LogCase {
  const char* name;
  std::chrono::steady_clock::duration held_time;  // what counts as a cheap hold
  int force_restart_frames;
};

TEST(StoreLog, HeldRoundStartsTheLogOverAndKeepsEveryCommit) {
  using std::chrono::hours;
  const LogCase cases[] = {
      {"cheap hold", hours(1), 1 << 30},
      {"dear hold, bound reached", hours(0), 8},
  };
  for (const LogCase& c : cases) {
    TempDir dir;
    accounts::Store store(dir.Path("zve.db"));
    const int trader = AddTraders(store, 1, kBalance).front();
    accounts::LogLimits limits;
    limits.restart_frames = 8;
    limits.force_restart_frames = c.force_restart_frames;
    limits.held_time = c.held_time;
    limits.catch_up_passes = 0;
    for (int i = 1; i <= 20; ++i) store.Write(Fill(trader, kBalance - i, i));
    const int long_log = store.CheckpointRound(limits).frames;
    ASSERT_GE(long_log, 20) << c.name;
    store.Write(Fill(trader, kBalance - 21, 21));
    const int after = store.CheckpointRound(limits).frames;
    EXPECT_LT(after, long_log) << c.name;
    EXPECT_EQ(store.LoadTrader(trader)->cash_cents, kBalance - 21) << c.name;
  }
}

// A reader's open transaction from before the last writes: the held pass waits for it no longer
// than reader_wait and leaves the log as it is; the rounds of the next reader_backoff do not
// hold the writer, so the log goes on growing while the reader stays; once it has ended, the
// first round after the back-off holds the writer and the log starts over.
TEST(StoreLog, AReaderOfAnOlderSnapshotDelaysTheRestartOnlyWhileItReads) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  accounts::Store store(db);
  const int trader = AddTraders(store, 1, kBalance).front();
  accounts::LogLimits limits;
  limits.restart_frames = 8;
  limits.force_restart_frames = 8;
  limits.catch_up_passes = 0;
  limits.reader_wait = std::chrono::milliseconds(20);
  limits.reader_backoff = std::chrono::seconds(10);
  int fills = 0;
  const auto fill = [&] {
    ++fills;
    store.Write(Fill(trader, kBalance - fills, static_cast<std::uint64_t>(fills)));
  };
  for (int i = 0; i < 20; ++i) fill();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM executions", nullptr, nullptr, nullptr),
      SQLITE_OK);
  for (int i = 0; i < 5; ++i) fill();
  const auto t0 = std::chrono::steady_clock::now();
  const accounts::LogRound blocked = store.CheckpointRound(limits, t0);
  EXPECT_TRUE(blocked.held);
  EXPECT_TRUE(blocked.reader_in_the_way);
  fill();
  const accounts::LogRound backing_off = store.CheckpointRound(limits, t0 + limits.reader_wait);
  EXPECT_FALSE(backing_off.held);
  EXPECT_GT(backing_off.frames, blocked.frames);  // not started over
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  const accounts::LogRound again = store.CheckpointRound(limits, t0 + limits.reader_backoff);
  EXPECT_TRUE(again.held);
  EXPECT_FALSE(again.reader_in_the_way);
  fill();
  EXPECT_LT(store.CheckpointRound(limits, t0 + limits.reader_backoff).frames, again.frames);
  EXPECT_EQ(store.LoadTrader(trader)->cash_cents, kBalance - fills);
}

// Log-on reads go through a connection of their own for a database file, and through the one
// connection for a database in memory, which a second connection could not see.
TEST(StoreReads, FindTradersInFileAndMemoryDatabases) {
  TempDir dir;
  for (const std::string& path : {dir.Path("zve.db"), std::string(":memory:")}) {
    accounts::Store store(path);
    const int trader = AddTraders(store, 1, kBalance).front();
    store.Write(Fill(trader, kBalance - 1, 1));
    const auto credentials = store.Credentials("trader01");
    ASSERT_TRUE(credentials) << path;
    EXPECT_EQ(credentials->second, trader) << path;
    EXPECT_EQ(store.LoadTrader(trader)->cash_cents, kBalance - 1) << path;
    EXPECT_FALSE(store.Credentials("nobody")) << path;
  }
}

}  // namespace
}  // namespace zve::testing
