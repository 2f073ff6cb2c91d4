// The server's log output: lines are gathered in memory and written to a file descriptor by a
// thread of its own, so that the threads that log (the venue's above all) make no system call
// for it. What the lines say is their callers' business.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zve::net {

class LogWriter {
 public:
  // Writes to fd (standard error by default) at least every period_ms.
  explicit LogWriter(int fd = 2, int period_ms = 10);
  // Writes what is gathered and stops the thread.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Adds one line: the parts one after another, then a newline. Safe from any thread. Should
  // the output fall far behind (a log that nobody reads), the caller waits for it, as it would
  // on a blocking write, instead of gathering without bound.
  void Line(std::string_view stamp, std::string_view text);
  // Writes what is gathered now and returns once it is written.
  void Flush();

 private:
  void Run();
  void WriteOut(std::string& bytes);

  const int fd_;
  const int period_ms_;
  std::mutex mutex_;
  std::condition_variable wake_, written_;
  std::string gathered_;
  std::uint64_t taken_ = 0, done_ = 0;  // hand-overs to the thread, and those written
  bool stopping_ = false, flush_wanted_ = false;
  std::thread thread_;
};

}  // namespace zve::net
