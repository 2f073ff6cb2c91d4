// The scheduler's attributes of a thread, in the layout sched_setattr and sched_getattr take
// (glibc has no wrapper for either); who sets what is the password checks' business.
#pragma once

#include <cstdint>

namespace zve::net {

struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for a normal thread: its slice
  std::uint64_t deadline;
  std::uint64_t period;
};

}  // namespace zve::net
