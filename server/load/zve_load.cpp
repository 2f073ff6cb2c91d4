// zve-load: a load generator for the ZVE server. It adds its own traders to the server's
// database (random IDs and passwords, never printed), logs them all on over loopback, and either
// offers limit orders open-loop at a rate (a window of them in flight per trader) or runs a
// closed loop (each trader sends its next order when the last one's echo arrives); it reports
// orders per second and the order-to-echo latency, over the run and (--series) for each of its
// seconds. A log-on storm (--logon-storm) logs further traders on at once while the load runs
// and sets the latency of the seconds it took beside that of the seconds before; a soak
// (--soak) sums minutes of seconds up, and --fix-alone lets the FIX sessions run alone before
// the desktop traders join them. The desktop-protocol traders are here; the FIX sessions that
// can run beside them, and the arithmetic of the per-second figures, are in their own files.
#include <sodium.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/records.h"
#include "server/accounts/store.h"
#include "server/engine/order_text.h"
#include "server/load/deep_book.h"
#include "server/load/echo_ceiling.h"
#include "server/load/fix_trader.h"
#include "server/load/load_common.h"
#include "server/load/load_summary.h"
#include "server/market/simulator.h"

namespace {

using asio::ip::tcp;
using zve::load::Clock;
using zve::load::Credentials;
using zve::load::FixStats;
using zve::load::FixTrader;
using zve::load::Options;
using zve::load::Percentile;
using zve::load::Pooled;
using zve::load::RunEachOnItsThread;
using zve::load::TakeWholeRecords;
namespace rec = zv::records;

std::string RandomText(std::size_t length) {
  static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string text(length, ' ');
  for (char& c : text) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return text;
}

// The numbers a database still has for new traders: they are given in turn up to 99999 and
// never again, and every run adds its own traders, so a database that many runs used has none
// left. That is found before any hashing, and nothing is added then.
int NumbersLeft(zve::accounts::Store& store, std::size_t wanted) {
  const std::vector<zve::accounts::Trader> traders = store.LoadTraders();
  const int last = traders.empty() ? 0 : traders.back().number;
  const int left = zve::accounts::kMaxTraderNumber - last;
  if (static_cast<std::size_t>(left) < wanted) {
    throw std::runtime_error("the database has trader numbers for " + std::to_string(left) +
                             " more traders (they end at 99999), and this run adds " +
                             std::to_string(wanted) + "; give zve-load a fresh database");
  }
  return left;
}

// Hashing is slow by design, so the new traders' hashes are made on all cores.
void HashAll(const std::vector<Credentials>& traders, std::vector<std::string>& hashes) {
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = w; i < traders.size(); i += threads) {
        hashes[i] = zve::accounts::HashPassword(traders[i].password);
      }
    });
  }
  for (std::thread& t : workers) t.join();
}

// Every run takes traders of its own, new to the database: whatever earlier traders hold or
// left resting, these start flat and with nothing open. The desktop traders come first, then
// one trader per FIX session, then the log-on storm's traders, then the deep book's. A run's
// IDs share a random tag, drawn again when an ID is taken.
std::vector<Credentials> AddTraders(const Options& options) {
  std::vector<Credentials> traders(static_cast<std::size_t>(
      options.traders + options.fix_sessions_in_use() + options.logon_storm +
      zve::load::DeepBookTraders(options.deep_book)));
  zve::accounts::Store store(options.db);
  const int left = NumbersLeft(store, traders.size());
  std::vector<std::string> hashes(traders.size());
  for (Credentials& t : traders) t.password = RandomText(12);
  HashAll(traders, hashes);
  // $1 billion each: the orders left resting by an open-loop run hold buying power, and a long
  // run at a high rate must not run out of it (each order holds about $10,000 at most).
  constexpr std::int64_t kBalanceCents = 100'000'000'000;
  std::string tag = RandomText(5);  // one run's traders share it
  int first = 0, last = 0;
  for (std::size_t i = 0; i < traders.size(); ++i) {
    std::optional<int> number;
    for (int attempt = 0; !number && attempt < 3; ++attempt) {
      if (attempt > 0) tag = RandomText(5);
      traders[i].id = "L" + tag + std::to_string(1000 + i);
      number = store.AddTrader(traders[i].id, hashes[i], kBalanceCents);
    }
    if (!number) throw std::runtime_error("could not add a load trader");
    if (i == 0) first = *number;
    last = *number;
  }
  std::printf("load traders: %zu new ones added, numbers %d to %d (%d numbers left)\n",
              traders.size(), first, last, left - static_cast<int>(traders.size()));
  std::fflush(stdout);
  return traders;
}

// The side and shares of the line an order record or a cancel record carries.
struct LineSide {
  bool buy = true;
  long shares = 0;
};
std::optional<LineSide> LineOrder(std::string_view record) {
  const auto parsed = zve::engine::ParseOrderText(rec::RecordText(record)).order;
  if (!parsed) return std::nullopt;
  return LineSide{parsed->side == zve::engine::Side::kBuy, parsed->shares};
}

