// The zve-server program itself, started with its port flags on free ports: a trader added with
// add-trader, a partly filled GTC order and a position, then a hard kill and a restart that must
// bring both back; a book of many resting orders that a start must put back as it was and that
// must trade after it as it would have without one. And the server's end when its disk fills:
// the traders are told first.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "server/accounts/journal.h"
#include "server/engine/order_text.h"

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

constexpr int kZvn = 2;

// One line of the book script: who sends it, and its text's parts.
struct ScriptOrder {
  int trader;  // 0 to 3: trader01 to trader04
  engine::Side side;
  int shares;
  engine::Kind kind;
  engine::Price price;
  engine::TimeInForce tif;
  bool aon;
};

std::string ScriptLine(const ScriptOrder& o, const std::vector<int>& numbers) {
  engine::ParsedOrder order;
  order.side = o.side;
  order.shares = o.shares;
  order.instrument = kZvn;
  order.kind = o.kind;
  order.price = o.price;
  order.tif = o.tif;
  order.aon = o.aon;
  order.trader = numbers[static_cast<std::size_t>(o.trader)];
  return engine::OrderText(order);
}

constexpr auto kBuy = engine::Side::kBuy, kSell = engine::Side::kSell;
constexpr auto kLimit = engine::Kind::kLimit, kStop = engine::Kind::kStop;
constexpr auto kGtc = engine::TimeInForce::kGtc, kDay = engine::TimeInForce::kDay;

// Several orders at one price from different traders (time priority), both sides over several
// levels, orders partly filled (what is left, and their place in the queue), an all-or-none
// order, a day order of today and a waiting stop. Trader04 takes the partial fills.
const ScriptOrder kBook[] = {
    {0, kBuy, 100, kLimit, 1880, kGtc, false},  {1, kBuy, 200, kLimit, 1880, kGtc, false},
    {2, kBuy, 300, kLimit, 1882, kGtc, false},  {0, kBuy, 400, kLimit, 1878, kDay, false},
    {1, kBuy, 500, kLimit, 1881, kGtc, true},   {2, kBuy, 100, kLimit, 1880, kGtc, false},
    {1, kSell, 100, kLimit, 1890, kGtc, false}, {2, kSell, 200, kLimit, 1890, kGtc, false},
    {0, kSell, 300, kLimit, 1888, kGtc, false}, {2, kSell, 150, kLimit, 1895, kGtc, false},
    {0, kSell, 100, kLimit, 1890, kDay, false}, {1, kSell, 100, kStop, 1879, kGtc, false},
    {3, kSell, 150, kLimit, 1882, kDay, false},  // takes 150 of trader03's 300 at 18.82
    {3, kBuy, 50, kLimit, 1888, kDay, false},    // takes 50 of trader01's 300 at 18.88
};

// After the book: trader04 sells into the bids, the all-or-none order among them, and stops in
// the middle of a price's queue; sells again past the stop's trigger, which sets the stop off
// against what is left of the last bid; then buys into the asks, stopping within a queue again.
// A queue out of its order would take other orders first and leave others.
const ScriptOrder kProbes[] = {
    {3, kSell, 800, kLimit, 1880, kGtc, false},
    {3, kSell, 300, kLimit, 1878, kGtc, false},
    {3, kBuy, 500, kLimit, 1895, kGtc, false},
};

// An open order as the book holds it; the number only of orders placed before the probes,
// which a start numbers anew (order numbers continue after a reserved block).
using BookEntry = std::tuple<engine::OrderId, engine::Owner, engine::Side, engine::Kind, bool,
                             engine::Qty, engine::Price>;
std::vector<BookEntry> BookOf(const venue::Venue& venue, engine::OrderId restored_below) {
  std::vector<BookEntry> entries;
  for (const engine::Order& o : venue.book(kZvn).OpenOrderList()) {
    entries.emplace_back(o.id < restored_below ? o.id : 0, o.owner, o.side, o.kind, o.aon, o.qty,
                         o.price);
  }
  return entries;
}

