// The name a server thread shows to the system (top -H, perf, gdb, /proc/PID/task/*/comm), so
// that a profile says which of the server's threads spent the time. Which thread is which is the
// parts' business; docs/server-structure.md lists them.
#pragma once

#include <pthread.h>

#include <string>

namespace zve {

// Names the calling thread; the system keeps the first 15 characters.
inline void NameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace zve