struct Stats {
  std::vector<double> latencies_us;
  zve::load::SecondSeries series;  // the same latencies by second, with --series
  long echoes = 0, notices = 0, executions = 0, self_trades = 0;
  std::string first_refusal;  // why, when the server refuses most orders (a cap, say)
  bool measuring = false;
};

// A desktop-protocol load trader, sending the load's orders as order records.
class Trader : public std::enable_shared_from_this<Trader> {
 public:
  // phase, in [0, 1): how far into its own order interval this trader starts, so that the
  // traders' orders are spread over time instead of all falling due at the same instant.
  Trader(asio::io_context& io, const Options& options, Credentials credentials, Stats& stats,
         std::uint64_t seed, double phase)
      : socket_(io),
        retry_(io),
        options_(options),
        credentials_(std::move(credentials)),
        stats_(stats),
        rng_(seed),
        phase_(phase) {}

  // The local address to connect from; without it, the system's choice.
  void ConnectFrom(std::optional<asio::ip::address> from) { from_ = std::move(from); }
  void Start(const tcp::endpoint& endpoint) {
    if (from_) {
      socket_.open(endpoint.protocol());
      socket_.bind(tcp::endpoint(*from_, 0));
    }
    socket_.async_connect(endpoint, [self = shared_from_this()](asio::error_code ec) {
      if (ec) throw std::runtime_error("connect: " + ec.message());
      self->socket_.set_option(tcp::no_delay(true));
      self->Write(self->LogOnRecord());
      self->Read();
    });
  }
  bool logged_on() const { return number_ != 0; }
  Clock::time_point logged_on_at() const { return logged_on_at_; }

  // Sends the orders that are due by now at this trader's share of the rate: the load is
  // open-loop, so a slow answer does not slow the offered load down.
  void SendDue(Clock::time_point start, Clock::time_point now) {
    if (!logged_on()) return;
    const double per_second = options_.rate / options_.traders;
    const std::uint64_t due = zve::load::OrdersDue(start, now, per_second, phase_);
    std::string batch;
    while (sequence_ < due && static_cast<int>(sent_.size()) < options_.window) {
      batch += NextOrder(now);
    }
    if (sequence_ < due) skipped_ += due - sequence_, sequence_ = due;
    if (!batch.empty()) Write(batch);
  }
  // Closed loop: the first order; each answer then sends the next one until Stop.
  void StartLoop() {
    looping_ = true;
    SendOne();
  }
  void Stop() { looping_ = false; }
  std::uint64_t skipped() const { return skipped_; }

 private:
  // An order on its way: when it was sent, and its side and shares, which stop counting when
  // a notice refuses it.
  struct Waiting {
    Clock::time_point time;
    bool buy = true;
    int shares = 0;
  };

  std::string NextOrder(Clock::time_point now) {
    const zve::load::LoadOrder load = shares_.Next(sequence_, rng_);
    ++sequence_;
    sent_.push_back({now, load.buy, load.shares});
    zve::engine::ParsedOrder order;
    order.side = load.buy ? zve::engine::Side::kBuy : zve::engine::Side::kSell;
    order.price = load.price_cents;
    order.shares = load.shares;
    order.instrument = zve::load::kLoadInstrument;
    order.kind = zve::engine::Kind::kLimit;
    order.trader = number_;
    return std::string(rec::kOrderCode) + zve::engine::OrderText(order);
  }

  void SendOne() { Write(NextOrder(Clock::now())); }

