// Password checks off the venue thread: the waiting checks in a CheckQueue on the venue thread,
// the worker threads that run them, the addresses that have logged on before (which go first),
// and the pace (CheckPacer) that the venue thread's own timer sets while checks wait or run.
// Which connections a check belongs to is asked of the parts that hold them; the queue's order
// is CheckQueue's.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>

#include "server/net/asio.h"
#include "server/net/check_pacer.h"
#include "server/net/checks.h"
#include "server/net/limits.h"
#include "server/net/venue_thread.h"

namespace zve::net {

class PasswordChecks {
 public:
  // The remote address of an open connection (exchange or FIX); null when it is gone.
  using AddressOf = std::function<const std::string*(venue::ConnId)>;

  PasswordChecks(VenueThread& venue_thread, const EdgeLimits& limits);
  void SetAddressOf(AddressOf address_of) { address_of_ = std::move(address_of); }

  // venue::Transport's Offload: false when the check is not taken (too many waiting).
  bool Offload(venue::ConnId conn, std::function<bool()> work, std::function<void(bool)> done);
  // The connection closed: a check still waiting for it never runs.
  void Drop(venue::ConnId conn);
  // When the server is taken down: the checks running finish, unheard.
  void Join() { workers_.join(); }

 private:
  void StartChecks() ZV_REQUIRES(vt_.role);
  void Finished(const CheckQueue::Check& check) ZV_REQUIRES(vt_.role);
  // The pace's timer: armed while checks wait or run, each run a look at how late it came.
  void TickPace() ZV_REQUIRES(vt_.role);
  void Paced(asio::steady_timer::time_point due) ZV_REQUIRES(vt_.role);

  VenueThread& vt_;
  const EdgeLimits& limits_;
  AddressOf address_of_;
  asio::thread_pool workers_;
  CheckQueue queue_ ZV_GUARDED_BY(vt_.role);
  CheckPacer pacer_ ZV_GUARDED_BY(vt_.role);
  asio::steady_timer pace_timer_;
  bool pacing_ ZV_GUARDED_BY(vt_.role) = false;
  std::unordered_set<std::string> known_addresses_ ZV_GUARDED_BY(vt_.role);
};

}  // namespace zve::net
