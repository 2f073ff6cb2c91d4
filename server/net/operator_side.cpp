// The operator's requests on the venue thread; see operator_side.h.
#include "server/net/operator_side.h"

#include "server/ops/commands.h"

namespace zve::net {

OperatorSide::OperatorSide(VenueThread& venue_thread, CommitGate& gate, accounts::Store& store)
    : vt_(venue_thread), gate_(gate), store_(store) {}

void OperatorSide::Start(const std::string& db_path) {
  if (db_path == ":memory:") return;
  control_ = std::make_unique<ops::ControlServer>(
      vt_.io, ops::ControlPath(db_path),
      [this](const std::string& request, ops::ControlServer::Reply reply) {
        Operate(request, std::move(reply));
      });
}

// An operator's command runs on the venue's thread like a trader's record, and its answer leaves
// once what it changed is in the journal.
void OperatorSide::Operate(const std::string& request, ops::ControlServer::Reply reply) {
  vt_.role.AssertHere();
  std::string answer = ops::Execute(*vt_.venue, store_, request);
  gate_.HoldAnswer([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
}

}  // namespace zve::net
