// The server's log output: lines are gathered in memory and written to a file descriptor by a
// thread of its own, so that the threads that log (the venue's above all) make no system call
// for it. What the lines say is their callers' business.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zve::net {

// A log kept in a file of its own, so that an operator can keep it: past max_bytes the file is
// renamed path.1 (path.1 to path.2, and so on, the oldest past keep dropped) and a new one is
// opened, on the writer's thread alone.
struct LogFile {
  std::string path;  // empty: standard error, never rotated
  std::uint64_t max_bytes = std::uint64_t{64} << 20;
  int keep = 5;  // at least 1
};

class LogWriter {
 public:
  // Writes to fd (standard error by default) at least every period_ms.
  explicit LogWriter(int fd = 2, int period_ms = 10);
  // Writes to the file, made 0600. Throws std::runtime_error when others may write to its
  // folder or it cannot be opened; a later failed rotation is told once on standard error and
  // the writer goes on with the file it has.
  explicit LogWriter(LogFile file, int period_ms = 10);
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
  void Rotate();
  void Report(const std::string& what);

  const LogFile file_;
  // The descriptor and what the file holds: the writer's thread's alone once it runs.
  int fd_;
  std::uint64_t size_ = 0;
  bool reported_ = false;
  const int period_ms_;
  std::mutex mutex_;
  std::condition_variable wake_, written_;
  std::string gathered_;
  std::uint64_t taken_ = 0, done_ = 0;  // hand-overs to the thread, and those written
  bool stopping_ = false, flush_wanted_ = false;
  std::thread thread_;
};

}  // namespace zve::net
