// Answers to the web side's requests. The client's files are small and complete, because the
// client takes only its first receive and reads the body's first line from it. Request heads are
// read by Boost.Beast's parser, fed the bytes the server's own sessions gathered.
#include "server/net/http.h"

// GCC takes a Boost.Optional inside the parser for uninitialized when it inlines it; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace zve::net {

namespace {

constexpr std::string_view kProgramPage =
    "<!DOCTYPE html><html><head><title>Zelvar Trader</title></head><body>"
    "<h1>Zelvar Trader</h1>"
    "<p>Log on with the trader ID and password the exchange gave you (File, Log On).</p>"
    "<p>Press Buy or Sell to send an order: shares, symbol, Market, Limit or Stop, Day or GTC "
    "(good till cancelled), and AON (all or none). Your open orders, executions and the news "
    "appear in the lists; double-click an open order or press Delete to cancel it.</p>"
    "<p>The market is open from 01:00 to 23:00 UTC. Day orders end at the close.</p>"
    "</body></html>\n";

constexpr std::string_view kConceptPage =
    "<!DOCTYPE html><html><head><title>The Zelvar Composite</title></head><body>"
    "<h1>The Zelvar exchange</h1>"
    "<p>Four instruments trade: ZVH (Zelvar House), ZVN (Zelvar Nationals), ZVL (Zelvar "
    "Locals), and ZVC, the Zelvar Composite, whose market makers quote around the mean of the "
    "other three.</p>"
    "<p>Orders match by price, then time; trades take place at the price of the order that was "
    "waiting on the book.</p>"
    "</body></html>\n";

std::string Response(std::string_view status, std::string_view type, std::string_view body) {
  std::string r = "HTTP/1.0 ";
  r += status;
  r += "\r\nContent-Type: ";
  r += type;
  r += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

// The head with every line ended by CR LF, as the parser requires, for clients that send LF.
std::string WithCrLf(std::string_view head) {
  std::string text;
  text.reserve(head.size() + 16);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) text += '\r';
    text += head[i];
  }
  return text;
}

}  // namespace

bool HeadComplete(std::string_view head) {
  return head.find("\r\n\r\n") != std::string_view::npos ||
         head.find("\n\n") != std::string_view::npos;
}

std::string_view RequestLine(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<std::string> GetPath(std::string_view head) {
  namespace http = boost::beast::http;
  const std::string text = WithCrLf(head);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kMaxHttpRequest + 16));
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(text.data(), text.size()), ec);
  if (ec || !parser.is_header_done()) return std::nullopt;
  const auto& request = parser.get();
  if (request.method() != http::verb::get || request.version() < 10 || request.version() > 11) {
    return std::nullopt;
  }
  const std::string_view target(request.target().data(), request.target().size());
  if (target.empty() || target.front() != '/') return std::nullopt;
  return std::string(target.substr(0, target.find('?')));
}

std::string HttpResponse(std::string_view head, std::string_view advertised_ip,
                         const WebHandler& handler) {
  const std::optional<std::string> path = GetPath(head);
  if (!path) return Response("400 Bad Request", "text/plain", "bad request\r\n");
  if (*path == "/space/quillnest/serverip.txt") {
    return Response("200 OK", "text/plain", std::string(advertised_ip) + "\r\n");
  }
  if (*path == "/help/program.html") return Response("200 OK", "text/html", kProgramPage);
  if (*path == "/help/concept.html") return Response("200 OK", "text/html", kConceptPage);
  if (handler) {
    if (std::optional<WebContent> content = handler(*path)) {
      return Response("200 OK", content->type, content->body);
    }
  }
  return Response("404 Not Found", "text/plain", "not found\r\n");
}

}  // namespace zve::net
