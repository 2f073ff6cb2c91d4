// Backslash escapes for control characters in log lines.
#include "server/net/log_escape.h"

namespace zve::net {

std::string EscapeForLog(std::string_view text) {
  std::size_t unsafe = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    unsafe += u < 0x20 || u == 0x7f || c == '\\';
  }
  if (unsafe == 0) return std::string(text);  // the common case, one pass and one copy
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 3 * unsafe);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zve::net
