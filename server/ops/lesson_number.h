// The last lesson number, kept in a small file beside the database so that a restart never gives
// a number twice (the results are kept under it). The venue asks for it through its lesson hooks.
#pragma once

#include <string>

namespace zve::ops {

// The file beside a database: its path with "-lesson" added.
std::string LessonNumberPath(const std::string& db_path);
// The number the file holds; 0 when there is none yet or it does not read as one.
int ReadLessonNumber(const std::string& path);
// Writes the number whole (a new file renamed over the old, flushed first), so that a crash
// leaves either number; throws std::runtime_error when it cannot.
void KeepLessonNumber(const std::string& path, int number);

}  // namespace zve::ops