  void Write(const std::string& bytes) {
    pending_ += bytes;
    if (writing_) return;
    writing_ = true;
    in_flight_.swap(pending_);
    pending_.clear();
    asio::async_write(socket_, asio::buffer(in_flight_),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                        if (ec) throw std::runtime_error("write: " + ec.message());
                        self->writing_ = false;
                        if (!self->pending_.empty()) self->Write("");
                      });
  }

  void Read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                              if (ec) throw std::runtime_error("read: " + ec.message());
                              self->buffer_.append(self->chunk_.data(), n);
                              self->Records();
                              self->Read();
                            });
  }

  void Records() {
    TakeWholeRecords(
        buffer_, [this](std::string_view code, std::string_view record) { Handle(code, record); });
  }

  void Handle(std::string_view code, std::string_view record) {
    if (code == rec::kAccountCode && number_ == 0) {
      number_ = std::atoi(std::string(record.substr(2, 6)).c_str());
      logged_on_at_ = Clock::now();
    } else if (code == rec::kOrderCode && number_ != 0) {
      Echoed(record);
    } else if (code == rec::kCancelCode) {
      // The order filled or its rest was cancelled: it no longer counts.
      if (const auto order = LineOrder(record)) shares_.Ended(order->buy, order->shares);
    } else if (code == rec::kExecutionCode) {
      Executed(record);
    } else if (code == rec::kNoticeCode) {
      Noticed(record.substr(rec::notice::kText));
    }
  }

  // A refusal answers an order in place of its echo; a self-trade notice follows an echo and
  // answers nothing. Before log-on, a busy server is asked again a little later.
  void Noticed(std::string_view text) {
    if (number_ != 0 && text.substr(0, 13) == "Order refused") {
      if (stats_.measuring && stats_.first_refusal.empty()) {
        stats_.first_refusal = std::string(text.substr(0, text.find('\0')));
      }
      return Answered(true);
    }
    if (number_ != 0 && text.substr(0, 15) == "Order cancelled") {
      if (stats_.measuring) ++stats_.self_trades;
      return;
    }
    if (number_ == 0 && text.substr(0, 12) == "Log-on busy:") return RetryLogOn();
    throw std::runtime_error("unexpected notice for a load trader: " +
                             std::string(text.substr(0, text.find('\0'))));
  }

  void RetryLogOn() {
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (!ec) self->Write(self->LogOnRecord());
    });
  }

  std::string LogOnRecord() const {
    std::string logon(rec::kAccountSize, '\0');
    logon.replace(0, 2, rec::kAccountCode);
    logon.replace(rec::account::kTraderId, credentials_.id.size(), credentials_.id);
    logon.replace(rec::account::kPassword, 12, credentials_.password);
    return logon;
  }

  // An order record is the echo of the oldest order on its way, or, with none on its way, an
  // open order listed at log-on, which counts until it ends like the trader's own.
  void Echoed(std::string_view record) {
    if (!sent_.empty()) return Answered(false);
    if (const auto order = LineOrder(record)) shares_.Sent(order->buy, order->shares);
  }

  // An order's echo, or the notice that refused it.
  void Answered(bool refused) {
    if (sent_.empty()) return;
    const Waiting answered = sent_.front();
    const auto now = Clock::now();
    const double us = std::chrono::duration<double, std::micro>(now - answered.time).count();
    sent_.pop_front();
    if (refused) shares_.Ended(answered.buy, answered.shares);
    if (looping_) SendOne();
    if (!stats_.measuring) return;
    if (refused) ++stats_.notices;
    ++stats_.echoes;
    stats_.latencies_us.push_back(us);
    stats_.series.Add(now, us);
  }

  // "15", the side (5 columns) and the shares (7 columns) of the execution line.
  void Executed(std::string_view record) {
    const long shares = std::atol(std::string(record.substr(7, 7)).c_str());
    shares_.Filled(record.substr(2, 3) == "Buy", shares);
    if (stats_.measuring) ++stats_.executions;
  }

  tcp::socket socket_;
  asio::steady_timer retry_;
  std::optional<asio::ip::address> from_;
  const Options& options_;
  Credentials credentials_;
  Stats& stats_;
  zve::market::Rng rng_;
  double phase_;
  int number_ = 0;
  Clock::time_point logged_on_at_{};
  zve::load::LoadShares shares_;
  bool looping_ = false;
  std::uint64_t sequence_ = 0;
  std::uint64_t skipped_ = 0;
  std::deque<Waiting> sent_;
  std::array<char, 16384> chunk_{};
  std::string buffer_, pending_, in_flight_;
  bool writing_ = false;
};

// One event loop thread with its share of the traders and FIX sessions; the generator itself
// must not be what limits the rate or adds to the latency. The pacer lives with the loop, since
// its last wait may already be due when the measured run ends and the loop runs again for the
// FIX sessions' Logouts.
struct Loop {
  asio::io_context io{1};
  asio::steady_timer pacer{io};
  bool pacing = false;
  Stats stats;
  FixStats fix_stats;
  std::vector<std::shared_ptr<Trader>> traders;
  std::vector<std::shared_ptr<FixTrader>> fix_traders;
  // The log-on storm's traders, started together by the timer.
  std::vector<std::shared_ptr<Trader>> storm;
  asio::steady_timer storm_timer{io};
  // When the desktop traders start sending: with the run, or after the FIX sessions' time alone.
  Clock::time_point desktop_from{};
  asio::steady_timer desktop_timer{io};
};

void Pace(Loop& loop, const Options& options, Clock::time_point begin) {
  if (!loop.pacing) return;
  const auto now = Clock::now();
  if (!options.closed_loop && now >= loop.desktop_from) {
    for (auto& t : loop.traders) t->SendDue(loop.desktop_from, now);
  }
  if (!options.fix_closed_loop) {
    for (auto& t : loop.fix_traders) t->SendDue(begin, now);
  }
  loop.pacer.expires_after(std::chrono::microseconds(200));
  loop.pacer.async_wait([&loop, &options, begin](asio::error_code ec) {
    if (!ec) Pace(loop, options, begin);
  });
}

// The seconds of the measured time, a last one cut short among them.
std::size_t SeriesSeconds(const Options& options) {
  return static_cast<std::size_t>(std::ceil(options.seconds));
}

// The storm's first tries, at its second of the measured time.
Clock::time_point StormStart(const Options& options, Clock::time_point measure_from) {
  return measure_from + std::chrono::milliseconds(static_cast<long>(options.storm_at * 1000));
}

