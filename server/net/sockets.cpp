// The listeners' shared pieces; see sockets.h.
#include "server/net/sockets.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace zve::net {

using asio::ip::tcp;

// The steady clock doesn't move when the system time is set, so differences between two readings
// stay true; a reading says nothing about the date.
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SteadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void Listen(tcp::acceptor& acceptor, const std::string& bind, std::uint16_t port,
            const char* what) {
  asio::error_code ec;
  // A text that is no address sets ec and still yields an endpoint, so ec must be checked before
  // the endpoint is used.
  const tcp::endpoint endpoint(asio::ip::make_address(bind, ec), port);
  if (ec) throw std::runtime_error("bad bind address " + bind);
  acceptor.open(endpoint.protocol());
  // Has to come before bind, or a restarted server could find the port held by its old
  // connections.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint, ec);
  if (ec) {
    throw std::runtime_error(std::string("cannot listen on the ") + what + " port " +
                             std::to_string(port) + ": " + ec.message());
  }
  acceptor.listen(asio::socket_base::max_listen_connections);
}

std::string Peer(const tcp::socket& socket) {
  asio::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::string RemoteAddress(const tcp::socket& socket) {
  asio::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string();
}

void AcceptRetry::Failed(const asio::error_code& ec, std::function<void()> again) {
  // With a first wait of 50 ms and a cap of 300, failures in a row wait 50, 100, 200, 300, 300.
  backoff_ms_ = backoff_ms_ == 0 ? limits_.accept_backoff_ms
                                 : std::min(backoff_ms_ * 2, limits_.accept_backoff_cap_ms);
  if (auto more = log_throttle_.Pass(SteadyMs())) {
    log_("accept failed: " + ec.message() + "; waiting " + std::to_string(backoff_ms_) + " ms" +
         *more);
  }
  timer_.expires_after(std::chrono::milliseconds(backoff_ms_));
  // A wait that is cancelled ends with an error and starts no accept.
  timer_.async_wait([again = std::move(again)](asio::error_code wait_ec) {
    if (!wait_ec) again();
  });
}

}  // namespace zve::net
