// The web side: the HTTP listener and its connections on the venue thread, one request each,
// answered with the market page's files, the market API's snapshot or the metrics. Parsing a
// request and building the answers are http, market_api and metrics'.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/engine/clock.h"
#include "server/net/asio.h"
#include "server/net/http.h"
#include "server/net/log_throttle.h"
#include "server/net/market_api.h"
#include "server/net/metrics.h"
#include "server/net/server.h"
#include "server/net/sockets.h"
#include "server/net/venue_thread.h"

namespace zve::net {

// One web connection: a request head read, one answer written.
struct WebConnection {
  WebConnection(asio::io_context& io, asio::ip::tcp::socket s, std::uint64_t number)
      : socket(std::move(s)), deadline(io), id(number) {}
  asio::ip::tcp::socket socket;
  std::string head;
  std::array<char, 1024> buffer{};
  std::string response;
  asio::steady_timer deadline;
  std::uint64_t id;
};
using WebConnectionPtr = std::shared_ptr<WebConnection>;

class WebSide {
 public:
  // The figures of the other parts, for /metrics; this side adds its own count.
  using ReadMetrics = std::function<MetricsReading()>;

  // Binds the listener.
  WebSide(VenueThread& venue_thread, const ServeOptions& options, const Clock& clock,
          LogThrottle& accept_log, ReadMetrics read_metrics);
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // On the venue thread.
  void StartAccepting();
  // About once a second: keeps the chart's prices.
  void Sample();

 private:
  void Accept();
  void Read(const WebConnectionPtr& w) ZV_REQUIRES(vt_.role);
  void Answer(const WebConnectionPtr& w) ZV_REQUIRES(vt_.role);
  void End(const WebConnectionPtr& w) ZV_REQUIRES(vt_.role);
  std::optional<WebContent> Page(std::string_view path) ZV_REQUIRES(vt_.role);

  VenueThread& vt_;
  const ServeOptions& options_;
  const Clock& clock_;
  ReadMetrics read_metrics_;
  asio::ip::tcp::acceptor acceptor_{vt_.io};
  AcceptRetry retry_;
  std::map<std::uint64_t, WebConnectionPtr> connections_ ZV_GUARDED_BY(vt_.role);  // oldest first
  std::uint64_t next_ ZV_GUARDED_BY(vt_.role) = 1;
  MarketApi market_api_ ZV_GUARDED_BY(vt_.role);
  std::uint64_t requests_ ZV_GUARDED_BY(vt_.role) = 0;
};

}  // namespace zve::net