// The local address the storm's ith trader connects from: 127.0.0.2 onwards in turn when the
// storm comes from several addresses, else the system's choice.
std::optional<asio::ip::address> StormSource(const Options& options, std::size_t i) {
  if (options.storm_addresses <= 1) return std::nullopt;
  const auto turn = static_cast<unsigned>(i % static_cast<std::size_t>(options.storm_addresses));
  return asio::ip::make_address_v4(asio::ip::address_v4::uint_type{0x7f000002u + turn});
}

void StartStorm(Loop& loop, const Options& options, Clock::time_point measure_from) {
  if (loop.storm.empty()) return;
  const tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
  loop.storm_timer.expires_at(StormStart(options, measure_from));
  loop.storm_timer.async_wait([&loop, endpoint](asio::error_code ec) {
    if (ec) return;
    for (auto& t : loop.storm) t->Start(endpoint);
  });
}

// The closed loop's desktop traders start with the run, or once the FIX sessions' time alone
// is over.
void StartDesktopLoop(Loop& loop, const Options& options) {
  if (!options.closed_loop) return;
  loop.desktop_timer.expires_at(loop.desktop_from);
  loop.desktop_timer.async_wait([&loop](asio::error_code ec) {
    if (ec) return;
    for (auto& t : loop.traders) t->StartLoop();
  });
}

// The per-second latencies are kept for what reads them: the series file, the storm's
// seconds, the FIX mix's phases and the soak's summary.
bool WantsSeries(const Options& options) {
  return !options.series.empty() || options.logon_storm > 0 || options.fix_alone > 0 ||
         options.soak_minutes > 0;
}

void RunLoop(Loop& loop, const Options& options, Clock::time_point begin,
             Clock::time_point measure_from, Clock::time_point measure_to) {
  if (WantsSeries(options)) {
    loop.stats.series.Start(measure_from, SeriesSeconds(options));
    loop.fix_stats.series.Start(measure_from, SeriesSeconds(options));
  }
  StartStorm(loop, options, measure_from);
  loop.desktop_from =
      options.fix_alone > 0
          ? measure_from + std::chrono::milliseconds(static_cast<long>(options.fix_alone * 1000))
          : begin;
  StartDesktopLoop(loop, options);
  if (options.fix_closed_loop) {
    for (auto& t : loop.fix_traders) t->StartLoop();
  }
  // The storm's loop has no orders to pace.
  loop.pacing = (!options.closed_loop || !options.fix_closed_loop) &&
                (!loop.traders.empty() || !loop.fix_traders.empty());
  Pace(loop, options, begin);
  loop.io.run_until(measure_from);
  loop.stats.measuring = loop.fix_stats.measuring = true;
  loop.io.run_until(measure_to);
  loop.stats.measuring = loop.fix_stats.measuring = false;
  loop.pacing = false;
  loop.pacer.cancel();
  loop.storm_timer.cancel();
  loop.desktop_timer.cancel();
  for (auto& t : loop.traders) t->Stop();
  for (auto& t : loop.fix_traders) t->Stop();
}

using Loops = std::vector<std::unique_ptr<Loop>>;

// Trader i of a kind is the (i / loops)th of loop i % loops.
template <typename T>
T& Nth(Loops& loops, std::vector<std::shared_ptr<T>> Loop::*kind, std::size_t i) {
  return *((*loops[i % loops.size()]).*kind)[i / loops.size()];
}

// Traders connect and log on with at most --logon-batch of them in progress at once, as traders
// arriving would (the server bounds the log-ons pending per address), a new one starting as each
// logs on, so the pace is the server's checks' and not the slowest of a batch. A server that
// refuses or never answers ends the run after a minute without a log-on instead of hanging it.
template <typename T>
void LogOnAll(Loops& loops, std::vector<std::shared_ptr<T>> Loop::*kind, const Options& options,
              const tcp::endpoint& endpoint, std::size_t count) {
  std::vector<std::size_t> in_progress;
  std::size_t next = 0;
  auto give_up = Clock::now() + std::chrono::seconds(60);
  while (next < count || !in_progress.empty()) {
    while (next < count && in_progress.size() < options.logon_batch) {
      Nth(loops, kind, next).Start(endpoint);
      in_progress.push_back(next++);
    }
    for (auto& l : loops) l->io.run_for(std::chrono::milliseconds(1));
    const std::size_t before = in_progress.size();
    in_progress.erase(
        std::remove_if(in_progress.begin(), in_progress.end(),
                       [&](std::size_t i) { return Nth(loops, kind, i).logged_on(); }),
        in_progress.end());
    if (in_progress.size() < before) give_up = Clock::now() + std::chrono::seconds(60);
    if (Clock::now() > give_up) throw std::runtime_error("no log-on for a minute");
  }
}

