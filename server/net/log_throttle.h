// A log line that may come in floods (refused connections, failed accepts), let through at most
// once a second with a count of those held back. What is logged is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zve::net {

struct LogThrottle {
  std::int64_t last_ms = -1'000'000;
  std::size_t held = 0;
  // The line's suffix to log now, or nothing.
  std::optional<std::string> Pass(std::int64_t now_ms) {
    if (now_ms - last_ms < 1000) {
      ++held;
      return std::nullopt;
    }
    last_ms = now_ms;
    std::string suffix = held ? " (and " + std::to_string(held) + " more in the last second)" : "";
    held = 0;
    return suffix;
  }
};

}  // namespace zve::net
