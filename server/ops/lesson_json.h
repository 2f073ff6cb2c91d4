// A lesson as JSON: the plan the lesson commands send over the control socket and the server
// checks again, the server's side of those requests, and the lesson's state as the market page
// and the status command read it. Reading the lesson file is the lesson file's part.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "server/venue/lesson.h"
#include "server/venue/venue.h"

namespace zve::ops {

nlohmann::json LessonToJson(const venue::Lesson& lesson);
// The plan from a request, every field checked as the file's are: it is input.
std::variant<venue::Lesson, std::string> LessonFromJson(const nlohmann::json& in);

// The lesson's state: {"active": false} before any lesson, otherwise its number, name, clock
// and the events so far; upcoming adds "next", the events still to come.
nlohmann::ordered_json LessonState(const venue::LessonRunner& runner, std::int64_t now_ms,
                                   bool upcoming);

// The server's side of "lesson-start", "lesson-status" and "lesson-stop": the answer line.
std::string LessonRequest(venue::Venue& venue, const std::string& command, const nlohmann::json& in,
                          std::int64_t now_ms);

}  // namespace zve::ops
