// The loopback echo ceiling: an echo server on its own threads and closed-loop clients on the
// generator's, both in this process; see echo_ceiling.h.
#include "server/load/echo_ceiling.h"

#include <array>
#include <asio.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/records.h"

namespace zve::load {

namespace {

using asio::ip::tcp;

// What an order record and its echo weigh on the wire.
constexpr std::size_t kRecordSize = zv::records::kOrderSize;

// One connection of the echo server: whatever it reads it writes back, one read or write at a
// time, as a network thread of the exchange reads a connection and writes its replies.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket socket) : socket_(std::move(socket)) {}
  void Read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                              if (!ec) self->Write(n);
                            });
  }

 private:
  void Write(std::size_t n) {
    asio::async_write(socket_, asio::buffer(buffer_.data(), n),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                        if (!ec) self->Read();
                      });
  }
  tcp::socket socket_;
  std::array<char, 4096> buffer_{};
};

// The echo server: one listener, its connections dealt to the threads in turn, as the
// exchange's listener deals them to its network threads.
class EchoServer {
 public:
  explicit EchoServer(std::size_t threads) : ios_(std::max<std::size_t>(1, threads)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen(asio::socket_base::max_listen_connections);
    Accept();
    for (auto& io : ios_) threads_.emplace_back([&io] { io.run(); });
  }
  ~EchoServer() {
    for (auto& io : ios_) io.stop();
    for (auto& t : threads_) t.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  struct Io {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    void run() { io.run(); }
    void stop() { io.stop(); }
  };
  // Accepts on the first thread's context and moves each socket to the next thread's.
  void Accept() {
    acceptor_.async_accept(ios_[next_].io, [this](asio::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<EchoSession>(std::move(socket));
      asio::post(ios_[next_].io, [session] { session->Read(); });
      next_ = (next_ + 1) % ios_.size();
      Accept();
    });
  }
  std::vector<Io> ios_;
  tcp::acceptor acceptor_{ios_[0].io};
  std::size_t next_ = 0;  // the accepting thread's
  std::vector<std::thread> threads_;
};

// One client loop's counts; its connections add to them on its thread alone.
struct EchoStats {
  bool measuring = false;
  long round_trips = 0;
  std::vector<double> latencies_us;
};

// A connection of the closed loop: a record goes out, and the next one as soon as the whole
// record has come back.
class EchoClient : public std::enable_shared_from_this<EchoClient> {
 public:
  EchoClient(asio::io_context& io, EchoStats& stats) : socket_(io), stats_(stats) {
    record_.fill('0');
    record_[0] = '1', record_[1] = '2';
  }
  void Start(const tcp::endpoint& endpoint) {
    socket_.async_connect(endpoint, [self = shared_from_this()](asio::error_code ec) {
      if (ec) throw std::runtime_error("echo connect: " + ec.message());
      self->socket_.set_option(tcp::no_delay(true));
      self->connected_ = true;
    });
  }
  bool connected() const { return connected_; }
  void StartLoop() {
    looping_ = true;
    Send();
    Read();
  }
  void Stop() { looping_ = false; }

 private:
  void Send() {
    sent_at_ = Clock::now();
    asio::async_write(socket_, asio::buffer(record_),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                        if (ec) throw std::runtime_error("echo write: " + ec.message());
                      });
  }
  void Read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                              if (ec) throw std::runtime_error("echo read: " + ec.message());
                              self->Received(n);
                              self->Read();
                            });
  }
  void Received(std::size_t n) {
    unread_ += n;
    if (unread_ < kRecordSize) return;
    unread_ -= kRecordSize;
    const auto now = Clock::now();
    if (stats_.measuring) {
      ++stats_.round_trips;
      stats_.latencies_us.push_back(
          std::chrono::duration<double, std::micro>(now - sent_at_).count());
    }
    if (looping_) Send();
  }
  tcp::socket socket_;
  EchoStats& stats_;
  std::array<char, kRecordSize> record_{};
  std::array<char, 4096> chunk_{};
  std::size_t unread_ = 0;
  Clock::time_point sent_at_{};
  bool connected_ = false, looping_ = false;
};

struct EchoLoop {
  asio::io_context io{1};
  EchoStats stats;
  std::vector<std::shared_ptr<EchoClient>> clients;
};

void ConnectAll(std::vector<std::unique_ptr<EchoLoop>>& loops, const tcp::endpoint& endpoint) {
  for (auto& loop : loops) {
    for (auto& c : loop->clients) c->Start(endpoint);
  }
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  for (auto& loop : loops) {
    for (auto& c : loop->clients) {
      while (!c->connected()) {
        if (Clock::now() > give_up) throw std::runtime_error("echo connections took too long");
        // A loop whose connections are all made runs out of work and stops until restarted.
        for (auto& l : loops) {
          l->io.restart();
          l->io.run_for(std::chrono::milliseconds(5));
        }
      }
    }
  }
}

void RunEchoLoop(EchoLoop& loop, Clock::time_point from, Clock::time_point to) {
  loop.io.restart();
  for (auto& c : loop.clients) c->StartLoop();
  loop.io.run_until(from);
  loop.stats.measuring = true;
  loop.io.run_until(to);
  loop.stats.measuring = false;
  for (auto& c : loop.clients) c->Stop();
}

}  // namespace

EchoFigures RunEchoCeiling(const Options& options) {
  EchoServer server(options.echo_threads);
  const std::size_t connections = static_cast<std::size_t>(std::max(1, options.traders));
  std::vector<std::unique_ptr<EchoLoop>> loops;
  const std::size_t threads = std::min(options.threads, connections);
  for (std::size_t i = 0; i < threads; ++i) loops.push_back(std::make_unique<EchoLoop>());
  for (std::size_t i = 0; i < connections; ++i) {
    EchoLoop& loop = *loops[i % threads];
    loop.clients.push_back(std::make_shared<EchoClient>(loop.io, loop.stats));
  }
  ConnectAll(loops, server.endpoint());
  const auto from =
      Clock::now() + std::chrono::milliseconds(static_cast<long>(options.warmup * 1000));
  const auto to = from + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
  RunEachOnItsThread(loops, [&](EchoLoop& l) { RunEchoLoop(l, from, to); });
  EchoFigures figures;
  figures.connections = connections;
  figures.server_threads = std::max<std::size_t>(1, options.echo_threads);
  figures.client_threads = threads;
  std::vector<double> latencies;
  long round_trips = 0;
  for (auto& loop : loops) {
    round_trips += loop->stats.round_trips;
    latencies.insert(latencies.end(), loop->stats.latencies_us.begin(),
                     loop->stats.latencies_us.end());
  }
  figures.round_trips_per_second = static_cast<double>(round_trips) / options.seconds;
  figures.p50_us = Percentile(latencies, 0.50);
  figures.p99_us = Percentile(latencies, 0.99);
  return figures;
}

void PrintEchoCeiling(const EchoFigures& f) {
  std::printf(
      "echo ceiling: %zu connections on %zu+%zu threads, %.0f round trips per second, p50 %.0f "
      "us, p99 %.0f us\n",
      f.connections, f.server_threads, f.client_threads, f.round_trips_per_second, f.p50_us,
      f.p99_us);
}

}  // namespace zve::load
