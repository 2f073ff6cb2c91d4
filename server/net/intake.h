// Record intake: cutting a connection's received bytes into whole records by their codes'
// fixed sizes. Pure, so that it can be tested and fuzzed apart from the sockets.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zve::net {

enum class Take { kMore, kStop, kBad };

struct IntakeResult {
  std::size_t consumed = 0;  // bytes of whole records handed over
  bool bad = false;          // an unknown code, or a record the handler refused
};

// Hands each whole record at the front of bytes to take, until the bytes run out, a record is
// incomplete (it waits for more bytes), or take answers kStop (paused) or kBad. An unknown code
// cannot be skipped, since records carry no length.
IntakeResult TakeRecords(std::string_view bytes,
                         const std::function<Take(std::string_view record)>& take);

}  // namespace zve::net
