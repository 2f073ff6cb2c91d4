// The web side of the server: the address file the client reads before connecting, and the two
// help pages its settings point to. Request parsing is pure; the socket work is in the server.
#pragma once

#include <string>
#include <string_view>

namespace zve::net {

inline constexpr std::size_t kMaxHttpRequest = 4096;

// Whether the head holds its blank line: CR LF CR LF, or LF LF from a client that ends its
// lines with LF alone.
bool HeadComplete(std::string_view head);
// The request line, without its line end.
std::string_view RequestLine(std::string_view head);

// The whole response (status line, headers, blank line, body) to one request head: the address
// file, a help page, or 404.
std::string HttpResponse(std::string_view request_head, std::string_view advertised_ip);

}  // namespace zve::net
