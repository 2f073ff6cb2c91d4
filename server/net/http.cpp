// Answers to the few requests the web side serves. Responses are small and complete, because
// the client takes only its first receive and reads the body's first line from it.
#include "server/net/http.h"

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

std::string HttpResponse(std::string_view head, std::string_view advertised_ip) {
  const std::string_view line = RequestLine(head);
  const std::string_view method = "GET ";
  const std::size_t path_end = line.find(' ', method.size());
  if (line.substr(0, method.size()) != method || path_end == std::string_view::npos ||
      line.substr(path_end + 1, 7) != "HTTP/1.") {
    return Response("400 Bad Request", "text/plain", "bad request\r\n");
  }
  const std::string_view path = line.substr(method.size(), path_end - method.size());
  if (path == "/space/quillnest/serverip.txt") {
    return Response("200 OK", "text/plain", std::string(advertised_ip) + "\r\n");
  }
  if (path == "/help/program.html") return Response("200 OK", "text/html", kProgramPage);
  if (path == "/help/concept.html") return Response("200 OK", "text/html", kConceptPage);
  return Response("404 Not Found", "text/plain", "not found\r\n");
}

}  // namespace zve::net