// Deals the credentials out over the loops: the desktop traders' first, then the FIX
// sessions', then the storm's, which all go to a loop of their own: their connects, log-ons
// and the pictures they are sent then do not delay the loops that time the orders. Each kind's
// traders start at phases spread over their order interval.
void MakeTraders(Loops& loops, Loop& storm_loop, const Options& options,
                 std::vector<Credentials> credentials) {
  const auto desktop = static_cast<std::size_t>(options.traders);
  const auto storm = static_cast<std::size_t>(options.logon_storm);
  const std::size_t fix = credentials.size() - desktop - storm;
  for (std::size_t i = 0; i < desktop; ++i) {
    Loop& loop = *loops[i % loops.size()];
    loop.traders.push_back(
        std::make_shared<Trader>(loop.io, options, std::move(credentials[i]), loop.stats, i + 1,
                                 static_cast<double>(i) / static_cast<double>(desktop)));
  }
  for (std::size_t i = 0; i < fix; ++i) {
    Loop& loop = *loops[i % loops.size()];
    loop.fix_traders.push_back(std::make_shared<FixTrader>(
        loop.io, options, std::move(credentials[desktop + i]), loop.fix_stats, desktop + i + 1,
        static_cast<double>(i) / static_cast<double>(fix)));
  }
  for (std::size_t i = 0; i < storm; ++i) {
    storm_loop.storm.push_back(
        std::make_shared<Trader>(storm_loop.io, options, std::move(credentials[desktop + fix + i]),
                                 storm_loop.stats, desktop + fix + i + 1, 0));
    storm_loop.storm.back()->ConnectFrom(StormSource(options, i));
  }
}

void LogOnEveryone(Loops& loops, const Options& options) {
  const auto host = asio::ip::make_address(options.host);
  const std::size_t desktop = static_cast<std::size_t>(options.traders);
  const auto fix = static_cast<std::size_t>(options.fix_sessions_in_use());
  LogOnAll(loops, &Loop::traders, options, tcp::endpoint(host, options.port), desktop);
  if (desktop > 0) std::cerr << "all " << desktop << " traders logged on\n";
  if (fix == 0) return;
  LogOnAll(loops, &Loop::fix_traders, options, tcp::endpoint(host, *options.fix_port), fix);
  std::cerr << "all " << fix << " FIX sessions logged on\n";
}

// The FIX sessions end with a Logout each, so that the server sees them leave cleanly; a server
// that does not answer within two seconds is left to notice the closed connections.
void LogOutFix(Loops& loops) {
  for (auto& loop : loops) {
    for (auto& t : loop->fix_traders) t->LogOut();
  }
  const auto give_up = Clock::now() + std::chrono::seconds(2);
  for (auto& loop : loops) {
    for (auto& t : loop->fix_traders) {
      while (!t->logged_out() && Clock::now() < give_up) {
        for (auto& l : loops) l->io.run_for(std::chrono::milliseconds(5));
      }
    }
  }
}

// All loops start together, warm up, and measure the same interval. A loop that fails (the
// server went away) stops all of them; the failure is reported once they have ended, instead of
// ending the program from a worker thread. Returns the wall-clock time the measuring began, by
// which the series' seconds can be set beside what else happened on the machine; `from` is the
// same instant by the steady clock.
std::chrono::system_clock::time_point RunMeasured(Loops& loops, const Options& options,
                                                  Clock::time_point& from) {
  const auto wall_begin = std::chrono::system_clock::now();
  const auto begin = Clock::now();
  from = begin + std::chrono::milliseconds(static_cast<long>(options.warmup * 1000));
  const auto to = from + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
  RunEachOnItsThread(loops, [&](Loop& l) { RunLoop(l, options, begin, from, to); });
  return wall_begin + std::chrono::duration_cast<std::chrono::system_clock::duration>(from - begin);
}

