// The lesson's checks and its runner; the venue's side of the stage is in the venue's lesson
// stage, the file's reading in the operator's commands.
#include "server/venue/lesson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/engine/order_text.h"

namespace zve::venue {

namespace {

// The composite is the first symbol. LessonSymbols relies on the same place when it starts at 1 to
// list the stocks alone.
constexpr int kComposite = 0;

// Newlines, tabs and the bytes of non-ASCII text fail whether char is signed or not. Empty text
// passes, so the callers test for that first.
bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// The %g format keeps six significant digits and drops trailing zeros, so 20.0 reads "20" and
// 20.50 reads "20.5".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string MinutesText(double minutes) {
  return Number(minutes) + (minutes == 1 ? " minute" : " minutes");
}

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

}  // namespace

// Rounded and not cut, because a product such as 20.1 * 60 may land just below its whole number of
// seconds.
int Lesson::LengthS() const {
  return static_cast<int>(std::lround(minutes * 60));
}

// As with the other checks here, an empty result means no problem, and any other is the sentence
// to show.
std::string LessonNameProblem(const std::string& name) {
  if (name.empty()) return "the name must not be empty";
  if (name.size() > kMaxLessonNameChars) {
    return "the name is " + std::to_string(name.size()) + " characters, at most " +
           std::to_string(kMaxLessonNameChars);
  }
  if (!Printable(name)) return "the name must be plain ASCII text";
  return {};
}

std::string LessonMinutesProblem(double minutes) {
  // NaN compares false with everything and would slip past the two range tests, so finiteness is
  // tested first.
  if (!std::isfinite(minutes) || minutes <= 0 || minutes > kMaxLessonMinutes) {
    return "minutes must be above 0 and at most " + Number(kMaxLessonMinutes);
  }
  const double seconds = minutes * 60;
  // The tolerance lets through the rounding error of binary fractions. 20.5 minutes is 1230
  // seconds and passes; 20.01 is 1200.6 and is refused.
  if (std::fabs(seconds - std::round(seconds)) > 1e-6) {
    return "minutes must come to whole seconds, such as 20 or 20.5";
  }
  return {};
}

// Zero is allowed, and the amount must come to whole cents: 100000.50 is 10,000,050 cents and
// passes, while 0.005 is half a cent and is refused.
std::string LessonBalanceProblem(double dollars) {
  const double cents = dollars * 100;
  if (!std::isfinite(dollars) || dollars < 0 ||
      cents > static_cast<double>(kMaxLessonBalanceCents) ||
      std::fabs(cents - std::round(cents)) > 1e-6) {
    return "balance must be an amount of dollars such as 100000 or 100000.50, at most "
           "1000000000000";
  }
  return {};
}

std::string LessonNewsProblem(const std::string& text) {
  if (text.empty()) return "the news must not be empty";
  if (text.size() > kMaxLessonNewsChars) {
    return "the news is " + std::to_string(text.size()) + " characters, at most " +
           std::to_string(kMaxLessonNewsChars);
  }
  if (!Printable(text)) return "the news must be plain ASCII text";
  return {};
}

std::string LessonStockProblem(int instrument) {
  // This also catches the -1 that LessonInstrument returns for a symbol it does not find.
  if (instrument < 0 || instrument >= static_cast<int>(engine::kInstrumentCount)) {
    return "unknown instrument";
  }
  if (instrument == kComposite) {
    return std::string(engine::kSymbols[kComposite]) +
           " is the composite, the mean of the stocks: name one of " + LessonSymbols(true);
  }
  return {};
}

std::string LessonPercentProblem(LessonAction action, double percent) {
  // The range is written as a negated "inside", so that NaN, for which both comparisons are false,
  // is refused. The other actions carry no percent to check.
  if (action == LessonAction::kShock &&
      !(percent >= kMinShockPercent && percent <= kMaxShockPercent)) {
    return "percent must be from " + Number(kMinShockPercent) + " to " + Number(kMaxShockPercent);
  }
  if (action == LessonAction::kVolatility && !(percent >= 0 && percent <= kMaxVolatilityPercent)) {
    return "percent must be from 0 to " + Number(kMaxVolatilityPercent);
  }
  return {};
}

