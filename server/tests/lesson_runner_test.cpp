// The lesson runner by a hand-driven clock: the start's steps in their order, each event at its
// second and only once, the end at the lesson's length or at a stop, and a second start refused
// while one runs. Then the venue's stage: the traders' orders cancelled with a notice, halts
// cleared, the hooks called, the headlines sent as exchange news, and numbers that go on from
// the kept one.
#include <gtest/gtest.h>

#include "link/records.h"
#include "server/tests/support.h"
#include "server/venue/lesson.h"

namespace zve::testing {
namespace {

using venue::LessonAction;

// Every call of the stage, as one line each.
class RecordingStage final : public venue::LessonStage {
 public:
  // Each override turns its arguments into one string, so a test compares a whole run of calls,
  // order included, with a plain list.
  void SaveResults(int lesson, const std::string& name) override {
    Add("save " + std::to_string(lesson) + " " + name);
  }
  void CancelAllOrders(const std::string& notice) override { Add("cancel " + notice); }
  void ResetAccounts(std::int64_t cents) override { Add("reset " + std::to_string(cents)); }
  void ClearHalts() override { Add("clear halts"); }
  void ResetScenario() override { Add("reset scenario"); }
  // Only the number of points is kept, not their values, and the speed loses its fraction: two
  // points at speed 20 for instrument 3 read "follow 3 2 20".
  void Follow(int instrument, std::vector<market::ReplayPoint> points, double speed) override {
    Add("follow " + std::to_string(instrument) + " " + std::to_string(points.size()) + " " +
        std::to_string(static_cast<int>(speed)));
  }
  void Headline(const std::string& text) override { Add("headline " + text); }
  void Shock(int instrument, double percent) override {
    Add("shock " + std::to_string(instrument) + " " + std::to_string(static_cast<int>(percent)));
  }
  void SetVolatility(int instrument, double percent) override {
    Add("volatility " + std::to_string(instrument) + " " +
        std::to_string(static_cast<int>(percent)));
  }
  void SetHalted(int instrument, bool halted) override {
    Add(std::string(halted ? "halt " : "resume ") + std::to_string(instrument));
  }
  // Log texts stay out of the record, so a change in what is logged breaks no expected list.
  void Log(const std::string&) override {}

  // Empties the record as it hands it over, so each call returns only what happened since the last
  // one. Tests also call it just to drop calls they don't compare.
  std::vector<std::string> Take() { return std::exchange(calls_, {}); }

 private:
  void Add(std::string call) { calls_.push_back(std::move(call)); }
  std::vector<std::string> calls_;
};

venue::LessonEvent Event(int at_s, LessonAction action, int instrument, double percent = 0,
                         std::string news = {}) {
  venue::LessonEvent e;
  e.at_s = at_s;
  e.action = action;
  e.instrument = instrument;
  e.percent = percent;
  e.news = std::move(news);
  return e;
}

// A two-minute plan, so it ends at second 120. It has an event at second 0, due within the start
// itself, and two that share second 60, which must keep their order here.
venue::Lesson Earnings() {
  venue::Lesson lesson;
  lesson.name = "Earnings surprise";
  lesson.minutes = 2;
  // The last group of digits is the cents: this is 10000000 in the recorded "reset" line.
  lesson.balance_cents = 100'000'00;
  lesson.events = {Event(0, LessonAction::kNews, 0, 0, "Trading starts"),
                   Event(3, LessonAction::kNews, 0, 0, "ZVN beats its forecast"),
                   Event(5, LessonAction::kShock, 2, 10),
                   Event(30, LessonAction::kHalt, 0),
                   Event(60, LessonAction::kResume, 0),
                   Event(60, LessonAction::kVolatility, 1, 3)};
  lesson.replays = {{3, "zvl-day.csv", {{0, 18.5}, {60, 19}}}};
  lesson.speed = 20;
  return lesson;
}

class Runner : public ::testing::Test {
 protected:
  // Seconds count from the start, not from the previous tick, and Tick takes milliseconds: At(3)
  // is start + 3000.
  void At(int second) { runner.Tick(start + second * 1000); }

