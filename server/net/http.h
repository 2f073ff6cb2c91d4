// The web side's requests and answers: the address file the client reads before connecting, the
// two help pages its settings point to, and whatever else the server serves (the market page,
// its API and the metrics) through a handler. Parsing is pure; the socket work is the server's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zve::net {

inline constexpr std::size_t kMaxHttpRequest = 4096;

// Whether the head holds its blank line: CR LF CR LF, or LF LF from a client that ends its
// lines with LF alone.
bool HeadComplete(std::string_view head);
// The request line, without its line end.
std::string_view RequestLine(std::string_view head);

// A GET request's path (without its query), or nothing for a head that is not a well-formed
// HTTP/1.0 or 1.1 GET request.
std::optional<std::string> GetPath(std::string_view head);

// An answer's type and body.
struct WebContent {
  std::string_view type;
  std::string body;
};
// What the server serves beyond the fixed files; nothing for a path it does not know.
using WebHandler = std::function<std::optional<WebContent>(std::string_view path)>;

// The whole response (status line, headers, blank line, body) to one request head: the address
// file, a help page, the handler's answer, or 404.
std::string HttpResponse(std::string_view request_head, std::string_view advertised_ip,
                         const WebHandler& handler = {});

}  // namespace zve::net
