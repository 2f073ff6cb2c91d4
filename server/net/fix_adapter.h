// The venue's side of the FIX front: it starts the front, carries the shards' requests onto the
// venue thread, keeps the programs' connections' addresses, holds the reports until their batch
// is in the journal, and answers log-ons and ends sessions. The front and its shards are
// fix_front's; the programs' logic is the venue's.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/net/commit_gate.h"
#include "server/net/fix_front.h"
#include "server/net/password_checks.h"
#include "server/net/server.h"
#include "server/net/venue_thread.h"

namespace zve::net {

class FixAdapter final : public VenueSide, public HeldReplies, public venue::ProgramTransport {
 public:
  FixAdapter(VenueThread& venue_thread, CommitGate& gate, PasswordChecks& checks,
             const ServeOptions& options);
  ~FixAdapter() override;

  // Starts the front, if the server has a FIX port; throws when it cannot bind.
  void Start();
  std::uint16_t port() const { return front_ ? front_->port() : 0; }
  // When the server is taken down, first: the front's and the shards' threads end.
  void Stop() { front_.reset(); }

  // The venue's calls for programs (venue::Transport's FIX half), on the venue thread.
  void Report(venue::OrderReport report) override;
  void AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal) override;
  // The Logout leaves after the reports made before it (the cancels of a disabled trader's
  // orders, say), held like an operator's answer until their batch is committed: a FIX engine
  // stops reading at the Logout.
  void EndProgram(venue::ConnId conn, const std::string& text) override;
  // Not held, as the market data is not: a news line carries nothing a batch wrote.
  void News(const std::string& line, bool always) override;

  // The books whose depth changed since the last time, to every shard (from the publish timer).
  void PublishDepth();
  // The remote address of an open program connection; null when it is not one.
  const std::string* AddressOf(venue::ConnId conn) const;

  // VenueSide, for the shards.
  void RunOnVenue(std::function<void(venue::Venue&)> task) override;
  void ProgramConnected(venue::ConnId conn, const std::string& address) override;
  void ProgramClosed(venue::ConnId conn) override;

  void TakeForBatch() override;
  void ReleaseBatch() override;

 private:
  VenueThread& vt_;
  CommitGate& gate_;
  PasswordChecks& checks_;
  const ServeOptions& options_;
  std::unique_ptr<FixFront> front_;
  std::unordered_map<venue::ConnId, std::string> addresses_ ZV_GUARDED_BY(vt_.role);
  // The reports of the next batch, and those of the batch in flight.
  std::vector<venue::OrderReport> reports_ ZV_GUARDED_BY(vt_.role);
  std::vector<venue::OrderReport> committing_ ZV_GUARDED_BY(vt_.role);
};

}  // namespace zve::net
