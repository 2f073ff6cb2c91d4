// The venue's busiest log lines (every order, every execution) are built in one buffer that
// keeps its room, instead of by concatenation, which costs allocations for each line.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace zve::venue {

inline void AppendPart(std::string& text, std::string_view part) {
  text += part;
}
inline void AppendPart(std::string& text, std::int64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}
template <typename... Parts>
const std::string& LogText(const Parts&... parts) {
  thread_local std::string text;
  text.clear();
  (AppendPart(text, parts), ...);
  return text;
}

}  // namespace zve::venue
