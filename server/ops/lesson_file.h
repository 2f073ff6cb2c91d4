// A teacher's lesson file (TOML) read into the venue's lesson plan, with every mistake refused
// by its line and key before anything is sent to the server. The plan's bounds are the venue's
// lesson header's; sending it is the lesson commands'.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/venue/lesson.h"

namespace zve::ops {

// A lesson file, and each replay file it names, is at most this long.
inline constexpr std::size_t kMaxLessonFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxReplayFileBytes = 1024 * 1024;

// A replay file's text as points, or what is wrong with it ("line 7: price must be above 0").
using ReplayParse = std::variant<std::vector<market::ReplayPoint>, std::string>;
using ReplayParser = std::function<ReplayParse(std::string_view text)>;

// How a lesson reaches the files it names: read gives a file's text by the name the lesson
// gives it, or nothing with error set; parse reads a replay.
struct LessonFiles {
  std::function<std::optional<std::string>(const std::string& name, std::string& error)> read;
  ReplayParser parse;
};

// The lesson in text; source names the file in the errors ("lesson.toml line 9, key 'shock':
// ..."). Either the whole plan or the first mistake.
std::variant<venue::Lesson, std::string> ParseLesson(std::string_view text,
                                                     const std::string& source,
                                                     const LessonFiles& files);

// The lesson file at path, its replay files named relative to its folder.
std::variant<venue::Lesson, std::string> ReadLessonFile(const std::string& path,
                                                        const ReplayParser& parse);

// A whole file of at most limit bytes, or nothing with error set.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit,
                                         std::string& error);

}  // namespace zve::ops
