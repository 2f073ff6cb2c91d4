// The log's writer thread: it takes the gathered lines every few milliseconds, or at once when
// asked, and writes them in one go.
#include "server/net/log_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zve::net {

namespace {

// Past this much unwritten log the loggers wait for the writer.
constexpr std::size_t kMaxGathered = 8 << 20;

}  // namespace

LogWriter::LogWriter(int fd, int period_ms)
    : fd_(fd), period_ms_(period_ms), thread_([this] { Run(); }) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogWriter::Line(std::string_view stamp, std::string_view text) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (gathered_.size() >= kMaxGathered) {
    flush_wanted_ = true;
    wake_.notify_one();
    written_.wait(lock, [this] { return gathered_.size() < kMaxGathered || stopping_; });
  }
  gathered_.append(stamp);
  gathered_.append(text);
  gathered_.push_back('\n');
}

void LogWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (gathered_.empty() && done_ == taken_) return;
  flush_wanted_ = true;
  wake_.notify_one();
  written_.wait(lock, [this] { return (gathered_.empty() && done_ == taken_) || stopping_; });
}

// Runs until stopped, and then writes what is left before it ends.
void LogWriter::Run() {
  std::string writing;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_ || !gathered_.empty()) {
    wake_.wait_for(lock, std::chrono::milliseconds(period_ms_),
                   [this] { return stopping_ || flush_wanted_; });
    flush_wanted_ = false;
    if (gathered_.empty()) continue;
    writing.swap(gathered_);
    ++taken_;
    written_.notify_all();  // room again for a logger that waits
    lock.unlock();
    WriteOut(writing);
    writing.clear();
    lock.lock();
    ++done_;
    written_.notify_all();
  }
}

// A log that cannot be written (a closed pipe) is dropped rather than retried.
void LogWriter::WriteOut(std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace zve::net
