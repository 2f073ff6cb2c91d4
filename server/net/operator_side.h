// The operator's side: the control socket beside the database, and each request carried out on
// the venue thread, its answer held until what it changed is in the journal. The commands
// themselves are ops/'s.
#pragma once

#include <memory>
#include <string>

#include "server/accounts/store.h"
#include "server/net/commit_gate.h"
#include "server/net/venue_thread.h"
#include "server/ops/control.h"

namespace zve::net {

class OperatorSide {
 public:
  OperatorSide(VenueThread& venue_thread, CommitGate& gate, accounts::Store& store);
  // Opens the control socket for the database at db_path (none for a database in memory).
  void Start(const std::string& db_path);
  // When the server is taken down: no more requests.
  void Stop() { control_.reset(); }

 private:
  void Operate(const std::string& request, ops::ControlServer::Reply reply);
  void KeepLessonNumbers(const std::string& path);

  VenueThread& vt_;
  CommitGate& gate_;
  accounts::Store& store_;
  std::unique_ptr<ops::ControlServer> control_;
};

}  // namespace zve::net
