// Small pieces the server's listeners share: binding a listener, naming a peer, the steady clock
// in milliseconds and microseconds, and the wait after a failed accept. Each listener's own
// accepting is in its part (exchange connections, web side, FIX front).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/net/asio.h"
#include "server/net/limits.h"
#include "server/net/log_throttle.h"

namespace zve::net {

std::int64_t SteadyMs();
std::int64_t SteadyUs();

// Binds and listens on bind:port; throws std::runtime_error naming what the port is for.
void Listen(asio::ip::tcp::acceptor& acceptor, const std::string& bind, std::uint16_t port,
            const char* what);
// "address:port", or "?" when the socket has no peer any more.
std::string Peer(const asio::ip::tcp::socket& socket);
// The peer's address without the port, or "?".
std::string RemoteAddress(const asio::ip::tcp::socket& socket);

// An accept that failed (out of file descriptors, most often) is tried again after a wait that
// doubles while the errors go on, so the loop neither spins nor floods the log. One per
// listener; the log throttle may be shared.
class AcceptRetry {
 public:
  AcceptRetry(asio::io_context& io, const EdgeLimits& limits, LogThrottle& log_throttle,
              std::function<void(const std::string&)> log)
      : timer_(io), limits_(limits), log_throttle_(log_throttle), log_(std::move(log)) {}
  // After a good accept: the next failure waits the shortest time again.
  void Succeeded() { backoff_ms_ = 0; }
  void Failed(const asio::error_code& ec, std::function<void()> again);

 private:
  asio::steady_timer timer_;
  const EdgeLimits& limits_;
  LogThrottle& log_throttle_;
  std::function<void(const std::string&)> log_;
  std::int64_t backoff_ms_ = 0;
};

}  // namespace zve::net