// What one run of the script left: the book with the levels' totals after the script and after
// the probes, and every record the traders got from their log-on before the probes on.
struct BookRun {
  std::vector<BookEntry> book, after_probes;
  std::vector<std::pair<engine::Price, engine::Shares>> bids, asks;
  std::vector<std::vector<std::string>> records;
};

BookRun RunBookScript(bool restart) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  const std::vector<int> numbers = AddTraders(store, 4, 10'000'000'00);
  ManualClock clock(kNoon);
  venue::VenueConfig config;
  config.market_makers = false;
  config.hours = *venue::Schedule::Parse("always");
  auto start = [&](venue::Venue& venue, FakeTransport& transport) {
    for (int n = 0; n < 4; ++n) {
      venue.Connected(n);
      EXPECT_TRUE(venue.Receive(
          n, LogOnRecord("trader0" + std::to_string(n + 1), "pass0" + std::to_string(n + 1))));
      transport.Take(n);
    }
  };
  auto send = [&](venue::Venue& venue, const ScriptOrder& o) {
    EXPECT_TRUE(venue.Receive(o.trader, OrderRecord(ScriptLine(o, numbers))));
  };
  BookRun run;
  auto first = std::make_unique<FakeTransport>();
  auto venue = std::make_unique<venue::Venue>(store, clock, *first, *first, config);
  start(*venue, *first);
  for (const ScriptOrder& o : kBook) send(*venue, o);
  const engine::OrderId restored_below = venue->book(kZvn).OpenOrderList().back().id + 1;
  FakeTransport second;
  FakeTransport* transport = first.get();
  if (restart) {
    venue.reset();
    venue = std::make_unique<venue::Venue>(store, clock, second, second, config);
    transport = &second;
  }
  // Every trader logs on again, restart or not, so that both runs' records start alike: the
  // account and the open orders, oldest first.
  for (int n = 0; n < 4; ++n) venue->Disconnected(n);
  for (int n = 0; n < 4; ++n) {
    venue->Connected(10 + n);
    EXPECT_TRUE(venue->Receive(
        10 + n, LogOnRecord("trader0" + std::to_string(n + 1), "pass0" + std::to_string(n + 1))));
  }
  run.book = BookOf(*venue, restored_below);
  run.bids = venue->book(kZvn).TopLevels(kBuy, 100);
  run.asks = venue->book(kZvn).TopLevels(kSell, 100);
  for (const ScriptOrder& o : kProbes) {
    EXPECT_TRUE(venue->Receive(10 + o.trader, OrderRecord(ScriptLine(o, numbers))));
  }
  run.after_probes = BookOf(*venue, restored_below);
  for (int n = 0; n < 4; ++n) run.records.push_back(transport->Take(10 + n));
  return run;
}

// A start puts every stored order back as it was: its trader, side, kind, shares left and price,
// at its place in its level's queue, so that the same orders afterwards trade with the same
// resting orders, in the same order, at the same prices, and tell every trader the same.
TEST(Restart, PutsTheBookBackAsItWasAndItTradesAsBefore) {
  const BookRun kept = RunBookScript(false);
  const BookRun restarted = RunBookScript(true);
  ASSERT_EQ(kept.book.size(), std::size(kBook) - 2);  // trader04's two orders filled wholly
  EXPECT_EQ(restarted.book, kept.book);
  EXPECT_EQ(restarted.bids, kept.bids);
  EXPECT_EQ(restarted.asks, kept.asks);
  EXPECT_EQ(restarted.after_probes, kept.after_probes);
  // The probes went as planned: trader04 met seven bids and three asks, and the stop went off.
  const std::vector<std::string>& probing = kept.records[3];
  EXPECT_EQ(std::count_if(probing.begin(), probing.end(),
                          [](const std::string& r) { return r.compare(0, 2, "15") == 0; }),
            10);
  for (const BookEntry& e : kept.after_probes) EXPECT_NE(std::get<3>(e), kStop);
  ASSERT_EQ(restarted.records.size(), kept.records.size());
  for (std::size_t n = 0; n < kept.records.size(); ++n) {
    SCOPED_TRACE("trader0" + std::to_string(n + 1));
    EXPECT_EQ(restarted.records[n], kept.records[n]);
  }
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