std::string LessonSpeedProblem(double speed) {
  if (!(speed > 0 && speed <= kMaxReplaySpeed)) {
    return "speed must be above 0 and at most " + Number(kMaxReplaySpeed);
  }
  return {};
}

// The points are a day's prices by time: none backwards, every price a price.
std::string ReplayPointsProblem(const std::vector<market::ReplayPoint>& points) {
  if (points.empty()) return "the replay has no points";
  if (points.size() > kMaxReplayPoints) {
    return "the replay has " + std::to_string(points.size()) + " points, at most " +
           std::to_string(kMaxReplayPoints);
  }
  // Starting from 0 refuses a negative first time. Two points at the same second are accepted.
  double last = 0;
  for (const market::ReplayPoint& p : points) {
    if (!std::isfinite(p.seconds) || p.seconds < last) {
      return "the replay's seconds must start at 0 or later and never go back";
    }
    if (!std::isfinite(p.price) || p.price <= 0) return "every replayed price must be above 0";
    last = p.seconds;
  }
  return {};
}

namespace {

std::string EventProblem(const LessonEvent& e, int length_s) {
  // An event at the very last second is allowed, since Tick fires what is due before it ends the
  // lesson.
  if (e.at_s < 0 || e.at_s > length_s) {
    return "the event at " + ClockText(e.at_s) + " is past the lesson's end at " +
           ClockText(length_s);
  }
  switch (e.action) {
    case LessonAction::kNews:
      return LessonNewsProblem(e.news);
    case LessonAction::kHalt:
    case LessonAction::kResume:
      // The composite may be halted and resumed, though it cannot be shocked; hence the plain
      // range test in place of LessonStockProblem.
      return e.instrument >= 0 && e.instrument < static_cast<int>(engine::kInstrumentCount)
                 ? ""
                 : "unknown instrument";
    case LessonAction::kShock:
    case LessonAction::kVolatility:
      if (auto problem = LessonStockProblem(e.instrument); !problem.empty()) return problem;
      return LessonPercentProblem(e.action, e.percent);
  }
  return "unknown action";
}

}  // namespace

std::string LessonProblem(const Lesson& lesson) {
  // The texts are all made first and the earliest problem in this order is returned. The minutes
  // have thus passed before LengthS is used to check the events.
  for (const std::string& problem :
       {LessonNameProblem(lesson.name), LessonMinutesProblem(lesson.minutes),
        lesson.balance_cents ? LessonBalanceProblem(*lesson.balance_cents / 100.0) : "",
        LessonSpeedProblem(lesson.speed)}) {
    if (!problem.empty()) return problem;
  }
  if (lesson.events.size() > kMaxLessonEvents) {
    return "the lesson has " + std::to_string(lesson.events.size()) + " events, at most " +
           std::to_string(kMaxLessonEvents);
  }
  for (std::size_t i = 0; i < lesson.events.size(); ++i) {
    const LessonEvent& e = lesson.events[i];
    if (auto problem = EventProblem(e, lesson.LengthS()); !problem.empty()) return problem;
    // Tick stops at the first event not yet due, so an early event listed after a later one would
    // fire late. Events at the same second are fine and fire as listed.
    if (i > 0 && e.at_s < lesson.events[i - 1].at_s) return "the events are not in time order";
  }
  std::vector<int> replayed;
  for (const LessonReplay& r : lesson.replays) {
    if (auto problem = LessonStockProblem(r.instrument); !problem.empty()) return problem;
    // One stock can follow one series of prices, so a second replay of it is refused.
    if (std::count(replayed.begin(), replayed.end(), r.instrument)) {
      return "two replays of " + std::string(engine::kSymbols[r.instrument]);
    }
    replayed.push_back(r.instrument);
    if (auto problem = ReplayPointsProblem(r.points); !problem.empty()) return problem;
  }
  return {};
}

