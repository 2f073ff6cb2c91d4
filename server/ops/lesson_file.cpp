// Reading a lesson file with toml++ (header-only here, so the server needs no library of it at
// run time). A mistake is thrown as a Mistake with its line and key and caught once at the top,
// so each check reads as one line.
#include "server/ops/lesson_file.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zve::ops {

namespace {

using venue::LessonAction;

// ReadEvent lets only these words through to ReadAction, whose last branch takes whatever is left
// as volatility. A word added here needs its own branch there.
constexpr const char* kActions[] = {"news", "shock", "halt", "resume", "volatility"};

// Not a std::exception, so only a handler that names this type catches it, as ParseLesson does.
// The helpers that throw it must run inside that try block.
struct Mistake {
  std::int64_t line;  // 0: the file as a whole
  std::string key;
  std::string text;
};

// toml++ counts lines from 1, so a place in parsed text never looks like the 0 of a whole-file
// mistake. Callers rely on this not returning: they use a pointer or an optional right after the
// test that leads here.
[[noreturn]] void Fail(const toml::source_region& where, const std::string& key,
                       const std::string& text) {
  throw Mistake{static_cast<std::int64_t>(where.begin.line), key, text};
}

// The venue's checks return an empty string for a good value and the complaint otherwise, so the
// bounds and their wording stay with the venue and only the place is added here.
void Check(const std::string& problem, const toml::node& node, const std::string& key) {
  if (!problem.empty()) Fail(node.source(), key, problem);
}

std::string TextOf(const toml::node& node, const std::string& key, const char* what) {
  // The type test also guards the dereference below, since value() is empty for a node that is not
  // a string.
  if (!node.is_string()) Fail(node.source(), key, std::string(key) + " must be " + what);
  return *node.value<std::string>();
}

double NumberOf(const toml::node& node, const std::string& key) {
  // Whole and fractional numbers both pass, a quoted "10" does not. The range is not looked at
  // here; each caller runs the venue's check on the result.
  if (!node.is_number()) Fail(node.source(), key, key + " must be a number, such as 10 or 10.5");
  return *node.value<double>();
}

// A symbol any instrument may have, or only a stock's.
int SymbolOf(const toml::node& node, const std::string& key, bool stock) {
  const std::string symbol = TextOf(node, key, "a symbol in quotes, such as \"ZVN\"");
  const int instrument = venue::LessonInstrument(symbol);
  // The index must be known to be valid before it goes to the stock check below.
  if (instrument < 0) {
    Fail(node.source(), key,
         "unknown symbol \"" + symbol + "\" (one of " + venue::LessonSymbols(false) + ")");
  }
  if (stock) Check(venue::LessonStockProblem(instrument), node, key);
  return instrument;
}

// "m:ss": minutes of one to three digits, seconds of two below 60.
int SecondsOf(const toml::node& node) {
  const std::string at = TextOf(node, "at", "minutes:seconds in quotes, such as \"1:30\"");
  const std::size_t colon = at.find(':');
  // Only digits and colons pass, which keeps out the signs and spaces that stoi would accept, as
  // in "+1:30".
  const bool digits = !at.empty() && std::all_of(at.begin(), at.end(), [](char c) {
    return c == ':' || (c >= '0' && c <= '9');
  });
  // For "1:30" the colon is at 1, the size is 4 and '3' is not above '5', giving 90 seconds.
  // "1:75" fails on the '7' and "1000:00" on a colon at 4. The count is tested before the colon's
  // position is used, since without a colon that position is npos. The digit limits also keep stoi
  // in range: the largest text, "999:59", gives 59999.
  if (!digits || std::count(at.begin(), at.end(), ':') != 1 || colon == 0 || colon > 3 ||
      at.size() != colon + 3 || at[colon + 1] > '5') {
    Fail(node.source(), "at", "at must be minutes:seconds such as \"1:30\", not \"" + at + "\"");
  }
  return std::stoi(at.substr(0, colon)) * 60 + std::stoi(at.substr(colon + 1));
}

// shock = { symbol = "ZVN", percent = 10 }, and volatility alike.
void ReadMove(const toml::node& node, const std::string& key, venue::LessonEvent& event) {
  const toml::table* move = node.as_table();
  const std::string form = key + " must be { symbol = \"ZVN\", percent = 10 }";
  if (!move) Fail(node.source(), key, form);
  // Unknown keys are looked for before missing ones, so a misspelt "percnt" is named itself rather
  // than reported as an absent percent.
  for (auto&& [name, value] : *move) {
    if (name.str() != "symbol" && name.str() != "percent") {
      // The substr drops the key and its space from form, leaving "must be { symbol = ..." for the
      // brackets.
      Fail(name.source(), key,
           "unknown key '" + std::string(name.str()) + "' (" + form.substr(key.size() + 1) + ")");
    }
  }
  const toml::node* symbol = move->get("symbol");
  const toml::node* percent = move->get("percent");
  if (!symbol || !percent) Fail(node.source(), key, form);
  event.instrument = SymbolOf(*symbol, key, true);
  event.percent = NumberOf(*percent, "percent");
  // The percent's bounds depend on the action, so ReadAction must have set event.action before it
  // calls ReadMove.
  Check(venue::LessonPercentProblem(event.action, event.percent), *percent, key);
}

// Expects a key from kActions. A halt or resume may name any instrument, while a shock or
// volatility goes through ReadMove, which takes stocks only.
void ReadAction(const std::string& key, const toml::node& node, venue::LessonEvent& event) {
  if (key == "news") {
    event.action = LessonAction::kNews;
    event.news = TextOf(node, key, "text in quotes");
    Check(venue::LessonNewsProblem(event.news), node, key);
  } else if (key == "halt" || key == "resume") {
    event.action = key == "halt" ? LessonAction::kHalt : LessonAction::kResume;
    event.instrument = SymbolOf(node, key, false);
  } else {
    event.action = key == "shock" ? LessonAction::kShock : LessonAction::kVolatility;
    ReadMove(node, key, event);
  }
}

venue::LessonEvent ReadEvent(const toml::node& node, int length_s) {
  const toml::table* table = node.as_table();
  if (!table) Fail(node.source(), "event", "each event is a [[event]] table");
  venue::LessonEvent event;
  const toml::node* at = nullptr;
  std::string action;
  // toml++ keeps a table's keys sorted, so the first mistake reported follows the alphabet and not
  // the file. With both news and halt, halt is read first and news is then refused as the second
  // action. The time is only remembered here and read after the loop.
  for (auto&& [name, value] : *table) {
    const std::string key(name.str());
    if (key == "at") {
      at = &value;
      continue;
    }
    if (std::find(std::begin(kActions), std::end(kActions), key) == std::end(kActions)) {
      Fail(name.source(), key,
           "unknown key (an event has at and one of news shock halt resume volatility)");
    }
    if (!action.empty()) {
      Fail(name.source(), key, "an event does one thing; this one has " + action + " and " + key);
    }
    action = key;
    ReadAction(key, value, event);
  }
  if (!at) Fail(node.source(), "event", "the event has no at = \"m:ss\"");
  if (action.empty()) {
    Fail(node.source(), "event", "the event needs one of news shock halt resume volatility");
  }
  event.at_s = SecondsOf(*at);
  // An event exactly at the end is allowed: with a length of 1200 seconds, 1200 passes and 1201 is
  // refused.
  if (event.at_s > length_s) {
    Fail(at->source(), "at",
         venue::ClockText(event.at_s) + " is past the lesson's end at " +
             venue::ClockText(length_s));
  }
  return event;
}

void ReadEvents(const toml::node& node, venue::Lesson& lesson) {
  const toml::array* events = node.as_array();
  // A single [event] gives a table instead of an array and is refused here, as is a list of plain
  // values.
  if (!events || !events->is_array_of_tables()) {
    Fail(node.source(), "event", "events are [[event]] tables");
  }
  if (events->size() > venue::kMaxLessonEvents) {
    Fail(node.source(), "event",
         "the lesson has " + std::to_string(events->size()) + " events, at most " +
             std::to_string(venue::kMaxLessonEvents));
  }
  // LengthS needs the lesson's minutes, so ReadTop must have filled them before.
  for (const toml::node& e : *events) lesson.events.push_back(ReadEvent(e, lesson.LengthS()));
  // The file may list events in any order. The sort is stable so that events at the same time keep
  // the order in which the teacher wrote them.
  std::stable_sort(lesson.events.begin(), lesson.events.end(),
                   [](const auto& a, const auto& b) { return a.at_s < b.at_s; });
}

venue::LessonReplay ReadReplay(const toml::key& name, const toml::node& node,
                               const LessonFiles& files) {
  const std::string key(name.str());
  const int instrument = venue::LessonInstrument(key);
  if (instrument < 0) {
    // Every key but speed is taken as a symbol, so a misspelt speed ends here too; that is why the
    // message offers it.
    Fail(name.source(), key,
         "unknown symbol \"" + key + "\" (one of " + venue::LessonSymbols(true) + ") or speed");
  }
  Check(venue::LessonStockProblem(instrument), node, key);
  venue::LessonReplay replay{instrument, TextOf(node, key, "a file name in quotes"), {}};
  std::string error;
  // The name is passed on as written; finding the file is the callback's work, which lets
  // ParseLesson run without touching the disk itself.
  const std::optional<std::string> text = files.read(replay.file, error);
  if (!text) Fail(node.source(), key, error);
  ReplayParse parsed = files.parse(*text);
  if (auto* wrong = std::get_if<std::string>(&parsed)) {
    Fail(node.source(), key, replay.file + " " + *wrong);
  }
  replay.points = std::move(std::get<std::vector<market::ReplayPoint>>(parsed));
  const std::string problem = venue::ReplayPointsProblem(replay.points);
  if (!problem.empty()) Fail(node.source(), key, replay.file + ": " + problem);
  return replay;
}

void ReadReplays(const toml::node& node, const LessonFiles& files, venue::Lesson& lesson) {
  const toml::table* table = node.as_table();
  if (!table) Fail(node.source(), "replay", "replay is a [replay] table");
  for (auto&& [name, value] : *table) {
    // Without a speed key the lesson keeps the speed it was constructed with.
    if (name.str() == "speed") {
      lesson.speed = NumberOf(value, "speed");
      Check(venue::LessonSpeedProblem(lesson.speed), value, "speed");
    } else {
      lesson.replays.push_back(ReadReplay(name, value, files));
    }
  }
}

void ReadTop(const toml::table& top, venue::Lesson& lesson) {
  // Checked before the required keys, so "minuts = 20" is reported as unknown with its line and
  // not as missing minutes with no line.
  for (auto&& [name, value] : top) {
    const std::string key(name.str());
    if (key != "name" && key != "minutes" && key != "balance" && key != "event" &&
        key != "replay") {
      Fail(name.source(), key, "unknown key (a lesson has name minutes balance event replay)");
    }
  }
  const toml::node* name = top.get("name");
  const toml::node* minutes = top.get("minutes");
  if (!name) throw Mistake{0, "name", "the lesson has no name = \"...\""};
  if (!minutes) throw Mistake{0, "minutes", "the lesson has no minutes = ..."};
  lesson.name = TextOf(*name, "name", "text in quotes");
  Check(venue::LessonNameProblem(lesson.name), *name, "name");
  lesson.minutes = NumberOf(*minutes, "minutes");
  Check(venue::LessonMinutesProblem(lesson.minutes), *minutes, "minutes");
  if (const toml::node* balance = top.get("balance")) {
    // A balance that is not a number goes to the check as -1, so there is no separate message for
    // the wrong type.
    const double dollars = balance->is_number() ? *balance->value<double>() : -1;
    Check(venue::LessonBalanceProblem(dollars), *balance, "balance");
    // Rounded, not cut off, because a product may fall just below the whole cent: 19.99 * 100 is
    // 1998.9999999999998, which a cast would turn into 1998.
    lesson.balance_cents = std::llround(dollars * 100);
  }
}

}  // namespace

