// The venue's own cost per order, without sockets or SQLite: 200 logged-on traders send the
// closed-loop load's orders (crossing limit orders, 100 to 1,000 shares, each trader selling
// in turn, so that positions stay small), and every 64 orders the writes are taken as the network
// layer takes them per turn. What it measures is what one venue thread can do at most; the
// network threads and the tables' thread run beside it in the server. A second benchmark
// measures the memory one resting order holds in the venue.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "link/records.h"
#include "server/accounts/store.h"
#include "server/engine/clock.h"
#include "server/engine/order_text.h"
#include "server/market/simulator.h"
#include "server/net/log_writer.h"
#include "server/venue/venue.h"

namespace {

namespace rec = zv::records;
using zve::venue::ConnId;

constexpr int kTraders = 200;
constexpr int kTurn = 64;  // orders between two takes of the writes
constexpr int kZvn = 2;    // every order is for ZVN, the third instrument

// Keeps each connection's bytes the way the network layer gathers them until a turn ends.
class NullTransport final : public zve::venue::Transport {
 public:
  void Send(ConnId conn, std::string_view bytes) override { out[conn % kTraders].append(bytes); }
  void Close(ConnId) override {}
  void Pause(ConnId) override {}
  void Resume(ConnId, std::int64_t) override {}
  bool Offload(ConnId, std::function<bool()> work, std::function<void(bool)> done) override {
    done(work());
    return true;
  }
  void EndTurn() {
    for (std::string& bytes : out) bytes.clear();
  }
  std::string out[kTraders];
};

std::string OrderRecord(bool buy, int shares, int price, int trader) {
  zve::engine::ParsedOrder order;
  order.side = buy ? zve::engine::Side::kBuy : zve::engine::Side::kSell;
  order.shares = shares;
  order.instrument = kZvn;
  order.kind = zve::engine::Kind::kLimit;
  order.price = price;
  order.trader = trader;
  return std::string(rec::kOrderCode) + zve::engine::OrderText(order);
}

std::string LogOnRecord(const std::string& id, const std::string& password) {
  std::string logon(rec::kAccountSize, '\0');
  logon.replace(0, 2, rec::kAccountCode);
  logon.replace(rec::account::kTraderId, id.size(), id);
  logon.replace(rec::account::kPassword, password.size(), password);
  return logon;
}

// A fresh database with the traders, all logged on to a venue that logs as the server does.
struct Exchange {
  explicit Exchange(bool log, std::size_t open_orders_per_trader = 10'000)
      : path(std::filesystem::temp_directory_path() /
             ("venue_bench_" + std::to_string(::getpid()) + ".db")),
        store(path.string()) {
    const std::string hash = zve::accounts::HashPassword("benchpass");
    for (int i = 0; i < kTraders; ++i) {
      numbers.push_back(*store.AddTrader("bench" + std::to_string(1000 + i), hash, 1'000'000'000));
    }
    zve::venue::VenueConfig config;
    config.market_makers = false;
    config.max_open_orders_per_trader = open_orders_per_trader;
    if (log) config.log = [this](const std::string& line) { log_writer.Line("", line); };
    venue = std::make_unique<zve::venue::Venue>(store, clock, transport, config);
    for (int i = 0; i < kTraders; ++i) {
      venue->Connected(static_cast<ConnId>(i));
      venue->Receive(static_cast<ConnId>(i),
                     LogOnRecord("bench" + std::to_string(1000 + i), "benchpass"));
    }
  }
  ~Exchange() {
    venue.reset();
    std::filesystem::remove(path);
  }
  std::filesystem::path path;
  zve::accounts::Store store;
  zve::SystemClock clock;
  NullTransport transport;
  struct Fd {
    int fd = ::open("/dev/null", O_WRONLY);
    ~Fd() { ::close(fd); }
  } null_device;
  zve::net::LogWriter log_writer{null_device.fd};
  std::vector<int> numbers;
  std::unique_ptr<zve::venue::Venue> venue;
};

// Each trader buys and then sells the same number of shares, over and over: orders made before
// timing, in the order the traders send them.
std::vector<std::string> MakeOrders(const std::vector<int>& numbers) {
  constexpr int kRounds = 256;
  zve::market::Rng rng(7);
  std::vector<int> shares(numbers.size());
  std::vector<std::string> orders;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t t = 0; t < numbers.size(); ++t) {
      const bool buy = round % 2 == 0;
      if (buy) shares[t] = 100 * rng.Between(1, 10);
      const int price = buy ? rng.Between(1886, 1889) : rng.Between(1884, 1886);
      orders.push_back(OrderRecord(buy, shares[t], price, numbers[t]));
    }
  }
  return orders;
}

void Run(benchmark::State& state, bool log) {
  Exchange exchange(log);
  const std::vector<std::string> orders = MakeOrders(exchange.numbers);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    const std::size_t at = sent % orders.size();
    exchange.venue->Receive(static_cast<ConnId>(at % kTraders), orders[at]);
    if (++sent % kTurn == 0) {
      benchmark::DoNotOptimize(exchange.venue->TakeWrites());
      exchange.transport.EndTurn();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

void BM_VenueOrders(benchmark::State& state) {
  Run(state, false);
}
void BM_VenueOrdersLogged(benchmark::State& state) {
  Run(state, true);
}

// One trader's one-share buys at a cent, all resting: the heap they take (malloc's count of
// bytes in use) and the resident memory, per order. The books' pools and the table of orders
// are reserved up front, so the heap figure leaves out the book's 32 bytes per order that the
// resident figure counts as the pool is touched.
void BM_RestingOrderMemory(benchmark::State& state) {
  constexpr int kOrders = 100'000;
  Exchange exchange(false, kOrders);
  const std::string order = OrderRecord(true, 1, 1, exchange.numbers[0]);
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
  };
  const auto resident = [] {
    long pages = 0, rss = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &rss) != 2) rss = 0;
      std::fclose(statm);
    }
    return static_cast<double>(rss) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  };
  for (auto _ : state) {
    const double heap_before = heap(), resident_before = resident();
    for (int i = 0; i < kOrders; ++i) {
      exchange.venue->Receive(0, order);
      if (i % kTurn == 0) {
        benchmark::DoNotOptimize(exchange.venue->TakeWrites());
        exchange.transport.EndTurn();
      }
    }
    benchmark::DoNotOptimize(exchange.venue->TakeWrites());
    exchange.transport.EndTurn();
    state.counters["heap_bytes_per_order"] = (heap() - heap_before) / kOrders;
    state.counters["resident_bytes_per_order"] = (resident() - resident_before) / kOrders;
    state.counters["open_orders"] = static_cast<double>(exchange.venue->OpenOrderCount());
  }
}

BENCHMARK(BM_VenueOrders)->MinTime(2.0);
BENCHMARK(BM_RestingOrderMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VenueOrdersLogged)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