int LessonInstrument(const std::string& symbol) {
  for (std::size_t i = 0; i < engine::kSymbols.size(); ++i) {
    if (engine::kSymbols[i] == symbol) return static_cast<int>(i);
  }
  return -1;
}

std::string LessonSymbols(bool stocks_only) {
  std::string text;
  for (std::size_t i = stocks_only ? 1 : 0; i < engine::kSymbols.size(); ++i) {
    if (!text.empty()) text += " ";
    text += engine::kSymbols[i];
  }
  return text;
}

// The minutes do not roll over into hours: 75 gives "1:15" and 3700 gives "61:40".
std::string ClockText(int seconds) {
  char text[24];
  std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

const char* LessonActionName(LessonAction action) {
  switch (action) {
    case LessonAction::kNews:
      return "news";
    case LessonAction::kShock:
      return "shock";
    case LessonAction::kHalt:
      return "halt";
    case LessonAction::kResume:
      return "resume";
    case LessonAction::kVolatility:
      return "volatility";
  }
  return "";
}

std::string LessonEventText(const LessonEvent& e) {
  const std::string symbol(engine::kSymbols[static_cast<std::size_t>(e.instrument)]);
  switch (e.action) {
    case LessonAction::kNews:
      return e.news;
    case LessonAction::kShock:
      // A fall brings its own minus sign from Number, so the plus is added for rises and zero: 5
      // reads "+5%" and -5 reads "-5%".
      return symbol + " fair value " + (e.percent >= 0 ? "+" : "") + Number(e.percent) + "%";
    case LessonAction::kHalt:
      return symbol + " halted";
    case LessonAction::kResume:
      return symbol + " resumed";
    case LessonAction::kVolatility:
      return symbol + " volatility " + Number(e.percent) + "% a minute";
  }
  return {};
}

// The exchange is set up in this order so that nothing of the time before reaches the lesson:
// the standings so far are kept, the old orders go (their holds with them) before the accounts
// are reset, and the market starts from the simulator's own moves before the replays take over.
std::string LessonRunner::Start(Lesson lesson, int number, std::int64_t now_ms) {
  // Refused before anything changes, so the lesson under way goes on undisturbed.
  if (running_) {
    return "lesson " + std::to_string(number_) + " " + Quoted(lesson_.name) + " is running (" +
           ClockText(ElapsedS(now_ms)) + " of " + ClockText(lesson_.LengthS()) +
           "): stop it first with \"zve-server lesson stop\"";
  }
  // The lesson is taken as it is. Tick depends on the time order that LessonProblem checks, so
  // that check belongs before this call.
  lesson_ = std::move(lesson);
  number_ = number;
  running_ = true;
  started_ms_ = now_ms;
  next_ = 0;
  happened_.clear();
  const std::string name = Quoted(lesson_.name);
  stage_.Log("lesson " + std::to_string(number_) + " " + name + " starts");
  // Number 0 keeps the standings from before apart from the lesson's own, which End saves under
  // its number.
  stage_.SaveResults(0, "Before lesson " + std::to_string(number_) + " " + name);
  stage_.CancelAllOrders("Orders cancelled: lesson " + name + " starts");
  // A lesson without a balance leaves the accounts as they stand.
  if (lesson_.balance_cents) stage_.ResetAccounts(*lesson_.balance_cents);
  // The end of the lesson before left everything halted, so without this the new one would start
  // with trading closed.
  stage_.ClearHalts();
  stage_.ResetScenario();
  const std::string headline = "Lesson " + name + " starts: " + MinutesText(lesson_.minutes);
  Note(0, "start", headline);
  for (const LessonReplay& r : lesson_.replays) {
    const std::string symbol(engine::kSymbols[static_cast<std::size_t>(r.instrument)]);
    stage_.Follow(r.instrument, r.points, lesson_.speed);
    Note(0, "replay", symbol + " follows " + r.file + " at " + Number(lesson_.speed) + "x");
  }
  stage_.Headline(headline);
  // Fires the events set for 0:00 at once, without waiting for the next tick.
  Tick(now_ms);
  return {};
}

void LessonRunner::Tick(std::int64_t now_ms) {
  if (!running_) return;
  const int elapsed = ElapsedS(now_ms);
  // A late tick catches up: with ticks at 58 and 63 seconds, events at 60 and 62 both fire in the
  // second one, in order. The index moves on with each, so none fires twice.
  while (next_ < lesson_.events.size() && lesson_.events[next_].at_s <= elapsed) {
    Fire(lesson_.events[next_++]);
  }
  // Ending comes after the loop, so events due at the last second still happen while the lesson
  // runs.
  if (elapsed >= lesson_.LengthS()) End(lesson_.LengthS(), false);
}

std::string LessonRunner::Stop(std::int64_t now_ms) {
  if (!running_) return "no lesson is running";
  // The elapsed time is worked out before End clears running_; after that, ElapsedS would give the
  // stored end time. Events still to come are dropped.
  End(ElapsedS(now_ms), true);
  return {};
}

// Whole seconds since the start, kept between 0 and the lesson's length: 90,500 ms gives 90. Once
// the lesson has ended, the result stays at the time it ended.
int LessonRunner::ElapsedS(std::int64_t now_ms) const {
  if (!running_) return ended_at_s_;
  // A wall clock set back counts as no time passed.
  const std::int64_t seconds = std::max<std::int64_t>(0, (now_ms - started_ms_) / 1000);
  return static_cast<int>(std::min<std::int64_t>(seconds, lesson_.LengthS()));
}

std::vector<LessonEvent> LessonRunner::Upcoming() const {
  if (!running_) return {};
  // The index points at the first event not yet fired, so the rest of the list from there is what
  // is to come.
  return {lesson_.events.begin() + static_cast<std::ptrdiff_t>(next_), lesson_.events.end()};
}

void LessonRunner::Fire(const LessonEvent& e) {
  switch (e.action) {
    case LessonAction::kNews:
      stage_.Headline(e.news);
      break;
    case LessonAction::kShock:
      stage_.Shock(e.instrument, e.percent);
      break;
    case LessonAction::kVolatility:
      stage_.SetVolatility(e.instrument, e.percent);
      break;
    case LessonAction::kHalt:
    case LessonAction::kResume:
      stage_.SetHalted(e.instrument, e.action == LessonAction::kHalt);
      break;
  }
  const std::string text = LessonEventText(e);
  // The event's planned time is written and not the tick's, so one fired late still shows where it
  // stood in the lesson.
  stage_.Log("lesson " + std::to_string(number_) + " at " + ClockText(e.at_s) + ": " +
             LessonActionName(e.action) + " " + text);
  Note(e.at_s, LessonActionName(e.action), text);
}

// The end halts all trading, so that the results kept are those of the lesson alone; the next
// lesson's start (or the operator's resume) opens it again.
void LessonRunner::End(int at_s, bool early) {
  // The lesson itself is kept after the end; the running flag and the stored time are what tell
  // ElapsedS and Upcoming that it is over.
  running_ = false;
  ended_at_s_ = at_s;
  const std::string name = Quoted(lesson_.name);
  // The halt comes before the results are saved, so that no trade falls between the two.
  stage_.SetHalted(-1, true);
  stage_.Headline("Lesson " + name + (early ? " stopped at " + ClockText(at_s) : " ends"));
  stage_.SaveResults(number_, lesson_.name);
  stage_.Log("lesson " + std::to_string(number_) + " " + name +
             (early ? " stopped early at " : " ended at ") + ClockText(at_s));
  Note(at_s, "end",
       std::string(early ? "Stopped early" : "Lesson over") + ": trading halted, results kept");
}

void LessonRunner::Note(int at_s, std::string kind, std::string text) {
  // The list grows through the lesson and outlives its end; the next Start clears it.
  happened_.push_back({at_s, std::move(kind), std::move(text)});
}

}  // namespace zve::venue
