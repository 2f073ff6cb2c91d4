// The operator's requests on the venue thread; see operator_side.h.
#include "server/net/operator_side.h"

#include "server/ops/commands.h"
#include "server/ops/lesson_number.h"

namespace zve::net {

OperatorSide::OperatorSide(VenueThread& venue_thread, CommitGate& gate, accounts::Store& store)
    : vt_(venue_thread), gate_(gate), store_(store) {}

void OperatorSide::Start(const std::string& db_path) {
  if (db_path == ":memory:") return;
  KeepLessonNumbers(ops::LessonNumberPath(db_path));
  control_ = std::make_unique<ops::ControlServer>(
      vt_.io, ops::ControlPath(db_path),
      [this](const std::string& request, ops::ControlServer::Reply reply) {
        Operate(request, std::move(reply));
      });
}

// The last lesson number is read once, at the first lesson since the start, and written as each
// lesson starts: a few bytes on the venue's thread, once a lesson.
void OperatorSide::KeepLessonNumbers(const std::string& path) {
  venue::LessonHooks& hooks = vt_.venue->lesson_hooks();
  hooks.last_number = [path] { return ops::ReadLessonNumber(path); };
  hooks.keep_number = [path](int number) { ops::KeepLessonNumber(path, number); };
}

// An operator's command runs on the venue's thread like a trader's record, and its answer leaves
// once what it changed is in the journal.
void OperatorSide::Operate(const std::string& request, ops::ControlServer::Reply reply) {
  vt_.role.AssertHere();
  std::string answer = ops::Execute(*vt_.venue, store_, request);
  gate_.HoldAnswer([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
}

}  // namespace zve::net
