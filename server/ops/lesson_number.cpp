// The lesson number's file: one decimal line, replaced whole.
#include "server/ops/lesson_number.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zve::ops {

// Holds one integer as text in a file named after the database. Reading gives 0 where the file
// cannot be opened or parsed, while keeping a number throws on failure, so a lost write cannot
// pass unnoticed.
std::string LessonNumberPath(const std::string& db_path) {
  return db_path + "-lesson";
}

int ReadLessonNumber(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  int number = 0;
  // At most nine digits are read, so the value fits an int; a negative one counts as unreadable.
  if (std::fscanf(file, "%9d", &number) != 1 || number < 0) number = 0;
  std::fclose(file);
  return number;
}

void KeepLessonNumber(const std::string& path, int number) {
  const std::string temporary = path + ".new";
  const std::string text = std::to_string(number) + "\n";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = fd >= 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  // Closing may change errno, so the write's error is saved first for the message.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot keep the lesson number in " + path + ": " +
                             std::strerror(written ? errno : error));
  }
}

}  // namespace zve::ops
