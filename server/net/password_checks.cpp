// Password checks on the workers, in the queue's order; see password_checks.h.
#include "server/net/password_checks.h"
#include "server/engine/thread_name.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "server/net/sched_attr.h"

namespace zve::net {
namespace {

constexpr int kCheckNice = 19;
// The slice a worker runs before a woken thread may take its core, the shortest the scheduler
// allows.
constexpr std::uint64_t kCheckSliceNs = 100'000;

// A worker runs its checks at the lowest priority and with the shortest slice: with a worker per
// core, a storm of log-ons would otherwise take the cores the venue's and the network's threads
// need, and every order would wait. Nice 19 alone is not enough: the scheduler lets a running
// thread finish its slice (some 3 ms by default) before a woken one of any priority takes the
// core, so the venue's thread, woken for each order, waited behind the checks for up to that
// long, over and over. With a slice of 0.1 ms it waits at most that. (The idle policy would
// preempt at once, but starves a check that holds a lock another thread wants, such as the
// allocator's or the store's: measured, orders then waited up to 120 ms.) Once per thread; a
// failure leaves the thread as it was (a kernel without slices keeps the priority).
void YieldCoresToTrading() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  NameThisThread("zve-check");
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, tid, kCheckNice);
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = kCheckNice;
  attr.runtime = kCheckSliceNs;
  syscall(SYS_sched_setattr, tid, &attr, 0u);
}

}  // namespace

PasswordChecks::PasswordChecks(VenueThread& venue_thread, const EdgeLimits& limits)
    : vt_(venue_thread),
      limits_(limits),
      workers_(std::max<std::size_t>(1, limits.check_workers)),
      queue_({limits.check_workers, limits.check_workers_for_strangers, limits.max_waiting_checks,
              limits.max_checks_per_address, limits.max_checks_per_known_address}),
      pacer_({limits.check_workers, limits.check_pace_first, limits.check_pace_late_us}),
      pace_timer_(venue_thread.io) {
  queue_.SetPace(pacer_.at_once());
}

// Checks wait in the queue on the venue's thread and go to the workers only as these free up,
// so a check whose connection closed meanwhile is never run.
bool PasswordChecks::Offload(venue::ConnId conn, std::function<bool()> work,
                             std::function<void(bool)> done) {
  vt_.role.AssertHere();
  const std::string* address = address_of_(conn);
  if (!address) return false;
  CheckQueue::Check check{conn, *address, known_addresses_.count(*address) > 0, std::move(work),
                          std::move(done)};
  if (queue_.Add(std::move(check)) != CheckQueue::Admit::kQueued) return false;
  StartChecks();
  return true;
}

void PasswordChecks::Drop(venue::ConnId conn) {
  vt_.role.AssertHere();
  queue_.Drop(conn);
  if (queue_.idle()) {
    pacer_.Rest();
    queue_.SetPace(pacer_.at_once());
  }
}

void PasswordChecks::StartChecks() {
  while (auto check = queue_.Next()) {
    asio::post(workers_, [this, check = std::move(*check)]() mutable {
      YieldCoresToTrading();
      const bool result = check.work();
      asio::post(vt_.io, [this, check = std::move(check), result] {
        vt_.role.AssertHere();
        Finished(check);
        if (address_of_(check.conn)) {
          check.done(result);
          if (vt_.venue->LoggedOn(check.conn) &&
              known_addresses_.size() < limits_.max_known_addresses) {
            known_addresses_.insert(check.address);
          }
        }
        StartChecks();
      });
    });
  }
  TickPace();
}

void PasswordChecks::Finished(const CheckQueue::Check& check) {
  queue_.Finished(check.address, check.known);
  if (!queue_.idle()) return;
  pacer_.Rest();
  queue_.SetPace(pacer_.at_once());
}

void PasswordChecks::TickPace() {
  if (pacing_ || queue_.idle()) return;
  pacing_ = true;
  const auto due =
      asio::steady_timer::clock_type::now() + std::chrono::microseconds(limits_.check_pace_tick_us);
  pace_timer_.expires_at(due);
  pace_timer_.async_wait([this, due](asio::error_code ec) {
    if (ec) return;
    vt_.role.AssertHere();
    Paced(due);
  });
}

// How late the timer ran is how long anything posted to the venue's thread waited then: the
// thread was busy, or not given a core.
void PasswordChecks::Paced(asio::steady_timer::time_point due) {
  pacing_ = false;
  const auto late = asio::steady_timer::clock_type::now() - due;
  const auto late_us = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
  queue_.SetPace(pacer_.Look(late_us));
  StartChecks();
}

}  // namespace zve::net
