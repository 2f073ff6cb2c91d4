// The lesson subcommands: the file read and checked here, whole, before the server sees it; the
// server checks the plan again and answers. A lesson runs only in a running server.
#include "server/ops/lesson_cli.h"
#include "server/market/replay.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "server/ops/control.h"
#include "server/ops/lesson_file.h"
#include "server/ops/lesson_json.h"

namespace zve::ops {

using nlohmann::json;

namespace {

// The server's answer to a request, or nothing with the failure printed.
std::optional<json> Ask(const std::string& db, const json& request) {
  ControlFailure failure;
  const auto answer = ControlRequest(ControlPath(db), request.dump(), failure);
  if (!answer) {
    // no_server is set only when connecting found no socket file or no listener; a timeout or a
    // connection closed early gives the other text, so the hint to start a server appears only
    // where it fits.
    std::cerr << "zve-server: "
              << (failure.no_server ? "the server is not running (no server answers for " + db +
                                          "); a lesson runs in a running server"
                                    : failure.error)
              << "\n";
    return std::nullopt;
  }
  // With exceptions off, malformed text gives a discarded value instead of a throw. Non-objects
  // are refused along with it because value() below throws on anything but an object.
  json in = json::parse(*answer, nullptr, false);
  if (in.is_discarded() || !in.is_object()) {
    std::cerr << "zve-server: the server's answer is not understood: " << *answer << "\n";
    return std::nullopt;
  }
  // An answer without "ok" counts as a refusal, and one without "error" still prints "failed".
  if (!in.value("ok", false)) {
    std::cerr << "zve-server: " << in.value("error", std::string("failed")) << "\n";
    return std::nullopt;
  }
  return in;
}

// The events are const here, so [] cannot add a missing key: at, kind and text must be present and
// be strings, as the server's two event lists write them.
void PrintEvents(const char* title, const json& events) {
  std::printf("%s\n", title);
  if (events.empty()) std::printf("  (none)\n");
  for (const json& e : events) {
    std::printf("  %6s  %-10s %s\n", e["at"].get<std::string>().c_str(),
                e["kind"].get<std::string>().c_str(), e["text"].get<std::string>().c_str());
  }
}

void PrintStatus(const json& lesson) {
  // Before the first lesson the server sends only "active", so this return must come before the
  // reads of keys which that answer lacks.
  if (lesson.value("number", 0) == 0) {
    std::printf("No lesson has run since the server started.\n");
    return;
  }
  // While a lesson runs, left_s is its length less the elapsed time, so 90 elapsed and 1110 left
  // give 1200 back. Once it has ended left_s is 0 and the sum is only the elapsed time, which is
  // why the ended case prints minutes instead.
  const int length = lesson["elapsed_s"].get<int>() + lesson["left_s"].get<int>();
  const bool active = lesson["active"].get<bool>();
  std::printf(
      "Lesson %d \"%s\": %s of %s, %s\n", lesson["number"].get<int>(),
      lesson["name"].get<std::string>().c_str(),
      venue::ClockText(lesson["elapsed_s"].get<int>()).c_str(),
      active ? venue::ClockText(length).c_str() : (lesson["minutes"].dump() + " minutes").c_str(),
      active ? "running" : "ended");
  PrintEvents("Past:", lesson["events"]);
  if (active) PrintEvents("Next:", lesson["next"]);
}

}  // namespace

LessonCommands::LessonCommands(CLI::App& cli) {
  CLI::App* lesson = cli.add_subcommand("lesson", "Run a teacher's lesson file on the server");
  lesson->require_subcommand(1);
  start_ = lesson->add_subcommand("start", "Check a lesson file and start it");
  start_->add_option("FILE", file_, "The lesson file (TOML)")->required();
  status_ = lesson->add_subcommand("status", "The lesson's clock, past and next events");
  status_->add_flag("--json", json_, "Print JSON for scripts");
  stop_ = lesson->add_subcommand("stop", "End the running lesson now: halt, keep the results");
  // The three share db_ and json_ belongs to status alone; require_subcommand(1) above lets
  // exactly one of them be chosen.
  for (CLI::App* sub : {start_, status_, stop_}) {
    sub->add_option("--db", db_, "The server's SQLite database file")->capture_default_str();
  }
}

std::optional<int> LessonCommands::Run() {
  if (start_->parsed()) return Start();
  if (status_->parsed()) return Status();
  if (stop_->parsed()) return Stop();
  return std::nullopt;
}

int LessonCommands::Start() {
  // The replay files are read here too and their points travel in the request, so their names are
  // resolved on the operator's side.
  auto plan = ReadLessonFile(file_, market::ParseReplay);
  if (auto* wrong = std::get_if<std::string>(&plan)) {
    std::cerr << "zve-server: " << *wrong << "\n";
    return 1;
  }
  const json request{{"command", "lesson-start"},
                     {"lesson", LessonToJson(std::get<venue::Lesson>(plan))}};
  // A size equal to the limit is refused because ControlRequest adds a newline that counts too:
  // 1048575 bytes and the newline just fill 1048576.
  if (request.dump().size() >= kMaxRequestBytes) {
    std::cerr << "zve-server: the lesson with its replays is more than the control socket takes ("
              << kMaxRequestBytes << " bytes): use fewer replay points\n";
    return 1;
  }
  const auto answer = Ask(db_, request);
  if (!answer) return 1;
  std::cout << answer->value("message", std::string()) << "\n";
  return 0;
}

int LessonCommands::Status() {
  const auto answer = Ask(db_, {{"command", "lesson-status"}});
  if (!answer) return 1;
  if (json_) {
    // Ask parsed the answer into a plain json, which sorts its keys, so scripts see them in
    // alphabetical order and not in the order the server wrote.
    std::cout << (*answer)["lesson"].dump(2) << "\n";
  } else {
    PrintStatus((*answer)["lesson"]);
  }
  return 0;
}

int LessonCommands::Stop() {
  const auto answer = Ask(db_, {{"command", "lesson-stop"}});
  if (!answer) return 1;
  std::cout << answer->value("message", std::string()) << "\n";
  return 0;
}

}  // namespace zve::ops
