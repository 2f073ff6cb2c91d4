// Backslash escapes for control characters in log lines.
#include "server/net/log_escape.h"

namespace zve::net {

namespace {

bool NeedsEscape(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f || c == '\\';
}

}  // namespace

// Every line the server logs passes here, so the loop has no early exit: the compiler turns a
// loop without one into vector instructions, several times faster on lines that are safe.
bool SafeForLog(std::string_view text) {
  std::size_t unsafe = 0;
  for (const char c : text) unsafe += NeedsEscape(c);
  return unsafe == 0;
}

std::string EscapeForLog(std::string_view text) {
  std::size_t unsafe = 0;
  for (const char c : text) unsafe += NeedsEscape(c);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 3 * unsafe);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!NeedsEscape(c)) {
      out += c;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace zve::net
