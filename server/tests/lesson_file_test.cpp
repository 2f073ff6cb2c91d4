// Lesson files read into plans: the teacher's example as written, the shipped example, and a
// table of files with one mistake each, every one refused whole with its line and key. The
// plan's JSON on the way to the server is checked here too, since the server reads it back.
#include <gtest/gtest.h>

#include <map>

#include "server/market/replay.h"
#include "server/ops/lesson_file.h"
#include "server/ops/lesson_json.h"

namespace zve::testing {
namespace {

using venue::LessonAction;

// The example a teacher is given, verbatim.
const char* const kExample = R"(name = "Earnings surprise"
minutes = 20          # the lesson's length; at the end trading halts and the results are kept
balance = 100000.00   # at the start every trader's cash is set to this, positions to zero
[[event]]
at = "0:03"           # minutes:seconds from the start
news = "ZVN beats its earnings forecast by 30%"
[[event]]
at = "0:05"
shock = { symbol = "ZVN", percent = 10 }    # the fair value jumps; the market makers follow
[[event]]
at = "0:30"
halt = "ZVC"
[[event]]
at = "1:00"
resume = "ZVC"
[[event]]
at = "1:00"
volatility = { symbol = "ZVH", percent = 3 }
)";

// Replay files by name, read through the lesson's own parser.
ops::LessonFiles FakeFiles(std::map<std::string, std::string> texts = {
                               {"day.csv", "seconds,price\n0,18.50\n60,18.75\n120,19.00\n"}}) {
  // The files live in memory; a name that is not in the map fails with the words a missing file on
  // disk would give, which the table of refusals below expects to find after the line and key.
  ops::LessonFiles files;
  // texts is captured by value because the reader is called after FakeFiles has returned and its
  // parameter is gone.
  files.read = [texts](const std::string& name, std::string& error) -> std::optional<std::string> {
    const auto it = texts.find(name);
    if (it != texts.end()) return it->second;
    error = "cannot read \"" + name + "\": No such file or directory";
    return std::nullopt;
  };
  // The real replay parser is used, so the points and the messages about bad lines are the ones a
  // lesson would get from files on disk.
  files.parse = market::ParseReplay;
  return files;
}

// A refused text fails the test with the reason and gives an empty lesson instead of throwing, so
// the caller's checks still run. Those that index events or replays must therefore assert the size
// first.
venue::Lesson Parsed(const std::string& text, const ops::LessonFiles& files = FakeFiles()) {
  auto parsed = ops::ParseLesson(text, "lesson.toml", files);
  if (auto* wrong = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *wrong;
  return std::get_if<venue::Lesson>(&parsed) ? std::get<venue::Lesson>(parsed) : venue::Lesson{};
}

TEST(LessonFile, TheExampleAsWrittenGivesItsPlan) {
  const venue::Lesson lesson = Parsed(kExample);
  EXPECT_EQ(lesson.name, "Earnings surprise");
  // 20 minutes of 60 seconds.
  EXPECT_EQ(lesson.LengthS(), 1200);
  // The digits are grouped as dollars and then cents: 100,000.00 dollars is 10,000,000 cents.
  EXPECT_EQ(lesson.balance_cents, 100'000'00);
  ASSERT_EQ(lesson.events.size(), 5u);
  // Instruments are numbered in the order the refusals list them, ZVC ZVH ZVN ZVL, from 0, so the
  // shock of ZVN is 2 and the volatility of ZVH is 1. Percent is 0 for the actions that carry
  // none, since it is compared on every row. The last two events share second 60 and must stay in
  // the order of the file, the resume before the volatility.
  const struct {
    int at_s;
    LessonAction action;
    int instrument;
    double percent;
  } expected[] = {{3, LessonAction::kNews, 0, 0},
                  {5, LessonAction::kShock, 2, 10},
                  {30, LessonAction::kHalt, 0, 0},
                  {60, LessonAction::kResume, 0, 0},
                  {60, LessonAction::kVolatility, 1, 3}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const venue::LessonEvent& e = lesson.events[i];
    EXPECT_EQ(e.at_s, expected[i].at_s);
    EXPECT_EQ(e.action, expected[i].action);
    // News concerns no instrument, so whatever the field holds there is not compared.
    if (e.action != LessonAction::kNews) EXPECT_EQ(e.instrument, expected[i].instrument);
    EXPECT_DOUBLE_EQ(e.percent, expected[i].percent);
  }
  EXPECT_EQ(lesson.events[0].news, "ZVN beats its earnings forecast by 30%");
  EXPECT_TRUE(lesson.replays.empty());
}

// The shipped example names the replayed day shipped beside it.
TEST(LessonFile, TheShippedExampleReadsWithItsReplay) {
  // The examples are found from this source file's own path. The search is for the last
  // "/server/", so a checkout that itself lies below a folder named server still leads to the
  // right root.
  const std::string here = __FILE__;
  const std::string folder = here.substr(0, here.rfind("/server/")) + "/examples/lessons/";
  std::string error;
  const auto text = ops::ReadSmallFile(folder + "earnings.toml", ops::kMaxLessonFileBytes, error);
  ASSERT_TRUE(text) << error;
  const auto day = ops::ReadSmallFile(folder + "zvn-day.csv", ops::kMaxReplayFileBytes, error);
  ASSERT_TRUE(day) << error;
  // The map holds the shipped day and nothing else, so a lesson that named another replay file
  // would be refused here. The text goes in as read from disk, and the real parser has to accept
  // it.
  const ops::LessonFiles files = FakeFiles({{"zvn-day.csv", *day}});
  const venue::Lesson lesson = Parsed(*text, files);
  EXPECT_EQ(lesson.name, "Earnings surprise");
  EXPECT_EQ(lesson.events.size(), 5u);
  ASSERT_EQ(lesson.replays.size(), 1u);
  EXPECT_EQ(lesson.replays[0].instrument, venue::LessonInstrument("ZVN"));
  EXPECT_EQ(lesson.replays[0].file, "zvn-day.csv");
  EXPECT_FALSE(lesson.replays[0].points.empty());
  // The speed comes from the shipped file; a lesson that gives none runs its replay at 1, as the
  // next test shows.
  EXPECT_DOUBLE_EQ(lesson.speed, 20);
}

TEST(LessonFile, NumbersMayBeWholeOrNotAndEventsComeInTimeOrder) {
  // The later event is written first, to show the sorting. The values also sit on allowed edges:
  // 2:30 is the very end of a lesson of 2.5 minutes, and a volatility of 0 is the least the range
  // takes.
  const venue::Lesson lesson = Parsed(R"(name = "N"
minutes = 2.5
balance = 2500
[[event]]
at = "2:30"
shock = { symbol = "ZVL", percent = -12.5 }
[[event]]
at = "0:00"
volatility = { symbol = "ZVN", percent = 0 }
[replay]
ZVH = "day.csv"
)");
  // 2.5 * 60 = 150, a whole number of seconds, as a length must be.
  EXPECT_EQ(lesson.LengthS(), 150);
  EXPECT_EQ(lesson.balance_cents, 2500'00);
  ASSERT_EQ(lesson.events.size(), 2u);
  EXPECT_EQ(lesson.events[0].at_s, 0);
  EXPECT_EQ(lesson.events[1].at_s, 150);
  // The percent moved with its event when the two were sorted, and kept its sign and its fraction.
  EXPECT_DOUBLE_EQ(lesson.events[1].percent, -12.5);
  ASSERT_EQ(lesson.replays.size(), 1u);
  // The first line of day.csv is a heading and gives no point, which leaves three.
  EXPECT_EQ(lesson.replays[0].points.size(), 3u);
  EXPECT_DOUBLE_EQ(lesson.speed, 1);
}

TEST(LessonFile, NoBalanceLeavesTheAccounts) {
  // balance_cents is empty, not zero: zero would be a balance to set on every account.
  EXPECT_FALSE(Parsed("name = \"N\"\nminutes = 1\n").balance_cents);
}

// The file's name in each refusal is the one passed to ParseLesson, not a path that is opened.
// Rows are compared to the letter, so a reworded message has to be changed here as well.
struct BadFile {
  const char* name;
  std::string text;
  std::string error;
};

// Each row: a file with one mistake, and the whole refusal.
const std::string kTop = "name = \"N\"\nminutes = 20\n";

// These rows use kTop, which must stay above them: objects in one file are initialized in the
// order they are written. Several values lie just past a limit: 20:01 in a lesson of 20:00, news
// of 79 characters where 78 fit, a name of 41 where 40 fit. Others fail on rounding: 1.001 minutes
// is 60.06 seconds, and 10.005 dollars is 1000.5 cents. The misspelt keys, lenght and nwes, are
// the mistakes under test. With two actions in one event, the second in the file is the one named.
const BadFile kBadFiles[] = {
    {"unknown symbol in a shock",
     kTop + "[[event]]\nat = \"0:05\"\nshock = { symbol = \"ZVQ\", percent = 10 }\n",
     "lesson.toml line 5, key 'shock': unknown symbol \"ZVQ\" (one of ZVC ZVH ZVN ZVL)"},
    {"the composite shocked",
     kTop + "[[event]]\nat = \"0:05\"\nshock = { symbol = \"ZVC\", percent = 10 }\n",
     "lesson.toml line 5, key 'shock': ZVC is the composite, the mean of the stocks: name one "
     "of ZVH ZVN ZVL"},
    {"unknown top key", kTop + "lenght = 3\n",
     "lesson.toml line 3, key 'lenght': unknown key (a lesson has name minutes balance event "
     "replay)"},
    {"unknown event key", kTop + "[[event]]\nat = \"0:05\"\nnwes = \"x\"\n",
     "lesson.toml line 5, key 'nwes': unknown key (an event has at and one of news shock halt "
     "resume volatility)"},
    {"an event with no action", kTop + "[[event]]\nat = \"0:05\"\n",
     "lesson.toml line 3, key 'event': the event needs one of news shock halt resume volatility"},
    {"an event with two actions", kTop + "[[event]]\nat = \"0:05\"\nhalt = \"ZVN\"\nnews = \"x\"\n",
     "lesson.toml line 6, key 'news': an event does one thing; this one has halt and news"},
    {"an event with no time", kTop + "[[event]]\nnews = \"x\"\n",
     "lesson.toml line 3, key 'event': the event has no at = \"m:ss\""},
    {"at past the end", kTop + "[[event]]\nat = \"20:01\"\nhalt = \"ZVN\"\n",
     "lesson.toml line 4, key 'at': 20:01 is past the lesson's end at 20:00"},
    {"at badly written", kTop + "[[event]]\nat = \"1:5\"\nhalt = \"ZVN\"\n",
     "lesson.toml line 4, key 'at': at must be minutes:seconds such as \"1:30\", not \"1:5\""},
    {"at with two colons", kTop + "[[event]]\nat = \"1::5\"\nhalt = \"ZVN\"\n",
     "lesson.toml line 4, key 'at': at must be minutes:seconds such as \"1:30\", not \"1::5\""},
    {"at with 60 seconds", kTop + "[[event]]\nat = \"0:60\"\nhalt = \"ZVN\"\n",
     "lesson.toml line 4, key 'at': at must be minutes:seconds such as \"1:30\", not \"0:60\""},
    {"at as a number", kTop + "[[event]]\nat = 5\nhalt = \"ZVN\"\n",
     "lesson.toml line 4, key 'at': at must be minutes:seconds in quotes, such as \"1:30\""},
    {"shock out of range",
     kTop + "[[event]]\nat = \"0:05\"\nshock = { symbol = \"ZVN\", percent = -91 }\n",
     "lesson.toml line 5, key 'shock': percent must be from -90 to 1000"},
    {"volatility out of range",
     kTop + "[[event]]\nat = \"0:05\"\nvolatility = { symbol = \"ZVN\", percent = 50.5 }\n",
     "lesson.toml line 5, key 'volatility': percent must be from 0 to 50"},
    {"percent as text",
     kTop + "[[event]]\nat = \"0:05\"\nshock = { symbol = \"ZVN\", percent = \"10\" }\n",
     "lesson.toml line 5, key 'percent': percent must be a number, such as 10 or 10.5"},
    {"shock without percent", kTop + "[[event]]\nat = \"0:05\"\nshock = { symbol = \"ZVN\" }\n",
     "lesson.toml line 5, key 'shock': shock must be { symbol = \"ZVN\", percent = 10 }"},
    {"shock with a stray key",
     kTop + "[[event]]\nat = \"0:05\"\nshock = { symbol = \"ZVN\", percent = 1, by = 2 }\n",
     "lesson.toml line 5, key 'shock': unknown key 'by' (must be { symbol = \"ZVN\", percent = 10 "
     "})"},
    {"halt of an unknown symbol", kTop + "[[event]]\nat = \"0:05\"\nhalt = \"ZVX\"\n",
     "lesson.toml line 5, key 'halt': unknown symbol \"ZVX\" (one of ZVC ZVH ZVN ZVL)"},
    {"news too long", kTop + "[[event]]\nat = \"0:05\"\nnews = \"" + std::string(79, 'x') + "\"\n",
     "lesson.toml line 5, key 'news': the news is 79 characters, at most 78"},
    {"news not ASCII", kTop + "[[event]]\nat = \"0:05\"\nnews = \"caf\xc3\xa9\"\n",
     "lesson.toml line 5, key 'news': the news must be plain ASCII text"},
    {"a single event table", kTop + "[event]\nat = \"0:05\"\nhalt = \"ZVN\"\n",
     "lesson.toml line 3, key 'event': events are [[event]] tables"},
    {"missing name", "minutes = 20\n", "lesson.toml: key 'name': the lesson has no name = \"...\""},
    {"missing minutes", "name = \"N\"\n",
     "lesson.toml: key 'minutes': the lesson has no minutes = ..."},
    {"name not text", "name = 3\nminutes = 20\n",
     "lesson.toml line 1, key 'name': name must be text in quotes"},
    {"name too long", "name = \"" + std::string(41, 'n') + "\"\nminutes = 20\n",
     "lesson.toml line 1, key 'name': the name is 41 characters, at most 40"},
    {"minutes zero", "name = \"N\"\nminutes = 0\n",
     "lesson.toml line 2, key 'minutes': minutes must be above 0 and at most 600"},
    {"minutes of part seconds", "name = \"N\"\nminutes = 1.001\n",
     "lesson.toml line 2, key 'minutes': minutes must come to whole seconds, such as 20 or 20.5"},
    {"balance as text", kTop + "balance = \"lots\"\n",
     "lesson.toml line 3, key 'balance': balance must be an amount of dollars such as 100000 or "
     "100000.50, at most 1000000000000"},
    {"balance of part cents", kTop + "balance = 10.005\n",
     "lesson.toml line 3, key 'balance': balance must be an amount of dollars such as 100000 or "
     "100000.50, at most 1000000000000"},
    {"balance below zero", kTop + "balance = -1\n",
     "lesson.toml line 3, key 'balance': balance must be an amount of dollars such as 100000 or "
     "100000.50, at most 1000000000000"},
    {"not TOML", kTop + "[[event]\n",
     "lesson.toml line 3: Error while parsing table header: expected ']', saw '\\n'"},
    {"a duplicate key", kTop + "minutes = 3\n",
     "lesson.toml line 3: Error while parsing key-value pair: cannot redefine existing integer "
     "'minutes'"},
    {"replay file missing", kTop + "[replay]\nZVN = \"gone.csv\"\n",
     "lesson.toml line 4, key 'ZVN': cannot read \"gone.csv\": No such file or directory"},
    {"replay file wrong", kTop + "[replay]\nZVN = \"bad.csv\"\n",
     "lesson.toml line 4, key 'ZVN': bad.csv line 3: price must be above 0"},
    {"replay going back", kTop + "[replay]\nZVN = \"back.csv\"\n",
     "lesson.toml line 4, key 'ZVN': back.csv line 3: seconds must be above the previous point's"},
    {"replay of an unknown symbol", kTop + "[replay]\nZVQ = \"day.csv\"\n",
     "lesson.toml line 4, key 'ZVQ': unknown symbol \"ZVQ\" (one of ZVH ZVN ZVL) or speed"},
    {"replay speed out of range", kTop + "[replay]\nZVN = \"day.csv\"\nspeed = 0\n",
     "lesson.toml line 5, key 'speed': speed must be above 0 and at most 1000"},
    {"too long a file", kTop + "# " + std::string(ops::kMaxLessonFileBytes, 'x') + "\n",
     "lesson.toml is larger than 65536 bytes"},
};

TEST(LessonFile, AFileWithAnyMistakeIsRefusedByLineAndKey) {
  const ops::LessonFiles files = FakeFiles({{"day.csv", "0,18.5\n60,19\n"},
                                            {"bad.csv", "seconds,price\n0,18.5\n60,0\n"},
                                            {"back.csv", "0,18.5\n60,19\n30,19.5\n"}});
  for (const BadFile& row : kBadFiles) {
    const auto parsed = ops::ParseLesson(row.text, "lesson.toml", files);
    const std::string* error = std::get_if<std::string>(&parsed);
    // Stops the whole table at the first file accepted, because the next line reads through the
    // pointer.
    ASSERT_TRUE(error) << row.name << ": accepted";
    EXPECT_EQ(*error, row.error) << row.name;
  }
}

// The plan goes to the server as JSON and comes back the same; what the server refuses in a
// request, whatever the client sent, is the file's bounds again.
TEST(LessonFile, ThePlanCrossesAsJsonAndIsCheckedAgain) {
  // The example has no replay, so one is added to send that part of the plan across too.
  const venue::Lesson lesson = Parsed(std::string(kExample) + "[replay]\nZVN = \"day.csv\"\n");
  const auto back = ops::LessonFromJson(ops::LessonToJson(lesson));
  // The refusal is fetched only if the assertion fails, as gtest does not evaluate the streamed
  // part otherwise; on success the variant holds a lesson and this std::get would throw.
  ASSERT_TRUE(std::holds_alternative<venue::Lesson>(back)) << std::get<std::string>(back);
  // The two plans are compared in their JSON form.
  EXPECT_EQ(ops::LessonToJson(std::get<venue::Lesson>(back)), ops::LessonToJson(lesson));

  // Each row spoils one thing in a good plan. In it, event 0 is the news at 3 seconds and event 1
  // the shock at 5, so moving event 0 to 100 breaks the order, and 1201 is one second past the
  // end. The time 4294967299 is 2^32 + 3: cut to 32 bits it would be 3, the event's rightful time,
  // and would pass unnoticed, so the range has to be checked before the number is narrowed.
  // points[1][1] is the price of the second replay point.
  const struct {
    const char* name;
    std::function<void(nlohmann::json&)> spoil;
    // Two kinds of refusal show here. A value of the wrong type, a missing key or a number outside
    // what its field can take is "not understood"; a plan that reads well but breaks a rule of
    // lessons gets that rule's own message. The limit of 36000 seconds is the 600 minutes a lesson
    // may last, and 100000000000000 cents is the file's highest balance of 1000000000000 dollars.
    std::string error;
  } rows[] = {
      {"an event past the end", [](auto& j) { j["events"][0]["at_s"] = 1201; },
       "the event at 20:01 is past the lesson's end at 20:00"},
      {"events out of order", [](auto& j) { j["events"][0]["at_s"] = 100; },
       "the events are not in time order"},
      {"a shock out of range", [](auto& j) { j["events"][1]["percent"] = 5000; },
       "percent must be from -90 to 1000"},
      {"the composite replayed", [](auto& j) { j["replays"][0]["symbol"] = "ZVC"; },
       "ZVC is the composite, the mean of the stocks: name one of ZVH ZVN ZVL"},
      {"a price of zero", [](auto& j) { j["replays"][0]["points"][1][1] = 0; },
       "every replayed price must be above 0"},
      {"a name of the wrong type", [](auto& j) { j["name"] = 5; },
       "the lesson is not understood: [json.exception.type_error.302] type must be string, but "
       "is number"},
      {"a negative balance", [](auto& j) { j["balance_cents"] = -5; },
       "the lesson is not understood: balance_cents is not a whole number from 0 to "
       "100000000000000"},
      {"a time that would wrap", [](auto& j) { j["events"][0]["at_s"] = 4294967299; },
       "the lesson is not understood: at_s is not a whole number from 0 to 36000"},
      {"a time that is not whole", [](auto& j) { j["events"][0]["at_s"] = 3.5; },
       "the lesson is not understood: at_s is not a whole number from 0 to 36000"},
      {"no events", [](auto& j) { j.erase("events"); },
       "the lesson is not understood: [json.exception.out_of_range.403] key 'events' not found"},
  };
  for (const auto& row : rows) {
    // A fresh copy for every row, so that one row's damage does not reach the next.
    nlohmann::json spoilt = ops::LessonToJson(lesson);
    row.spoil(spoilt);
    // Even the JSON library's own exceptions, for a wrong type or a missing key, must come back as
    // text in the variant; one that escaped would end the test here.
    const auto refused = ops::LessonFromJson(spoilt);
    // Has to hold before the next line, where std::get on an accepted plan would throw without
    // naming the row.
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << row.name;
    EXPECT_EQ(std::get<std::string>(refused), row.error) << row.name;
  }
}

}  // namespace
}  // namespace zve::testing
