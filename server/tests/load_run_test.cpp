// The zve-load program against the zve-server program: a second short run on the database the
// first one used still trades, a log-on storm's traders all log on during a run, the series of a
// run's seconds adds up to its report (with the FIX sessions' columns when they run), a soak with
// the FIX sessions alone at first reports both phases, its summary and the server's memory, a
// deep book rests whole, trades with nothing and stays for the next run, also across a restart,
// and a database without trader numbers left for the run is refused before anything is added.
// The side choice itself is the load sides test's; the summary's arithmetic the load summary
// test's.
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "server/tests/support.h"

namespace zve::testing {
namespace {

struct LoadResult {
  int status = -1;
  std::string output;  // standard output and error
};

// A run is bounded by the generator's own limits (a minute for log-ons) and by timeout.
LoadResult RunLoad(const std::string& db, std::uint16_t port, const std::string& flags) {
  const std::string command = std::string("timeout 90 ") + ZVE_LOAD_BINARY + " --db '" + db +
                              "' --port " + std::to_string(port) + " " + flags + " 2>&1";
  LoadResult result;
  FILE* out = popen(command.c_str(), "r");
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) result.output.append(chunk, n);
  result.status = pclose(out);
  return result;
}

// The number after `label` in the generator's report, -1 when it is missing.
long Figure(const std::string& output, const std::string& label) {
  const std::size_t at = output.find(label);
  if (at == std::string::npos) return -1;
  return std::atol(output.c_str() + at + label.size());
}

TEST(LoadRun, ASecondRunOnTheSameDatabaseStillTrades) {
  TempDir dir;
  const std::string db = dir.Path("load.db");
  const std::uint16_t port = FreePort();
  ServerProcess server(db, port);
  const std::string flags = "--traders 20 --rate 4000 --seconds 1 --warmup 0.5 --threads 2";
  const LoadResult first = RunLoad(db, port, flags);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("load traders: 20 new ones added, numbers 1 to 20"),
            std::string::npos)
      << first.output;
  const LoadResult second = RunLoad(db, port, flags);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("load traders: 20 new ones added, numbers 21 to 40"),
            std::string::npos)
      << second.output;
  // Every buy meets every sell, so about as many executions as orders (one fill gives each
  // side one); a run whose traders all ended up on one side trades next to nothing.
  const long answered = Figure(second.output, "orders answered ");
  ASSERT_GT(answered, 1000) << second.output;
  EXPECT_GT(Figure(second.output, "executions "), answered / 3) << second.output;
}

// A log-on storm during the run: its traders, on a loop of their own, all log on, and the
// orders' report still counts only the trading traders and their orders. The run is long
// enough for 24 password checks on a busy machine of two cores, which wait behind the orders.
TEST(LoadRun, AStormsTradersAllLogOnWhileTheOrdersAreTimed) {
  TempDir dir;
  const std::string db = dir.Path("storm.db");
  const std::uint16_t port = FreePort();
  ServerProcess server(db, port);
  const LoadResult run =
      RunLoad(db, port,
              "--traders 10 --rate 2000 --seconds 12 --warmup 0.5 --threads 2 --logon-storm 24 "
              "--storm-at 0.5");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("log-on storm: 24 of 24 traders logged on"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("traders 10, offered"), std::string::npos) << run.output;
  EXPECT_GT(Figure(run.output, "orders answered "), 3000) << run.output;
}

