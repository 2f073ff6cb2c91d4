// The log's writer thread: it takes the gathered lines every few milliseconds, or at once when
// asked, and writes them in one go.
#include "server/net/log_writer.h"
#include "server/engine/thread_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "server/accounts/files.h"

namespace zve::net {

namespace {

// Past this much unwritten log the loggers wait for the writer.
constexpr std::size_t kMaxGathered = 8 << 20;

int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// The log's file at the start: in a folder no one else may write to (who could put a file of
// their own in its place), 0600 also when an earlier server made it looser.
int OpenFirst(const LogFile& file) {
  accounts::CheckPrivateFolder(file.path, "the log " + file.path);
  accounts::MakePrivateFile(file.path);
  const int fd = OpenLogFile(file.path);
  if (fd < 0)
    throw std::runtime_error("cannot open the log " + file.path + ": " + std::strerror(errno));
  return fd;
}

std::uint64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

LogWriter::LogWriter(int fd, int period_ms)
    : fd_(fd), period_ms_(period_ms), thread_([this] {
        NameThisThread("zve-log");
        Run();
      }) {}

LogWriter::LogWriter(LogFile file, int period_ms)
    : file_(std::move(file)),
      fd_(file_.path.empty() ? 2 : OpenFirst(file_)),
      size_(file_.path.empty() ? 0 : SizeOf(fd_)),
      period_ms_(period_ms),
      thread_([this] {
        NameThisThread("zve-log");
        Run();
      }) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (!file_.path.empty()) ::close(fd_);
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
  size_ += bytes.size();
  if (!file_.path.empty() && size_ >= file_.max_bytes) Rotate();
}

// Shifts the kept files up by one, the oldest overwritten, and opens a new file. What fails
// leaves the writer on the file it has, which grows until the next try a max_bytes later: the
// exchange never stops for its log.
void LogWriter::Rotate() {
  size_ = 0;
  const std::string& path = file_.path;
  for (int i = file_.keep - 1; i >= 1; --i) {
    const std::string from = path + "." + std::to_string(i);
    if (std::rename(from.c_str(), (path + "." + std::to_string(i + 1)).c_str()) != 0 &&
        errno != ENOENT)
      Report("cannot rename " + from);
  }
  if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) return Report("cannot rename " + path);
  const int fd = OpenLogFile(path);
  if (fd < 0) return Report("cannot open a new " + path);
  ::close(fd_);
  fd_ = fd;
}

void LogWriter::Report(const std::string& what) {
  const int error = errno;
  if (reported_) return;
  reported_ = true;
  const std::string line = "log: " + what + ": " + std::strerror(error) + "; the log goes on\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

}  // namespace zve::net
