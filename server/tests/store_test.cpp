// The accounts store: log-on reads, and its log: a checkpointer round that holds the writer off,
// because that is cheap or because the log reached its bound, makes the log start over and keeps
// every commit. (Without writes during the round the log would start over anyway; which rounds hold
// the writer under load is measured with zve-load.)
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
    const int long_log = store.CheckpointRound(limits);
    ASSERT_GE(long_log, 20) << c.name;
    store.Write(Fill(trader, kBalance - 21, 21));
    const int after = store.CheckpointRound(limits);
    EXPECT_LT(after, long_log) << c.name;
    EXPECT_EQ(store.LoadTrader(trader)->cash_cents, kBalance - 21) << c.name;
  }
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
