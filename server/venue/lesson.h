// A teacher's lesson on the venue: the plan (its length, the opening balance, the timed events,
// the replayed days), the checks every plan passes however it arrived, and the runner that plays
// it by the venue's clock through a stage the venue implements. Reading a lesson file is the
// operator's commands' part; what the stage's calls do to the exchange is the venue's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/market/simulator.h"

namespace zve::venue {

// The bounds of a lesson, whichever way it comes in.
inline constexpr std::size_t kMaxLessonNameChars = 40;  // it goes into 78-column notices
inline constexpr double kMaxLessonMinutes = 600;
inline constexpr std::size_t kMaxLessonNewsChars = 78;  // a headline's room on the wire
inline constexpr std::size_t kMaxLessonEvents = 500;
inline constexpr std::size_t kMaxReplayPoints = 10'000;
inline constexpr double kMaxReplaySpeed = 1000;
inline constexpr double kMinShockPercent = -90, kMaxShockPercent = 1000;
inline constexpr double kMaxVolatilityPercent = 50;
// The largest opening balance, as add-trader takes it.
inline constexpr std::int64_t kMaxLessonBalanceCents = 100'000'000'000'000;

enum class LessonAction : std::uint8_t { kNews, kShock, kHalt, kResume, kVolatility };

struct LessonEvent {
  int at_s = 0;  // seconds from the lesson's start
  LessonAction action = LessonAction::kNews;
  std::string news;    // kNews: the headline
  int instrument = 0;  // every other action
  double percent = 0;  // kShock: the jump; kVolatility: per minute of market time
};

struct LessonReplay {
  int instrument = 0;
  std::string file;  // as the lesson names it, for the teacher's eyes
  std::vector<market::ReplayPoint> points;
};

struct Lesson {
  std::string name;
  double minutes = 0;
  std::optional<std::int64_t> balance_cents;  // none: the accounts stay as they are
  std::vector<LessonEvent> events;            // by time; those of one second in file order
  std::vector<LessonReplay> replays;          // one per stock at most
  double speed = 1;                           // the replays' pace, times real time

  int LengthS() const;
};

// The checks each part of a plan passes: empty when it is good, otherwise what is wrong, in
// words a teacher reads beside the line of the file.
std::string LessonNameProblem(const std::string& name);
std::string LessonMinutesProblem(double minutes);
std::string LessonBalanceProblem(double dollars);
std::string LessonNewsProblem(const std::string& text);
// Shocks, volatility and replays move one stock; the composite is their mean.
std::string LessonStockProblem(int instrument);
std::string LessonPercentProblem(LessonAction action, double percent);
std::string LessonSpeedProblem(double speed);
std::string ReplayPointsProblem(const std::vector<market::ReplayPoint>& points);
// The whole plan, as the server checks one that came over the control socket.
std::string LessonProblem(const Lesson& lesson);

// The instrument of a symbol ("ZVN"), or -1; and the symbols as a refusal lists them.
int LessonInstrument(const std::string& symbol);
std::string LessonSymbols(bool stocks_only);
// "0:03" for 3 seconds; "m:ss" with as many minute digits as needed.
std::string ClockText(int seconds);
// What an event does, as the page and the status show it: "ZVN fair value +10%".
const char* LessonActionName(LessonAction action);
std::string LessonEventText(const LessonEvent& event);

// What a lesson does to the exchange; the venue carries each call out on its thread.
class LessonStage {
 public:
  virtual ~LessonStage() = default;
  // The results so far, kept under this lesson number and name.
  virtual void SaveResults(int lesson, const std::string& name) = 0;
  // Every trader's open orders, each trader who had some told why.
  virtual void CancelAllOrders(const std::string& notice) = 0;
  virtual void ResetAccounts(std::int64_t balance_cents) = 0;
  virtual void ClearHalts() = 0;
  virtual void ResetScenario() = 0;
  virtual void Follow(int instrument, std::vector<market::ReplayPoint> points, double speed) = 0;
  virtual void Headline(const std::string& text) = 0;
  virtual void Shock(int instrument, double percent) = 0;
  virtual void SetVolatility(int instrument, double percent) = 0;
  virtual void SetHalted(int instrument, bool halted) = 0;  // -1: every instrument
  virtual void Log(const std::string& line) = 0;
};

// Plays one lesson at a time: Start sets the exchange up and fires what is due at 0:00, Tick
// fires each event once its second has come and ends the lesson at its length, Stop ends it
// early the same way. Pure: time comes in as the venue's clock, every effect goes to the stage.
class LessonRunner {
 public:
  struct Happened {
    int at_s;
    std::string kind;  // news shock halt resume volatility replay start end
    std::string text;
  };

  explicit LessonRunner(LessonStage& stage) : stage_(stage) {}

  // Empty when started; the reason when refused (one already runs), with nothing changed.
  std::string Start(Lesson lesson, int number, std::int64_t now_ms);
  void Tick(std::int64_t now_ms);
  // Empty when a lesson was ended; the reason when none runs.
  std::string Stop(std::int64_t now_ms);

  bool running() const { return running_; }
  bool ended() const { return number_ > 0 && !running_; }
  int number() const { return number_; }  // 0 before the first lesson
  const Lesson& lesson() const { return lesson_; }
  // Seconds of the lesson gone: up to now while it runs, where it stopped once it ended.
  int ElapsedS(std::int64_t now_ms) const;
  const std::vector<Happened>& happened() const { return happened_; }
  // The plan's events not yet fired, oldest first.
  std::vector<LessonEvent> Upcoming() const;

 private:
  void Fire(const LessonEvent& event);
  void End(int at_s, bool early);
  void Note(int at_s, std::string kind, std::string text);

  LessonStage& stage_;
  Lesson lesson_;
  int number_ = 0;
  bool running_ = false;
  std::int64_t started_ms_ = 0;
  int ended_at_s_ = 0;
  std::size_t next_ = 0;  // the first event not yet fired
  std::vector<Happened> happened_;
};

// The hooks a lesson's stage calls that are wired where the server is put together: the
// accounts' reset and the results' snapshot, the simulator's scenario, and where the last lesson
// number is kept so that a restart does not give one twice. An empty hook does nothing (the
// number's: numbers start at 1).
struct LessonHooks {
  std::function<void(std::int64_t balance_cents)> reset_accounts;
  std::function<void(int lesson, const std::string& name)> save_results;
  std::function<void(int instrument, double percent)> shock, set_volatility;
  std::function<void(int instrument, std::vector<market::ReplayPoint>, double speed)> follow;
  std::function<void()> reset_scenario;
  std::function<int()> last_number;
  std::function<void(int number)> keep_number;
};

}  // namespace zve::venue
