// What zve-load's desktop-protocol traders and its FIX sessions share: the run's options, a load
// trader's credentials, the orders they send (prices, sizes, which side) and latency
// percentiles. The two protocols' traders themselves live in their own files.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/records.h"
#include "server/market/simulator.h"

namespace zve::load {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 455;
  std::string db = "zve.db";
  int traders = 200;
  int window = 64;       // most orders one trader may have waiting for their echo
  double rate = 50'000;  // orders per second, all traders together
  double seconds = 10;
  double warmup = 2;
  bool closed_loop = false;
  std::size_t threads = 4;       // event loop threads of the generator
  std::size_t logon_batch = 16;  // log-ons in progress at once (the server's bound per address)
  // The FIX sessions, on when the server's FIX port is given.
  std::optional<std::uint16_t> fix_port;
  int fix_sessions = 50;
  int fix_window = 64;       // most NewOrderSingle of one session waiting for their first report
  double fix_rate = 20'000;  // NewOrderSingle per second, all sessions together
  bool fix_closed_loop = false;
  int fix_heartbeat = 30;  // HeartBtInt, seconds
  std::string series;      // a CSV file for the desktop traders' figures per second, or none
  // A log-on storm: this many further desktop traders, who send no orders, all log on at this
  // second of the measured time while the load runs.
  int logon_storm = 0;
  double storm_at = 2;
  // The FIX mix: for this many seconds at the start of the measured time only the FIX sessions
  // send, then the desktop traders join them, so that one run gives FIX alone and with both.
  double fix_alone = 0;
  // A soak: minutes of measured time, summed up per second at the end; with a server's process
  // ID, its memory at the start and the end.
  double soak_minutes = 0;
  int server_pid = 0;
  // The storm's source addresses: with more than one, its traders connect from 127.0.0.2
  // onwards in turn, as a class behind a few machines would (the server sees new addresses).
  int storm_addresses = 1;
  // A deep book: this many GTC limit orders rested before the run by book traders of its own,
  // away from the load's prices (deep_book.h).
  int deep_book = 0;
  // The loopback echo ceiling: measured first, on this many server threads (twice the
  // exchange's --network-threads default; more do not raise it); what it measured, for the
  // closed loop's ratio to it.
  bool echo_ceiling = false;
  std::size_t echo_threads = 8;
  double echo_round_trips = 0;
  int fix_sessions_in_use() const { return fix_port ? fix_sessions : 0; }
};

struct Credentials {
  std::string id, password;
};

// Every load order is for ZVN, the third instrument, so that all load traders meet in one book.
inline constexpr int kLoadInstrument = 2;

// Prices are chosen so that load traders trade with each other: every buy (18.86 to 18.89) is at
// or above every sell (18.84 to 18.86), so an order meets whatever rests on the other side and
// the books stay shallow instead of growing with each run. A trader sells while its shares
// (below) are long and buys while they are short (alternating when flat), so what it holds with
// its open orders counted, and what they commit of its buying power, stay within one or two
// orders.
struct LoadOrder {
  bool buy = true;
  int price_cents = 0;
  int shares = 0;
};

inline LoadOrder NextLoadOrder(long shares, std::uint64_t sequence, market::Rng& rng) {
  LoadOrder order;
  order.buy = shares < 0 || (shares == 0 && sequence % 2 == 0);
  order.price_cents = order.buy ? rng.Between(1886, 1889) : rng.Between(1884, 1886);
  order.shares = 100 * rng.Between(1, 10);
  return order;
}

// The shares a load trader's side choice goes by: its position, with its orders that are sent
// and have not ended (on their way, resting) counted as if filled. Counting them is what keeps
// the load trading on any book. Orders that earlier traders left resting on one side (a
// database an earlier run used) take the new traders' first sells and make them short; by the
// position alone they would then only buy, their buys would rest with nobody left to sell, and
// nothing would trade. Counted with its resting buys such a trader is flat, so it sells again
// and its sells meet the other load traders' resting buys. An order counts at its full size
// until it ends, so a partly filled one counts twice in part, by at most its own size and only
// until it ends: nothing is carried over from one order to the next.
class LoadShares {
 public:
  void Sent(bool buy, long shares) { open_ += Signed(buy, shares); }
  // Refused, filled, or its rest cancelled: it no longer counts.
  void Ended(bool buy, long shares) { open_ -= Signed(buy, shares); }
  void Filled(bool buy, long shares) { position_ += Signed(buy, shares); }

  long position() const { return position_; }
  long shares() const { return position_ + open_; }

  // The trader's next order, counted as sent.
  LoadOrder Next(std::uint64_t sequence, market::Rng& rng) {
    const LoadOrder order = NextLoadOrder(shares(), sequence, rng);
    Sent(order.buy, order.shares);
    return order;
  }

 private:
  static long Signed(bool buy, long shares) { return buy ? shares : -shares; }
  long position_ = 0;
  long open_ = 0;
};

// How many orders a trader of an open-loop run should have sent by `now`: its share of the rate
// since `start`, offset by its phase in [0, 1) so that the traders' orders are spread over time
// instead of all falling due at the same instant.
inline std::uint64_t OrdersDue(Clock::time_point start, Clock::time_point now, double per_second,
                               double phase) {
  return static_cast<std::uint64_t>(
      std::chrono::duration<double>(now - start).count() * per_second + phase);
}

inline double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Latencies grouped by the second of the measured time in which their answer came: a stall of
// a few milliseconds shows in its own second instead of vanishing into a whole run's
// percentiles. Empty, and taking nothing, until started.
class SecondSeries {
 public:
  // Takes answers from `from` on, for `seconds` seconds; later ones are left out.
  void Start(Clock::time_point from, std::size_t seconds) {
    from_ = from;
    seconds_.assign(seconds, {});
  }
  void Add(Clock::time_point at, double us) {
    if (at < from_) return;
    const auto i = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(at - from_).count());
    if (i < seconds_.size()) seconds_[i].push_back(us);
  }
  // Another event loop's series of the same seconds.
  void Merge(const SecondSeries& other) {
    if (seconds_.size() < other.seconds_.size()) seconds_.resize(other.seconds_.size());
    for (std::size_t i = 0; i < other.seconds_.size(); ++i) {
      seconds_[i].insert(seconds_[i].end(), other.seconds_[i].begin(), other.seconds_[i].end());
    }
  }
  std::vector<std::vector<double>>& seconds() { return seconds_; }

 private:
  Clock::time_point from_{};
  std::vector<std::vector<double>> seconds_;
};

// Hands each whole record at the front of what a desktop-protocol trader has read to
// handle(code, record) and keeps the part of one that has not all arrived yet.
template <typename Handle>
void TakeWholeRecords(std::string& buffer, Handle&& handle) {
  std::size_t pos = 0;
  while (buffer.size() - pos >= 2) {
    const std::string_view code(buffer.data() + pos, 2);
    const std::size_t size = zv::records::RecordSize(code);
    if (size == 0) throw std::runtime_error("unknown record from the server");
    if (buffer.size() - pos < size) break;
    handle(code, std::string_view(buffer).substr(pos, size));
    pos += size;
  }
  buffer.erase(0, pos);
}

// Runs run(loop) for each event loop on a thread of its own; the first to fail stops the
// others' event loops, and its failure is thrown here once all have ended.
template <typename Loops, typename Run>
void RunEachOnItsThread(Loops& loops, Run&& run) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::vector<std::thread> workers;
  for (auto& loop : loops) {
    workers.emplace_back([&, l = loop.get()] {
      try {
        run(*l);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        for (auto& other : loops) other->io.stop();
      }
    });
  }
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zve::load