// The series file: a header, a line for each measured second, one second after the other, and
// its orders adding up to the run's own count, so no answer is lost or counted twice.
TEST(LoadRun, WritesTheSeriesOfEachMeasuredSecond) {
  TempDir dir;
  const std::string db = dir.Path("load.db");
  const std::string csv = dir.Path("series.csv");
  const std::uint16_t port = FreePort();
  ServerProcess server(db, port);
  const LoadResult run = RunLoad(
      db, port,
      "--traders 10 --rate 2000 --seconds 2.5 --warmup 0.5 --threads 2 --series '" + csv + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  FILE* file = std::fopen(csv.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "second,start_unix_ms,orders,p50_us,p99_us,max_us\n");
  long seconds = 0, orders = 0;
  long long previous_start = 0;
  while (std::fgets(line, sizeof line, file)) {
    long second = -1, count = -1;
    long long start = 0;
    double p50 = -1, p99 = -1, max = -1;
    ASSERT_EQ(
        std::sscanf(line, "%ld,%lld,%ld,%lf,%lf,%lf", &second, &start, &count, &p50, &p99, &max), 6)
        << line;
    EXPECT_EQ(second, seconds) << line;
    if (seconds == 0) {
      EXPECT_NEAR(start / 1000, std::time(nullptr), 60) << line;  // wall time
    } else {
      EXPECT_EQ(start - previous_start, 1000) << line;
    }
    EXPECT_GT(count, 0) << line;
    EXPECT_LE(p50, p99) << line;
    EXPECT_LE(p99, max) << line;
    previous_start = start;
    orders += count;
    ++seconds;
  }
  std::fclose(file);
  EXPECT_EQ(seconds, 3);  // the last one cut short at 2.5 s
  EXPECT_EQ(orders, Figure(run.output, "orders answered ")) << run.output;
}

// The desktop traders join after the FIX sessions' 1.5 s alone: the series has FIX answers in
// every second and desktop ones only from the second they join in; both kinds' answers add up
// to their reports, and the soak's summary and the phases are printed.
TEST(LoadRun, ASoakWithTheFixSessionsAloneAtFirst) {
  TempDir dir;
  const std::string db = dir.Path("load.db");
  const std::string csv = dir.Path("series.csv");
  const std::uint16_t port = FreePort(), fix_port = FreePort();
  ServerProcess server(db, port, {"--fix-port", std::to_string(fix_port)});
  const LoadResult run =
      RunLoad(db, port,
              "--traders 10 --rate 2000 --fix-port " + std::to_string(fix_port) +
                  " --fix-sessions 4 --fix-rate 800 --soak 0.07 --fix-alone 1.5 --warmup 0.5 "
                  "--threads 2 --server-pid " +
                  std::to_string(server.pid()) + " --series '" + csv + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  FILE* file = std::fopen(csv.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line,
               "second,start_unix_ms,orders,p50_us,p99_us,max_us,fix_orders,fix_p50_us,"
               "fix_p99_us,fix_max_us\n");
  long seconds = 0, orders = 0, fix_orders = 0;
  while (std::fgets(line, sizeof line, file)) {
    long second = -1, count = -1, fix_count = -1;
    long long start = 0;
    double p50 = -1, p99 = -1, max = -1, fix_p50 = -1, fix_p99 = -1, fix_max = -1;
    ASSERT_EQ(std::sscanf(line, "%ld,%lld,%ld,%lf,%lf,%lf,%ld,%lf,%lf,%lf", &second, &start, &count,
                          &p50, &p99, &max, &fix_count, &fix_p50, &fix_p99, &fix_max),
              10)
        << line;
    EXPECT_EQ(second, seconds) << line;
    EXPECT_EQ(count > 0, second >= 1) << line;  // the desktop traders start at 1.5 s
    EXPECT_GT(fix_count, 0) << line;
    EXPECT_LE(fix_p50, fix_p99) << line;
    EXPECT_LE(fix_p99, fix_max) << line;
    orders += count;
    fix_orders += fix_count;
    ++seconds;
  }
  std::fclose(file);
  EXPECT_EQ(seconds, 5);  // 0.07 minutes, 4.2 s
  EXPECT_EQ(orders, Figure(run.output, "orders answered ")) << run.output;
  // "NewOrderSingle sent N, answered M"
  EXPECT_EQ(fix_orders, Figure(run.output, ", answered ")) << run.output;
  for (const char* text :
       {"soak, desktop orders: 5 seconds, 1 without answers",
        "soak, FIX orders: 5 seconds, 0 without answers", "FIX alone (seconds 0 to 0)",
        "FIX with the desktop load (seconds 3 to 4)", "FIX p99 with both / alone ",
        "server memory (pid "}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  }
  EXPECT_GT(Figure(run.output, "resident "), 0) << run.output;
}

// The GTC orders the database holds once the server that wrote them has stopped: the deep
// book's (the load's own orders are day orders).
std::size_t StoredGtcOrders(const std::string& db) {
  accounts::Store store(db);
  store.OpenJournal();
  std::size_t gtc = 0;
  for (const accounts::StoredOrder& o : store.LoadOpenOrders()) {
    gtc += o.line.find(" GTC ") != std::string::npos;
  }
  return gtc;
}

// Book traders log on a few at a time (two here, so that the book takes groups one after the
// other); the measured run above the book trades as on an empty one, and the book is whole
// after it and after the next run on a restarted server.
TEST(LoadRun, ADeepBookRestsWholeAndStaysAcrossRunsAndARestart) {
  TempDir dir;
  const std::string db = dir.Path("load.db");
  const std::uint16_t port = FreePort();
  const std::string flags = "--traders 10 --rate 2000 --seconds 1 --warmup 0.5 --threads 2";
  {
    ServerProcess server(db, port);
    const LoadResult run = RunLoad(db, port, flags + " --deep-book 12001 --logon-batch 2");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("deep book: 12001 GTC orders of 3 book traders, 1000 price levels"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("refused 0\n"), std::string::npos) << run.output;
    const long answered = Figure(run.output, "orders answered ");
    ASSERT_GT(answered, 1000) << run.output;
    EXPECT_GT(Figure(run.output, "executions "), answered / 3) << run.output;
    server.Kill();
  }
  EXPECT_EQ(StoredGtcOrders(db), 12001u);
  {
    ServerProcess server(db, port);
    const LoadResult run = RunLoad(db, port, flags);
    ASSERT_EQ(run.status, 0) << run.output;
    const long answered = Figure(run.output, "orders answered ");
    ASSERT_GT(answered, 1000) << run.output;
    EXPECT_GT(Figure(run.output, "executions "), answered / 3) << run.output;
    server.Kill();
  }
  EXPECT_EQ(StoredGtcOrders(db), 12001u);
}

TEST(LoadRun, RefusesADatabaseWithoutNumbersForItsTraders) {
  TempDir dir;
  const std::string db = dir.Path("full.db");
  {
    accounts::Store store(db);
    ASSERT_TRUE(store.AddTrader("trader01", TestHash("pass01"), 0));
  }
  // A trader numbered 99990 leaves numbers for 9 more.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "INSERT INTO traders (number, id, password_hash, cash_cents) "
                         "VALUES (99990, 'trader02', 'x', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  const LoadResult run = RunLoad(db, FreePort(), "--traders 20 --seconds 1");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("numbers for 9 more traders"), std::string::npos) << run.output;
  accounts::Store store(db);
  EXPECT_EQ(store.LoadTraders().size(), 2u);  // none of the run's traders was added
}

}  // namespace
}  // namespace zve::testing