void ReportDesktop(const Loops& loops, const Options& options) {
  Stats total;
  std::uint64_t skipped = 0;
  std::size_t traders = 0;
  for (auto& loop : loops) {
    total.echoes += loop->stats.echoes;
    total.notices += loop->stats.notices;
    total.executions += loop->stats.executions;
    total.self_trades += loop->stats.self_trades;
    if (total.first_refusal.empty()) total.first_refusal = loop->stats.first_refusal;
    total.latencies_us.insert(total.latencies_us.end(), loop->stats.latencies_us.begin(),
                              loop->stats.latencies_us.end());
    for (auto& t : loop->traders) skipped += t->skipped();
    traders += loop->traders.size();
  }
  const double elapsed = options.seconds - options.fix_alone;  // the desktop traders' own time
  std::vector<double>& l = total.latencies_us;
  if (options.closed_loop) {
    std::printf("traders %zu, closed loop (next order on each echo), %.1f s\n", traders, elapsed);
  } else {
    std::printf("traders %zu, offered %.0f orders per second, %.1f s\n", traders, options.rate,
                elapsed);
    std::printf("orders not sent because %d were already waiting: %llu\n", options.window,
                static_cast<unsigned long long>(skipped));
  }
  std::printf(
      "orders answered %ld (%.0f per second), refused %ld, executions %ld, cancelled as "
      "self-trades %ld\n",
      total.echoes, total.echoes / elapsed, total.notices, total.executions, total.self_trades);
  if (!total.first_refusal.empty()) std::printf("first refusal: %s\n", total.first_refusal.c_str());
  if (options.closed_loop && options.echo_round_trips > 0) {
    std::printf("closed loop / echo ceiling: %.2f\n",
                total.echoes / elapsed / options.echo_round_trips);
  }
  std::printf("order-to-echo latency: p50 %.0f us, p99 %.0f us, p99.9 %.0f us, max %.0f us\n",
              Percentile(l, 0.50), Percentile(l, 0.99), Percentile(l, 0.999), Percentile(l, 1.0));
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opened before the run, so that a path that cannot be written fails at once.
File OpenSeries(const Options& options) {
  if (options.series.empty()) return File(nullptr, std::fclose);
  File file(std::fopen(options.series.c_str(), "w"), std::fclose);
  if (!file) throw std::runtime_error("cannot write the series file " + options.series);
  return file;
}

// The desktop orders' (echoes and refusals) latencies by second, over all loops.
zve::load::SecondSeries MergedSeries(const Loops& loops) {
  zve::load::SecondSeries all;
  for (auto& loop : loops) all.Merge(loop->stats.series);
  return all;
}

// The FIX orders' latencies (to their first report) by second, over all loops.
zve::load::SecondSeries MergedFixSeries(const Loops& loops) {
  zve::load::SecondSeries all;
  for (auto& loop : loops) all.Merge(loop->fix_stats.series);
  return all;
}

// One line per measured second: its start (Unix time in ms), the desktop orders answered in it
// and their order-to-echo latency, and with FIX sessions the same of their orders; a second
// without answers has 0s.
void WriteSeries(const Loops& loops, const Options& options, std::FILE* file,
                 std::chrono::system_clock::time_point from) {
  zve::load::SecondSeries desktop = MergedSeries(loops), fix = MergedFixSeries(loops);
  const std::vector<zve::load::SecondFigures> desktop_figures = zve::load::FiguresBySecond(desktop);
  const std::vector<zve::load::SecondFigures> fix_figures = zve::load::FiguresBySecond(fix);
  const auto from_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(from.time_since_epoch()).count();
  const std::string csv = zve::load::SeriesCsv(
      from_ms, desktop_figures, options.fix_sessions_in_use() > 0 ? &fix_figures : nullptr);
  if (std::fwrite(csv.data(), 1, csv.size(), file) != csv.size() || std::fflush(file) != 0)
    throw std::runtime_error("cannot write the series file");
}

// A soak's summary for each kind of order that ran, and the FIX mix's two phases.
void ReportSeconds(const Loops& loops, const Options& options) {
  zve::load::SecondSeries desktop = MergedSeries(loops), fix = MergedFixSeries(loops);
  if (options.soak_minutes > 0 && options.traders > 0)
    zve::load::PrintSoak("desktop orders",
                         zve::load::Summarize(zve::load::FiguresBySecond(desktop)));
  if (options.soak_minutes > 0 && options.fix_sessions_in_use() > 0)
    zve::load::PrintSoak("FIX orders", zve::load::Summarize(zve::load::FiguresBySecond(fix)));
  if (options.fix_alone > 0) zve::load::PrintMix(zve::load::MixOf(fix, options.fix_alone));
}

// How long the storm took (its first tries to its last log-on), how many of its traders logged
// on by the end, and the order latency of the whole seconds before it against the seconds from
// its start to its last log-on (to the end of the measured time when some never logged on).
void ReportStorm(const Loops& loops, const Options& options, Clock::time_point measure_from) {
  const Clock::time_point start = StormStart(options, measure_from);
  Clock::time_point last = start;
  std::size_t done = 0;
  for (auto& loop : loops) {
    for (auto& t : loop->storm) {
      if (!t->logged_on()) continue;
      ++done;
      last = std::max(last, t->logged_on_at());
    }
  }
  const auto storm = static_cast<std::size_t>(options.logon_storm);
  const double took = std::chrono::duration<double>(last - start).count();
  zve::load::SecondSeries series = MergedSeries(loops);
  const auto first_second = static_cast<std::size_t>(std::floor(options.storm_at));
  const std::size_t end_second =
      done == storm ? static_cast<std::size_t>(std::floor(options.storm_at + took)) + 1
                    : SeriesSeconds(options);
  std::vector<double> before = Pooled(series, 0, first_second);
  std::vector<double> during = Pooled(series, first_second, end_second);
  std::printf(
      "log-on storm: %zu of %zu traders logged on, %.2f s from the first try to the last "
      "log-on%s\n",
      done, storm, took, done == storm ? "" : " (not all by the end)");
  std::printf(
      "orders in the %zu s before the storm: p99 %.0f us, max %.0f us; in the %zu s from "
      "its start: p99 %.0f us, max %.0f us; p99 during / before %.2f\n",
      first_second, Percentile(before, 0.99), Percentile(before, 1.0), end_second - first_second,
      Percentile(during, 0.99), Percentile(during, 1.0),
      Percentile(before, 0.99) > 0 ? Percentile(during, 0.99) / Percentile(before, 0.99) : 0.0);
}

void Report(const Loops& loops, const Options& options) {
  if (options.traders > 0) ReportDesktop(loops, options);
  if (options.fix_sessions_in_use() == 0) return;
  FixStats total;
  std::uint64_t skipped = 0;
  std::size_t sessions = 0, unanswered = 0;
  for (auto& loop : loops) {
    total.Add(loop->fix_stats);
    for (auto& t : loop->fix_traders) skipped += t->skipped(), unanswered += t->unanswered();
    sessions += loop->fix_traders.size();
  }
  zve::load::ReportFix(total, sessions, options, skipped, unanswered);
}

// The deep book's traders, the last of the run's credentials, taken off them.
std::vector<Credentials> TakeBookTraders(const Options& options,
                                         std::vector<Credentials>& credentials) {
  const auto book = static_cast<std::size_t>(zve::load::DeepBookTraders(options.deep_book));
  std::vector<Credentials> taken(std::make_move_iterator(credentials.end() - book),
                                 std::make_move_iterator(credentials.end()));
  credentials.resize(credentials.size() - book);
  return taken;
}

void RunLoad(const Options& options, std::vector<Credentials> credentials, std::FILE* series) {
  zve::load::RestDeepBook(options, TakeBookTraders(options, credentials));
  Loops loops;
  const std::size_t threads = std::min(options.threads, credentials.size());
  for (std::size_t i = 0; i < threads; ++i) loops.push_back(std::make_unique<Loop>());
  auto storm_loop = std::make_unique<Loop>();
  MakeTraders(loops, *storm_loop, options, std::move(credentials));
  LogOnEveryone(loops, options);
  // Joins the others only now: the log-ons before the run deal traders over the trading loops.
  if (options.logon_storm > 0) loops.push_back(std::move(storm_loop));
  zve::load::ServerMemory memory{options.server_pid, {}, {}, {}};
  if (memory.pid > 0) memory.start_kb = zve::load::ProcessKb(memory.pid, "VmRSS");
  Clock::time_point steady_from;
  const auto measured_from = RunMeasured(loops, options, steady_from);
  if (memory.pid > 0) {
    memory.end_kb = zve::load::ProcessKb(memory.pid, "VmRSS");
    memory.peak_kb = zve::load::ProcessKb(memory.pid, "VmHWM");
  }
  Report(loops, options);
  if (options.logon_storm > 0) ReportStorm(loops, options, steady_from);
  ReportSeconds(loops, options);
  if (memory.pid > 0) zve::load::PrintMemory(memory);
  if (series) WriteSeries(loops, options, series, measured_from);
  LogOutFix(loops);
}

constexpr const char* kFixHelp =
    "FIX mode: with --fix-port, --fix-sessions further load traders log on to the server's\n"
    "FIX gateway (FIX 4.4, SenderCompID the trader's ID, TargetCompID ZVE, Username 553 and\n"
    "Password 554, sequence numbers reset at log-on) beside the desktop-protocol traders, which\n"
    "keep trading at --rate (--traders 0 leaves them out). Each session sends limit\n"
    "NewOrderSingle for ZVN at the desktop traders' prices, so that both kinds trade with each\n"
    "other: open-loop at its share of --fix-rate (at most --fix-window waiting), or with\n"
    "--fix-closed-loop its next order on each order's first ExecutionReport. Sessions answer\n"
    "TestRequest and ResendRequest and send Heartbeats. Reported: NewOrderSingle accepted per\n"
    "second, order-to-first-ExecutionReport latency (New or Rejected, whichever comes first),\n"
    "rejects and cancels by their Text, and the sessions' upkeep.";

void AddFixOptions(CLI::App& cli, Options& options) {
  cli.add_option("--fix-port", options.fix_port, "The server's FIX port; turns the FIX mode on");
  cli.add_option("--fix-sessions", options.fix_sessions, "FIX sessions, one load trader each")
      ->capture_default_str()
      ->check(CLI::Range(1, 5000));
  cli.add_option("--fix-rate", options.fix_rate,
                 "NewOrderSingle per second offered, all FIX sessions together")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  cli.add_option("--fix-window", options.fix_window, "NewOrderSingle in flight per FIX session")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  cli.add_flag("--fix-closed-loop", options.fix_closed_loop,
               "Each FIX session sends its next order on the last one's first report");
  cli.add_option("--fix-heartbeat", options.fix_heartbeat, "HeartBtInt of the FIX sessions, s")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  cli.footer(kFixHelp);
}

void AddSoakOptions(CLI::App& cli, Options& options) {
  cli.add_option("--fix-alone", options.fix_alone,
                 "Seconds at the start of the measured time in which only the FIX sessions "
                 "send; the desktop traders then join, and the FIX latency is reported for "
                 "each phase with the ratio of their p99s")
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--soak", options.soak_minutes,
                 "Minutes of measured time (in place of --seconds), summed up at the end: the "
                 "worst second's p99 and max, the p99 of the seconds' p99s and the drift from "
                 "the first minute to the last, for desktop and FIX orders (every answer is "
                 "kept until the end: about 50 MB a minute at 50,000 orders a second)")
      ->check(CLI::PositiveNumber);
  cli.add_option("--server-pid", options.server_pid,
                 "The server's process ID: its resident memory (from /proc) at the start and "
                 "the end of the measured time")
      ->check(CLI::PositiveNumber);
}

