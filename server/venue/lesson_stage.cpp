// The venue's side of a lesson: starting and stopping one for the operator, and the stage's
// calls carried out on the exchange. The plan's checks and its timing are the lesson runner's.
#include <algorithm>
#include <string>
#include <vector>

#include "server/venue/venue.h"

namespace zve::venue {

// Numbers go up across restarts: the first lesson since the start asks where the last one is
// kept, and every number given is kept before the lesson starts.
std::string Venue::StartLesson(Lesson lesson) {
  if (lesson_runner_.running()) return lesson_runner_.Start(std::move(lesson), 0, clock_.NowMs());
  if (const std::string problem = LessonProblem(lesson); !problem.empty()) return problem;
  const int kept = lesson_hooks_.last_number ? lesson_hooks_.last_number() : 0;
  const int number = std::max(last_lesson_, kept) + 1;
  if (lesson_hooks_.keep_number) lesson_hooks_.keep_number(number);
  last_lesson_ = number;
  const std::string name = lesson.name;
  std::string error = lesson_runner_.Start(std::move(lesson), number, clock_.NowMs());
  // The results the page and the results command show from now on are this lesson's.
  if (error.empty()) NameResults(number, name);
  return error;
}

std::string Venue::StopLesson() {
  return lesson_runner_.Stop(clock_.NowMs());
}

void Venue::VenueStage::SaveResults(int lesson, const std::string& name) {
  if (venue_.lesson_hooks_.save_results) venue_.lesson_hooks_.save_results(lesson, name);
}

// The traders' orders only: the market makers keep quoting, and follow the scenario.
void Venue::VenueStage::CancelAllOrders(const std::string& notice) {
  std::vector<int> holding;
  for (const auto& [number, trader] : venue_.traders_) {
    if (!trader.internal && !trader.open.empty()) holding.push_back(number);
  }
  for (int number : holding) {
    venue_.CancelAllOrders(number);
    for (ConnId conn : venue_.traders_.at(number).sessions) venue_.Notice(conn, notice);
  }
}

void Venue::VenueStage::ResetAccounts(std::int64_t balance_cents) {
  if (venue_.lesson_hooks_.reset_accounts) venue_.lesson_hooks_.reset_accounts(balance_cents);
}

void Venue::VenueStage::ClearHalts() {
  for (bool halted : venue_.halted_) {
    if (halted) return venue_.SetHalted(-1, false);
  }
}

void Venue::VenueStage::ResetScenario() {
  if (venue_.lesson_hooks_.reset_scenario) venue_.lesson_hooks_.reset_scenario();
}

void Venue::VenueStage::Follow(int instrument, std::vector<market::ReplayPoint> points,
                               double speed) {
  if (venue_.lesson_hooks_.follow)
    venue_.lesson_hooks_.follow(instrument, std::move(points), speed);
}

void Venue::VenueStage::Shock(int instrument, double percent) {
  if (venue_.lesson_hooks_.shock) venue_.lesson_hooks_.shock(instrument, percent);
}

void Venue::VenueStage::SetVolatility(int instrument, double percent) {
  if (venue_.lesson_hooks_.set_volatility) venue_.lesson_hooks_.set_volatility(instrument, percent);
}

}  // namespace zve::venue