std::variant<venue::Lesson, std::string> ParseLesson(std::string_view text,
                                                     const std::string& source,
                                                     const LessonFiles& files) {
  // ReadLessonFile already keeps to this limit; the test here covers text that comes to
  // ParseLesson by another way.
  if (text.size() > kMaxLessonFileBytes) {
    return source + " is larger than " + std::to_string(kMaxLessonFileBytes) + " bytes";
  }
  try {
    const toml::table top = toml::parse(text, source);
    venue::Lesson lesson;
    // The name, minutes and balance come first because the events are checked against the lesson's
    // length.
    ReadTop(top, lesson);
    if (const toml::node* events = top.get("event")) ReadEvents(*events, lesson);
    if (const toml::node* replay = top.get("replay")) ReadReplays(*replay, files, lesson);
    return lesson;
  } catch (const toml::parse_error& e) {
    return source + " line " + std::to_string(e.source().begin.line) + ": " +
           std::string(e.description());
  } catch (const Mistake& m) {
    return source + (m.line > 0 ? " line " + std::to_string(m.line) + "," : ":") + " key '" +
           m.key + "': " + m.text;
  }
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit,
                                         std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read \"" + path + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  // One byte more than allowed is asked for, so a file of exactly limit bytes passes and a longer
  // one shows itself by filling the extra byte, without being read to its end. A shorter file
  // stops the read early, and gcount gives its true length.
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) {
    error = "\"" + path + "\" is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return text;
}

std::variant<venue::Lesson, std::string> ReadLessonFile(const std::string& path,
                                                        const ReplayParser& parse) {
  std::string error;
  const std::optional<std::string> text = ReadSmallFile(path, kMaxLessonFileBytes, error);
  if (!text) return error;
  const std::size_t slash = path.rfind('/');
  // The slash is kept, so "lessons/one.toml" gives "lessons/" and a replay "day.csv" is read from
  // "lessons/day.csv". A path without a slash gives an empty folder, and a name that starts with a
  // slash is used as it stands.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  LessonFiles files;
  files.read = [folder](const std::string& name, std::string& failure) {
    return ReadSmallFile(!name.empty() && name[0] == '/' ? name : folder + name,
                         kMaxReplayFileBytes, failure);
  };
  files.parse = parse;
  return ParseLesson(*text, path, files);
}

}  // namespace zve::ops