// What the soak and FIX-mix options need of the others; the soak's minutes become the
// measured time.
std::optional<std::string> CheckSoakOptions(Options& options) {
  if (options.soak_minutes > 0) options.seconds = options.soak_minutes * 60;
  if (options.fix_alone <= 0) return std::nullopt;
  if (!options.fix_port || options.traders == 0)
    return "--fix-alone needs --fix-port and desktop traders";
  if (options.fix_alone + 2 > options.seconds)
    return "--fix-alone leaves no whole second with both loads in the measured time";
  return std::nullopt;
}

void AddDeepBookOptions(CLI::App& cli, Options& options) {
  cli.add_option("--deep-book", options.deep_book,
                 "GTC limit orders rested before the run, both sides over up to 1000 price levels "
                 "each, away from the load's prices (bids from 18.50 down, asks from 19.20 up), "
                 "by book traders of the run's own (one per 5000 orders)")
      ->capture_default_str()
      ->check(CLI::Range(0, 10'000'000));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"zve-load: orders per second and order-to-echo latency against a ZVE server"};
  Options options;
  cli.add_option("--host", options.host)->capture_default_str();
  cli.add_option("--port", options.port, "The server's exchange port")->capture_default_str();
  cli.add_option("--db", options.db, "The server's database, where load traders are added")
      ->capture_default_str();
  cli.add_option("--traders", options.traders, "Desktop-protocol traders (0: FIX sessions only)")
      ->capture_default_str()
      ->check(CLI::Range(0, 5000));
  cli.add_option("--window", options.window, "Orders in flight per trader")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  cli.add_option("--rate", options.rate, "Orders per second offered, all traders together")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  cli.add_option("--seconds", options.seconds, "Measured time")->capture_default_str();
  cli.add_option("--warmup", options.warmup, "Time before measuring")->capture_default_str();
  cli.add_flag("--closed-loop", options.closed_loop,
               "Each trader sends its next order when the last one's echo arrives (no --rate)");
  cli.add_option("--threads", options.threads, "Event loop threads of the generator")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  cli.add_option("--logon-batch", options.logon_batch, "Log-ons in progress at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  cli.add_option("--series", options.series,
                 "Also writes, for each measured second, the desktop orders answered and their "
                 "latency's p50, p99 and max to this CSV file (and the same of the FIX orders "
                 "when FIX sessions run)");
  cli.add_option("--logon-storm", options.logon_storm,
                 "Further desktop traders who all log on at --storm-at while the load runs "
                 "(they send no orders)")
      ->capture_default_str()
      ->check(CLI::Range(0, 5000));
  cli.add_option("--storm-at", options.storm_at,
                 "The second of the measured time at which the log-on storm starts")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--storm-addresses", options.storm_addresses,
                 "The storm's traders connect from this many addresses in turn, 127.0.0.2 "
                 "onwards (1: the system's choice)")
      ->capture_default_str()
      ->check(CLI::Range(1, 250));
  AddFixOptions(cli, options);
  AddSoakOptions(cli, options);
  AddDeepBookOptions(cli, options);
  cli.add_flag("--echo-ceiling", options.echo_ceiling,
               "First runs the same closed loop of --traders connections against a loopback echo "
               "server in this process; with --closed-loop the run against the server follows and "
               "prints its ratio to it");
  cli.add_option("--echo-threads", options.echo_threads,
                 "The echo server's threads (twice the server's --network-threads default: the "
                 "loopback's best, which more threads do not raise)")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  CLI11_PARSE(cli, argc, argv);
  if (const auto wrong = CheckSoakOptions(options)) {
    std::cerr << "zve-load: " << *wrong << "\n";
    return 1;
  }
  if (options.logon_storm > 0 && options.storm_at >= options.seconds) {
    std::cerr << "zve-load: --storm-at must fall within the measured --seconds\n";
    return 1;
  }
  if (options.traders + options.fix_sessions_in_use() == 0) {
    std::cerr << "zve-load: no traders: --traders 0 needs --fix-port\n";
    return 1;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    if (options.echo_ceiling) {
      const zve::load::EchoFigures echo = zve::load::RunEchoCeiling(options);
      zve::load::PrintEchoCeiling(echo);
      if (!options.closed_loop) return 0;
      options.echo_round_trips = echo.round_trips_per_second;
    }
    const File series = OpenSeries(options);
    RunLoad(options, AddTraders(options), series.get());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zve-load: " << e.what() << "\n";
    return 1;
  }
}
