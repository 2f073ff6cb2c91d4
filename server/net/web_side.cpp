// The web side's connections and answers; see web_side.h.
#include "server/net/web_side.h"

#include "server/web/assets.h"

namespace zve::net {

using asio::ip::tcp;

WebSide::WebSide(VenueThread& venue_thread, const ServeOptions& options, const Clock& clock,
                 LogThrottle& accept_log, ReadMetrics read_metrics)
    : vt_(venue_thread),
      options_(options),
      clock_(clock),
      read_metrics_(std::move(read_metrics)),
      retry_(vt_.io, options.limits, accept_log, [this](const std::string& l) { vt_.Log(l); }),
      market_api_(options.anonymous_board) {
  Listen(acceptor_, options_.bind, options_.http_port, "http");
}

void WebSide::StartAccepting() {
  vt_.role.AssertHere();
  Accept();
}

void WebSide::Sample() {
  vt_.role.AssertHere();
  market_api_.Sample(*vt_.venue, clock_.NowMs());
}

// At the cap, the oldest web connection is closed for the newest: a request takes a moment, so
// the oldest is most likely one that sends nothing.
void WebSide::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
    vt_.role.AssertHere();
    if (ec == asio::error::operation_aborted) return;
    if (ec) return retry_.Failed(ec, [this] { Accept(); });
    retry_.Succeeded();
    if (connections_.size() >= options_.limits.max_http_connections) {
      End(WebConnectionPtr(connections_.begin()->second));
    }
    auto w = std::make_shared<WebConnection>(vt_.io, std::move(socket), next_++);
    connections_.emplace(w->id, w);
    w->deadline.expires_after(std::chrono::milliseconds(options_.limits.http_deadline_ms));
    w->deadline.async_wait([this, w](asio::error_code wait_ec) {
      vt_.role.AssertHere();
      if (!wait_ec) End(w);
    });
    Read(w);
    Accept();
  });
}

void WebSide::End(const WebConnectionPtr& w) {
  asio::error_code ec;
  w->deadline.cancel();
  w->socket.close(ec);
  connections_.erase(w->id);
}

// Reads the request head up to its blank line, within a size and a time limit.
void WebSide::Read(const WebConnectionPtr& w) {
  w->socket.async_read_some(asio::buffer(w->buffer), [this, w](asio::error_code ec, std::size_t n) {
    vt_.role.AssertHere();
    if (ec) return End(w);
    w->head.append(w->buffer.data(), n);
    if (HeadComplete(w->head)) return Answer(w);
    if (w->head.size() > kMaxHttpRequest) return End(w);
    Read(w);
  });
}

// The whole response goes out in one write, then the connection is closed.
void WebSide::Answer(const WebConnectionPtr& w) {
  ++requests_;
  w->response = HttpResponse(w->head, options_.advertise, [this](std::string_view path) {
    vt_.role.AssertHere();
    return Page(path);
  });
  vt_.Log("http " + Peer(w->socket) + " " + std::string(RequestLine(w->head).substr(0, 100)));
  asio::async_write(w->socket, asio::buffer(w->response),
                    [this, w](asio::error_code ec, std::size_t) {
                      vt_.role.AssertHere();
                      w->socket.shutdown(tcp::socket::shutdown_both, ec);
                      End(w);
                    });
}

// The market page and its files, the API's snapshot and the metrics.
std::optional<WebContent> WebSide::Page(std::string_view path) {
  constexpr std::string_view api = "/api/";
  if (path == "/metrics") {
    MetricsReading m = read_metrics_();
    m.web_requests = requests_;
    return WebContent{"text/plain; version=0.0.4", MetricsText(m)};
  }
  if (path.substr(0, api.size()) == api) {
    std::optional<std::string> json =
        market_api_.Answer(*vt_.venue, path.substr(api.size()), clock_.NowMs());
    if (!json) return std::nullopt;
    return WebContent{"application/json", std::move(*json)};
  }
  const auto [type, body] = web::Asset(path == "/" ? "index.html" : path.substr(1));
  if (body.empty() || path.find('/', 1) != std::string_view::npos) return std::nullopt;
  return WebContent{type, std::string(body)};
}

}  // namespace zve::net
