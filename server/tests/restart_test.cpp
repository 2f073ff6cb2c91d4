// The zve-server program itself, started with its port flags on free ports: a trader added with
// add-trader, a partly filled GTC order and a position, then a hard kill and a restart that must
// bring both back. And the server's end when its disk fills: the traders are told first.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server/accounts/journal.h"

#include "server/tests/support.h"

extern char** environ;

namespace zve::testing {
namespace {

std::string AddTrader(const std::string& db, const std::string& id, const std::string& password) {
  const std::string command = "printf '%s\\n' '" + password + "' | " + ZVE_SERVER_BINARY +
                              " add-trader " + id + " --db '" + db + "'";
  FILE* out = popen(command.c_str(), "r");
  char number[32] = {};
  if (!std::fgets(number, sizeof number, out)) number[0] = 0;
  pclose(out);
  return number;
}

TEST(Restart, KeepsGtcOrdersWithWhatIsLeftAndPositions) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  ASSERT_EQ(AddTrader(db, "seller01", "pass01"), "1\n");
  ASSERT_EQ(AddTrader(db, "buyer002", "pass02"), "2\n");
  const std::string sell = "Sell 200    ZVN Limit   18.85 GTC         1";
  const std::string buy = "Buy  100    ZVN Market        Day         2";
  const std::uint16_t port = FreePort();
  {
    ServerProcess server(db, port);
    WireClient seller(port), buyer(port);
    seller.LogOn("seller01", "pass01");
    buyer.LogOn("buyer002", "pass02");
    ASSERT_EQ(seller.Next().substr(0, 2), "01");
    ASSERT_EQ(buyer.Next().substr(0, 2), "01");
    seller.Send(OrderRecord(sell));
    ASSERT_EQ(seller.Next(), OrderRecord(sell));
    buyer.Send(OrderRecord(buy));
    ASSERT_EQ(buyer.Next(), OrderRecord(buy));
    ASSERT_EQ(seller.Next().substr(0, 2), "15");
    ASSERT_EQ(SharesOf(seller.Next(), 2), -100);
    server.Kill();
  }
  ServerProcess server(db, port);
  WireClient seller(port), buyer(port);
  seller.LogOn("seller01", "pass01");
  const std::string account = seller.Next();
  EXPECT_EQ(SharesOf(account, 2), -100);
  EXPECT_DOUBLE_EQ(AverageOf(account, 2), 18.85);
  EXPECT_EQ(seller.Next(), OrderRecord(sell));
  // Exactly 100 shares were left: one more buy of 100 ends the order.
  buyer.LogOn("buyer002", "pass02");
  EXPECT_EQ(SharesOf(buyer.Next(), 2), 100);
  buyer.Send(OrderRecord(buy));
  EXPECT_EQ(buyer.Next(), OrderRecord(buy));
  EXPECT_EQ(seller.Next().substr(0, 2), "15");
  EXPECT_EQ(SharesOf(seller.Next(), 2), -200);
  EXPECT_EQ(seller.Next(), CancelRecord(sell));
}

// What a start prints and its exit status, for a start that is expected to end by itself.
std::pair<std::string, int> StartToEnd(const std::string& db) {
  const std::string command = std::string("timeout 20 ") + ZVE_SERVER_BINARY + " serve --db '" +
                              db + "' --exchange-port " + std::to_string(FreePort()) +
                              " --http-port " + std::to_string(FreePort()) + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, out)) text += chunk;
  const int status = pclose(out);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A byte changed in the middle of the journal after a hard kill: the next start is refused,
// names the segment, and leaves it as it was; nothing acknowledged is silently dropped.
TEST(Restart, RefusesAJournalDamagedInTheMiddle) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  ASSERT_EQ(AddTrader(db, "seller01", "pass01"), "1\n");
  const std::uint16_t port = FreePort();
  {
    ServerProcess server(db, port);
    WireClient seller(port);
    seller.LogOn("seller01", "pass01");
    ASSERT_EQ(seller.Next().substr(0, 2), "01");
    for (int i = 0; i < 20; ++i) {
      const std::string sell =
          "Sell 100    ZVN Limit   " + std::to_string(20 + i) + ".00 GTC         1";
      seller.Send(OrderRecord(sell));
      ASSERT_EQ(seller.Next(), OrderRecord(sell));
    }
    server.Kill();
  }
  const std::string segment = db + "-redo-00000001";
  const auto size = std::filesystem::file_size(segment);
  ASSERT_GT(size, 0u);
  {
    std::fstream f(segment, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(size / 3));
    const char byte = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(size / 3));
    f.put(static_cast<char>(byte ^ 0x5a));
  }
  const auto [text, status] = StartToEnd(db);
  EXPECT_EQ(status, 1) << text;
  EXPECT_NE(text.find(segment + " is damaged at byte"), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::file_size(segment), size);
}

// The journal's writes fail as on a full disk once armed; the real calls come back at the end.
class DiskFills {
 public:
  DiskFills() {
    accounts::OverrideJournalCallsForTests(
        {[this](int fd, const void* data, std::size_t size) -> ssize_t {
           if (!full_) return ::write(fd, data, size);
           errno = ENOSPC;
           return -1;
         },
         {}});
  }
  ~DiskFills() { accounts::OverrideJournalCallsForTests({}); }
  void Fill() { full_ = true; }

 private:
  std::atomic<bool> full_{false};
};

// The order whose batch could not be written is never echoed; each connected trader gets a
// notice saying why before its connection drops, and Run ends with the failure.
TEST(FullDisk, TradersAreToldBeforeTheServerStops) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 2, 10'000'000);
  }
  DiskFills disk;
  ManualClock clock(kNoon);
  net::ServeOptions options;
  options.db_path = db;
  options.exchange_port = 0;
  options.http_port = 0;
  options.venue.hours = *venue::Schedule::Parse("always");
  options.venue.market_makers = false;
  options.venue.logon_delay_ms = 1;
  options.venue.log = [](const std::string&) {};
  options.clock = &clock;
  auto app = std::make_unique<net::ServerApp>(std::move(options));
  std::exception_ptr failure;
  std::thread run([&] {
    try {
      app->Run();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  WireClient trader(app->exchange_port()), watcher(app->exchange_port());
  trader.LogOn("trader01", "pass01");
  watcher.LogOn("trader02", "pass02");
  ASSERT_EQ(trader.Next().substr(0, 2), "01");
  ASSERT_EQ(watcher.Next().substr(0, 2), "01");
  disk.Fill();
  trader.Send(OrderRecord("Sell 100    ZVN Limit   18.85 GTC         1"));
  for (WireClient* client : {&trader, &watcher}) {
    const std::string notice = client->Next();
    EXPECT_EQ(notice.substr(0, 2), "03");
    EXPECT_NE(RecordText(notice).find("disk is full"), std::string::npos) << RecordText(notice);
  }
  run.join();
  app.reset();
  EXPECT_TRUE(trader.ClosedByServer());
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), accounts::DiskFull);
}

}  // namespace
}  // namespace zve::testing
