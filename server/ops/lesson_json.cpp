// The lesson's JSON both ways and its requests on the server. A request's plan is read with
// the json library's checked accessors, so a field of the wrong type is refused as a bad
// request, and then passes the same bounds as a file's.
#include "server/ops/lesson_json.h"

#include <cmath>

namespace zve::ops {

using nlohmann::json;
using venue::LessonAction;

namespace {

// EventFromJson finds an action by comparing its name with those of this list. An action left out
// here would still be written by LessonToJson but refused on the server.
constexpr LessonAction kActionList[] = {LessonAction::kNews, LessonAction::kShock,
                                        LessonAction::kHalt, LessonAction::kResume,
                                        LessonAction::kVolatility};

// dump() without an indent stays on one line and escapes any newline in the text, which matters
// because a newline ends the answer on the control socket.
std::string Error(const std::string& text) {
  return json{{"ok", false}, {"error", text}}.dump();
}

// There is no bounds check, so the index must be valid; a plan from ParseLesson has had its
// unknown symbols refused.
std::string Symbol(int instrument) {
  return std::string(engine::kSymbols[static_cast<std::size_t>(instrument)]);
}

// The instrument a request names; one it does not know is refused by the plan's checks.
int InstrumentOf(const json& in) {
  return venue::LessonInstrument(in.at("symbol").get<std::string>());
}

// A whole number within bounds, so that no conversion can wrap it into them.
std::int64_t Whole(const json& in, const char* key, std::int64_t low, std::int64_t high) {
  const json& value = in.at(key);
  // A number written as 20.0 is a float to the library and is refused. Unsigned values too large
  // for 64 signed bits turn negative in get and fall below low, which holds because both callers
  // pass 0 for it.
  if (!value.is_number_integer() || value.get<std::int64_t>() < low ||
      value.get<std::int64_t>() > high) {
    throw std::invalid_argument(std::string(key) + " is not a whole number from " +
                                std::to_string(low) + " to " + std::to_string(high));
  }
  return value.get<std::int64_t>();
}

venue::LessonEvent EventFromJson(const json& in) {
  venue::LessonEvent e;
  // The bound is the longest lesson allowed, since this lesson's own length is not known here; it
  // makes the narrowing to int fit.
  e.at_s = static_cast<int>(
      Whole(in, "at_s", 0, static_cast<std::int64_t>(venue::kMaxLessonMinutes) * 60));
  const std::string action = in.at("action").get<std::string>();
  bool known = false;
  for (LessonAction a : kActionList) {
    if (action == venue::LessonActionName(a)) e.action = a, known = true;
  }
  if (!known) throw std::invalid_argument("unknown action \"" + action + "\"");
  // The fields required for each action mirror those LessonToJson writes. A missing one makes at()
  // throw, which LessonFromJson turns into an error text; extra ones are ignored.
  if (e.action == LessonAction::kNews) {
    e.news = in.at("text").get<std::string>();
  } else {
    e.instrument = InstrumentOf(in);
    if (e.instrument < 0) throw std::invalid_argument("unknown symbol");
  }
  if (e.action == LessonAction::kShock || e.action == LessonAction::kVolatility) {
    e.percent = in.at("percent").get<double>();
  }
  return e;
}

venue::LessonReplay ReplayFromJson(const json& in) {
  venue::LessonReplay r{InstrumentOf(in), in.at("file").get<std::string>(), {}};
  if (r.instrument < 0) throw std::invalid_argument("unknown symbol");
  const json& points = in.at("points");
  // The count is tested before the loop, so an overlong list is refused before any point is
  // copied.
  if (!points.is_array() || points.size() > venue::kMaxReplayPoints) {
    throw std::invalid_argument("the replay's points are not a list within the bound");
  }
  for (const json& p : points) {
    if (!p.is_array() || p.size() != 2) throw std::invalid_argument("a point is [seconds, price]");
    r.points.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  return r;
}

nlohmann::ordered_json HappenedJson(const venue::LessonRunner& runner) {
  auto events = nlohmann::ordered_json::array();
  for (const venue::LessonRunner::Happened& h : runner.happened()) {
    events.push_back(nlohmann::ordered_json{
        {"at_s", h.at_s}, {"at", venue::ClockText(h.at_s)}, {"kind", h.kind}, {"text", h.text}});
  }
  return events;
}

// Gives the same four keys as HappenedJson, so PrintEvents can print either list.
nlohmann::ordered_json UpcomingJson(const venue::LessonRunner& runner) {
  auto events = nlohmann::ordered_json::array();
  for (const venue::LessonEvent& e : runner.Upcoming()) {
    events.push_back(nlohmann::ordered_json{{"at_s", e.at_s},
                                            {"at", venue::ClockText(e.at_s)},
                                            {"kind", venue::LessonActionName(e.action)},
                                            {"text", venue::LessonEventText(e)}});
  }
  return events;
}

// 20 rather than 20.0, for the page's eyes.
json Minutes(double minutes) {
  // 20.0 equals its floor and is sent as 20; 7.5 does not and stays as it is.
  if (minutes == std::floor(minutes)) return static_cast<std::int64_t>(minutes);
  return minutes;
}

}  // namespace

// LessonFromJson reads this form back on the server, so a key changed here must change there as
// well.
json LessonToJson(const venue::Lesson& lesson) {
  json events = json::array();
  for (const venue::LessonEvent& e : lesson.events) {
    json event{{"at_s", e.at_s}, {"action", venue::LessonActionName(e.action)}};
    if (e.action == LessonAction::kNews) {
      event["text"] = e.news;
    } else {
      event["symbol"] = Symbol(e.instrument);
    }
    if (e.action == LessonAction::kShock || e.action == LessonAction::kVolatility) {
      event["percent"] = e.percent;
    }
    events.push_back(std::move(event));
  }
  json replays = json::array();
  for (const venue::LessonReplay& r : lesson.replays) {
    json points = json::array();
    // A braced pair of numbers becomes a two-element array, [seconds, price], the form
    // ReplayFromJson asks for; it is much shorter than an object for each point, which counts
    // against the request's size limit.
    for (const market::ReplayPoint& p : r.points) points.push_back({p.seconds, p.price});
    replays.push_back({{"symbol", Symbol(r.instrument)}, {"file", r.file}, {"points", points}});
  }
  json out{{"name", lesson.name},
           {"minutes", lesson.minutes},
           {"speed", lesson.speed},
           {"events", events},
           {"replays", replays}};
  // Left out when the lesson sets no balance, so that the other side can tell "no balance given"
  // from a balance of 0.
  if (lesson.balance_cents) out["balance_cents"] = *lesson.balance_cents;
  return out;
}

// Wrong types, missing keys and the helpers' invalid_argument all end in the catch below, so a bad
// plan comes back as text for the operator and not as an exception in the server.
std::variant<venue::Lesson, std::string> LessonFromJson(const json& in) {
  venue::Lesson lesson;
  try {
    if (!in.is_object()) return "the lesson is not a JSON object";
    lesson.name = in.at("name").get<std::string>();
    lesson.minutes = in.at("minutes").get<double>();
    // A missing speed means 1.0, but a speed of the wrong type throws and is refused instead of
    // falling back.
    lesson.speed = in.value("speed", 1.0);
    if (in.contains("balance_cents")) {
      lesson.balance_cents = Whole(in, "balance_cents", 0, venue::kMaxLessonBalanceCents);
    }
    const json& events = in.at("events");
    const json& replays = in.at("replays");
    // The replays must be fewer than the instruments: with four instruments, three pass and a
    // fourth is refused.
    if (!events.is_array() || events.size() > venue::kMaxLessonEvents || !replays.is_array() ||
        replays.size() >= engine::kInstrumentCount) {
      return "the lesson's events or replays are not lists within their bounds";
    }
    for (const json& e : events) lesson.events.push_back(EventFromJson(e));
    for (const json& r : replays) lesson.replays.push_back(ReplayFromJson(r));
  } catch (const std::exception& e) {
    return std::string("the lesson is not understood: ") + e.what();
  }
  // Runs last because it needs the whole plan, and runs whatever the client checked, since the
  // request need not have come from the lesson file reader.
  if (std::string problem = venue::LessonProblem(lesson); !problem.empty()) return problem;
  return lesson;
}

nlohmann::ordered_json LessonState(const venue::LessonRunner& runner, std::int64_t now_ms,
                                   bool upcoming) {
  // With no lesson yet there is nothing to describe. PrintStatus takes the missing number as 0 and
  // stops there.
  if (runner.number() == 0) return {{"active", false}};
  const venue::Lesson& lesson = runner.lesson();
  // Taken once and used for both elapsed_s and left_s, so that in a running lesson the two add up
  // to its length.
  const int elapsed = runner.ElapsedS(now_ms);
  nlohmann::ordered_json state{
      {"active", runner.running()}, {"number", runner.number()},
      {"name", lesson.name},        {"minutes", Minutes(lesson.minutes)},
      {"elapsed_s", elapsed},       {"left_s", runner.running() ? lesson.LengthS() - elapsed : 0},
      {"ended", runner.ended()},    {"events", HappenedJson(runner)}};
  // Only a caller that passes true gets the events still to come; the status command does.
  if (upcoming) state["next"] = UpcomingJson(runner);
  return state;
}

std::string LessonRequest(venue::Venue& venue, const std::string& command, const json& in,
                          std::int64_t now_ms) {
  if (command == "lesson-status") {
    return nlohmann::ordered_json{{"ok", true},
                                  {"lesson", LessonState(venue.lesson(), now_ms, true)}}
        .dump();
  }
  if (command == "lesson-stop") {
    // The number in the message is read after the stop, so the runner has to keep it once the
    // lesson has ended.
    const std::string error = venue.StopLesson();
    if (!error.empty()) return Error(error);
    return json{{"ok", true},
                {"message", "lesson " + std::to_string(venue.lesson().number()) +
                                " stopped; trading is halted"}}
        .dump();
  }
  if (command != "lesson-start") return Error("unknown command \"" + command + "\"");
  if (!in.contains("lesson")) return Error("the request carries no lesson");
  // The plan is read and checked in full before the venue is touched, so a refused one leaves any
  // running lesson as it was.
  auto plan = LessonFromJson(in["lesson"]);
  if (auto* wrong = std::get_if<std::string>(&plan)) return Error(*wrong);
  const std::string error = venue.StartLesson(std::move(std::get<venue::Lesson>(plan)));
  if (!error.empty()) return Error(error);
  // The plan has been moved from by now, so the name and length in the message must come from the
  // venue's runner.
  const venue::LessonRunner& runner = venue.lesson();
  return json{
      {"ok", true},
      {"message", "lesson " + std::to_string(runner.number()) + " \"" + runner.lesson().name +
                      "\" started: " + venue::ClockText(runner.lesson().LengthS())}}
      .dump();
}

}  // namespace zve::ops