  const std::int64_t start = kNoon;
  RecordingStage stage;
  // Its initializer takes the stage, and members are built in the order they are declared, so
  // stage must stay above it.
  venue::LessonRunner runner{stage};
};

using Calls = std::vector<std::string>;

TEST_F(Runner, TheStartSetsTheExchangeUpInOrderAndFiresWhatIsDueAtOnce) {
  // An empty string means the lesson started; a refusal comes back as its text. The save comes
  // first, under number 0, so that it shows the accounts before the reset. No Tick is needed for
  // the event at second 0.
  ASSERT_EQ(runner.Start(Earnings(), 3, start), "");
  EXPECT_EQ(stage.Take(), (Calls{"save 0 Before lesson 3 \"Earnings surprise\"",
                                 "cancel Orders cancelled: lesson \"Earnings surprise\" starts",
                                 "reset 10000000", "clear halts", "reset scenario", "follow 3 2 20",
                                 "headline Lesson \"Earnings surprise\" starts: 2 minutes",
                                 "headline Trading starts"}));
  EXPECT_TRUE(runner.running());
  EXPECT_EQ(runner.number(), 3);
}

TEST_F(Runner, EachEventFiresAtItsSecondOnceAndTheLessonEndsAtItsLength) {
  venue::Lesson lesson = Earnings();
  // Without a balance to reset to, the results are still saved first. Only that first call is
  // compared; Take drops the rest of the start.
  lesson.balance_cents.reset();
  runner.Start(std::move(lesson), 1, start);
  EXPECT_EQ(stage.Take().front(), "save 0 Before lesson 1 \"Earnings surprise\"");
  // The rows share one runner, so their seconds must not go back and each row relies on what the
  // earlier ones fired. The second row at 3 shows that a repeated tick fires nothing again.
  const struct {
    int second;
    Calls calls;
  } steps[] = {
      {2, {}},
      {3, {"headline ZVN beats its forecast"}},
      {3, {}},
      {29, {"shock 2 10"}},  // a late tick fires what it passed, in order
      {30, {"halt 0"}},
      {59, {}},
      {61, {"resume 0", "volatility 1 3"}},
      {119, {}},
      {120, {"halt -1", "headline Lesson \"Earnings surprise\" ends", "save 1 Earnings surprise"}},
      {121, {}},
  };
  for (const auto& step : steps) {
    At(step.second);
    EXPECT_EQ(stage.Take(), step.calls) << "at " << step.second;
  }
  EXPECT_FALSE(runner.running());
  EXPECT_TRUE(runner.ended());
  // Asked 500 s after the start, the runner still answers with the 120 s at which the lesson
  // ended.
  EXPECT_EQ(runner.ElapsedS(start + 500'000), 120);
  std::vector<std::string> kinds;
  for (const auto& h : runner.happened()) kinds.push_back(h.kind);
  // The start and the replay are listed too, so the plan's events begin at index 2 and the shock,
  // third in the plan, is at index 4.
  EXPECT_EQ(kinds, (Calls{"start", "replay", "news", "news", "shock", "halt", "resume",
                          "volatility", "end"}));
  EXPECT_EQ(runner.happened()[4].text, "ZVN fair value +10%");
  EXPECT_EQ(runner.happened()[4].at_s, 5);  // its own second, though fired late
}

TEST_F(Runner, AStopEndsEarlyAndASecondStartIsRefusedWhileOneRuns) {
  runner.Start(Earnings(), 4, start);
  stage.Take();
  At(10);
  stage.Take();
  // 11'000 ms after the start shows as 0:11. The refusal must leave the stage uncalled and lesson
  // 4 in place.
  EXPECT_EQ(runner.Start(Earnings(), 5, start + 11'000),
            "lesson 4 \"Earnings surprise\" is running (0:11 of 2:00): stop it first with "
            "\"zve-server lesson stop\"");
  EXPECT_TRUE(stage.Take().empty());
  EXPECT_EQ(runner.number(), 4);
  // The tick at 10 has passed the events at 0, 3 and 5, which leaves the halt at 30 and the two at
  // 60.
  EXPECT_EQ(runner.Upcoming().size(), 3u);
  // Part of a second is cut off, not rounded: 12'500 ms gives 0:12 in the headline and 12 from
  // ElapsedS below.
  EXPECT_EQ(runner.Stop(start + 12'500), "");
  EXPECT_EQ(stage.Take(), (Calls{"halt -1", "headline Lesson \"Earnings surprise\" stopped at 0:12",
                                 "save 4 Earnings surprise"}));
  // The halt at 30 and the events at 60 would be due by now, but a stopped lesson fires nothing
  // more.
  At(60);
  EXPECT_TRUE(stage.Take().empty());
  EXPECT_EQ(runner.ElapsedS(start + 60'000), 12);
  EXPECT_EQ(runner.Stop(start + 61'000), "no lesson is running");
  EXPECT_TRUE(runner.Upcoming().empty());
}

TEST_F(Runner, AClockSetBackCountsAsNoTimePassed) {
  runner.Start(Earnings(), 1, start);
  stage.Take();
  // An hour before the start: the elapsed time is held at 0 instead of going negative.
  runner.Tick(start - 3'600'000);
  EXPECT_TRUE(stage.Take().empty());
  EXPECT_EQ(runner.ElapsedS(start - 3'600'000), 0);
}

// The venue's stage, on a venue with two traders: one with open orders and a desktop session.
class VenueLesson : public ::testing::Test {
 protected:
  void SetUp() override {
    AddTraders(store, 2, 10'000'000'00);
    venue::VenueConfig config;
    // With no makers quoting, the buy at 10.00 below stays open, and the count of one open order
    // is exact.
    config.market_makers = false;
    venue = std::make_unique<venue::Venue>(store, clock, transport, config);
    // Must be a reference: the hooks are filled in place, and a copy would leave the venue's own
    // unset.
    venue::LessonHooks& hooks = venue->lesson_hooks();
    hooks.reset_accounts = [this](std::int64_t cents) {
      calls.push_back("reset " + std::to_string(cents));
    };
    hooks.save_results = [this](int n, const std::string& name) {
      calls.push_back("save " + std::to_string(n) + " " + name);
    };
    hooks.shock = [this](int i, double p) {
      calls.push_back("shock " + std::to_string(i) + " " + std::to_string(static_cast<int>(p)));
    };
    hooks.follow = [this](int i, std::vector<market::ReplayPoint> points, double) {
      calls.push_back("follow " + std::to_string(i) + " " + std::to_string(points.size()));
    };
    hooks.reset_scenario = [this] { calls.push_back("reset scenario"); };
    // These two hooks stand in for lasting storage of the lesson number, with kept as the stored
    // value.
    hooks.last_number = [this] { return kept; };
    hooks.keep_number = [this](int n) { kept = n; };
    venue->Connected(1);
    venue->Receive(1, LogOnRecord("trader01", "pass01"));
    venue->Receive(1, OrderRecord(OrderLine("Buy", 100, "ZVN", "Limit", "10.00", 1)));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its open
    // order.
    ASSERT_EQ(venue->TraderOpenOrders().size(), 1u);
    transport.Take(1);
  }
  // Keeps only the news and notice records, told apart by their two-character code, and marks
  // notices with a prefix so that a test can tell which kind carried a text.
  std::vector<std::string> NewsLines() {
    std::vector<std::string> lines;
    for (const std::string& record : transport.Take(1)) {
      if (record.compare(0, 2, zv::records::kNewsCode) == 0) lines.push_back(RecordText(record));
      if (record.compare(0, 2, zv::records::kNoticeCode) == 0)
        lines.push_back("notice " + RecordText(record));
    }
    return lines;
  }

  accounts::Store store{":memory:"};
  ManualClock clock{kNoon};
  FakeTransport transport;
  // Declared after the store, clock and transport it is built on, so it is destroyed before them.
  std::unique_ptr<venue::Venue> venue;
  std::vector<std::string> calls;
  int kept = 6;
};

TEST_F(VenueLesson, TheStartCancelsTheTradersOrdersAndTheNewsReachesTheDesktop) {
  // Gives the start a halt to clear. The Take after it drops the records sent so far, so the
  // "resumed" news found later comes from the start.
  venue->SetHalted(1, true);
  transport.Take(1);
  ASSERT_EQ(venue->StartLesson(Earnings()), "");
  EXPECT_EQ(venue->lesson().number(), 7);  // after the kept one
  EXPECT_EQ(kept, 7);
  EXPECT_TRUE(venue->TraderOpenOrders().empty());
  EXPECT_FALSE(venue->Halted(1));
  EXPECT_EQ(calls, (Calls{"save 0 Before lesson 7 \"Earnings surprise\"", "reset 10000000",
                          "reset scenario", "follow 3 2"}));
  const std::vector<std::string> lines = NewsLines();
  const auto has = [&](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("notice Orders cancelled: lesson \"Earnings surprise\" starts")) << lines.size();
  EXPECT_TRUE(has("The exchange has resumed all trading."));
  EXPECT_TRUE(has("Lesson \"Earnings surprise\" starts: 2 minutes"));
  EXPECT_TRUE(has("Trading starts"));

  // One tick at second 5 passes both the news at 3 and the shock at 5. The shock goes to its hook,
  // the news only to the desktop.
  clock.Advance(5'000);
  venue->Tick();
  EXPECT_EQ(calls.back(), "shock 2 10");
  bool told = false;
  for (const std::string& line : NewsLines())
    told |= line.find("ZVN beats its forecast") != std::string::npos;
  EXPECT_TRUE(told);
  // rfind with position 0 asks whether the text begins this way; the running time that follows is
  // left out.
  EXPECT_EQ(venue->StartLesson(Earnings()).rfind("lesson 7 \"Earnings surprise\" is running", 0),
            0u);
  // Now 35 s in, past the halt at 30 but before the resume at 60.
  clock.Advance(30'000);
  venue->Tick();
  EXPECT_TRUE(venue->Halted(0));
  EXPECT_EQ(venue->StopLesson(), "");
  // A stop halts all instruments, also those the plan never halted.
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i)
    EXPECT_TRUE(venue->Halted(i));
  EXPECT_EQ(calls.back(), "save 7 Earnings surprise");
  ASSERT_EQ(venue->StartLesson(Earnings()), "");
  EXPECT_EQ(venue->lesson().number(), 8);
  EXPECT_FALSE(venue->Halted(2));  // the next start opens trading again
}

TEST_F(VenueLesson, APlanThatFailsItsChecksChangesNothing) {
  venue::Lesson lesson = Earnings();
  // events[2] is the shock; -95 is below the lowest percent allowed, -90. The refusal must come
  // before the save, the cancelling and the new number.
  lesson.events[2].percent = -95;
  EXPECT_EQ(venue->StartLesson(lesson), "percent must be from -90 to 1000");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(kept, 6);
  EXPECT_EQ(venue->TraderOpenOrders().size(), 1u);
  EXPECT_EQ(venue->lesson().number(), 0);
}

}  // namespace
}  // namespace zve::testing
