// The limits of the network edge in one place: connection slots, the log-on grace, password
// check queueing, output memory and the web side. The venue's own limits (password guessing,
// news) are in its configuration.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace zve::net {

// Half the machine's cores, at least two. Checks are bound by memory, which the trading threads
// share: on 15 cores, 500 log-ons beside 50,000 orders a second took 5.0-6.0 s with 15 workers
// and raised the order p99 9-16 times; with 8, 6.2-7.2 s and 2.4-4.6 times.
inline std::size_t DefaultCheckWorkers() {
  return std::max<std::size_t>(2, (std::thread::hardware_concurrency() + 1) / 2);
}

// The workers strangers may hold at once: all but a quarter (at least one), which stay free for
// addresses that have logged on before.
inline std::size_t StrangerWorkers(std::size_t workers) {
  return workers - std::max<std::size_t>(1, workers / 4);
}

struct EdgeLimits {
  // Exchange connections at once, and from one remote address. When either is reached, the
  // oldest connection that has not logged on and is past its grace is closed to make room; if
  // there is none, the new connection is refused. A logged-on connection keeps its slot.
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_address = 512;
  // How long a new connection is protected from being closed for a newer one while it has not
  // logged on. The client connects at start and logs on when its trader asks, so a connection
  // that has not logged on is closed only when its slot is wanted, never merely for its age.
  std::int64_t logon_grace_ms = 5000;

  // Password checks: the worker threads, how many of them strangers (addresses without an
  // earlier log-on) may hold at once, checks waiting in all, and checks waiting or running per
  // address (more for an address that has logged on before). A log-on past a bound is answered with
  // a notice and not checked. A worker for every two cores (at least two): each keeps the 64
  // MB an Argon2id check fills, allocated on its first check and reused, so checks neither map nor
  // unmap memory and do not stall the other threads. Known addresses go first and strangers never
  // hold the last quarter of the workers, so a flood of strangers delays a trader who has logged on
  // before by one check at most, while a class arriving from new addresses still gets most of the
  // workers.
  std::size_t check_workers = DefaultCheckWorkers();
  std::size_t check_workers_for_strangers = StrangerWorkers(DefaultCheckWorkers());
  std::size_t max_waiting_checks = 1024;
  std::size_t max_checks_per_address = 16;
  // An address that has logged on before (a firm's gateway, a class behind one router) may have
  // half of all waiting: a burst of its traders then waits in the queue for its turns instead
  // of being told "busy" and asking again every moment, which cost the venue's thread a refusal
  // per try; the other half stays for everyone else.
  std::size_t max_checks_per_known_address = 512;
  // The checks' pace (CheckPacer): the venue's thread looks at its own timer every tick while
  // checks wait or run; past the lateness the checks at once are halved, and after calm looks
  // they grow by one from the first few.
  std::int64_t check_pace_tick_us = 2000;
  std::int64_t check_pace_late_us = 2000;
  std::size_t check_pace_first = 2;
  // Addresses remembered as having logged on before.
  std::size_t max_known_addresses = 65536;

  // Replies not yet written: per connection, and for the whole server. Past the total, a send
  // to a connection that already holds more than the slow share is not buffered: that
  // connection is cut off, so the total passes the bound by at most the slow share per
  // connection.
  std::size_t max_output_per_connection = 4 << 20;
  std::size_t max_output_total = 256 << 20;
  std::size_t slow_share = 64 << 10;

  // Web side: connections at once (at the cap the oldest is closed for the newest) and the time
  // one request may take.
  std::size_t max_http_connections = 256;
  std::int64_t http_deadline_ms = 5000;

  // FIX gateway: connections at once and from one remote address, kept as the exchange's are
  // (at a cap a new connection takes the slot of the oldest one not logged on and past its
  // grace, or is refused; a logged-on one keeps its slot), with a grace of its own: an engine
  // sends its Logon as soon as it connects, so the grace need only cover the password check.
  // An address with that many connections not logged on gets no grace for more, so that a
  // flood that reopens its connections as fast as they are dropped cannot keep every slot
  // within a grace. Then the time a connection has to send its Logon at all, and its unwritten
  // output past which it is cut off (what it missed stays in the session's store and is sent
  // again after its next Logon). Its store keeps two files open per trader that has logged on
  // by FIX since the start.
  std::size_t max_fix_connections = 256;
  std::size_t max_fix_connections_per_address = 64;
  std::int64_t fix_logon_grace_ms = 2000;
  std::size_t fix_graced_per_address = 8;
  std::int64_t fix_logon_timeout_ms = 10'000;
  std::size_t max_fix_output = 16 << 20;
  // The FIX message store: messages each session keeps for resends (between one and two times
  // this many; older ones are gap-filled), and the free disk it leaves to the journal (it
  // writes nothing while its disk has less). Status and market-data requests a FIX session may
  // make a second; past it they are refused.
  std::size_t fix_store_window = 10'000;
  std::uint64_t fix_store_reserve = std::uint64_t{256} << 20;
  int fix_requests_per_second = 50;

  // Accept errors (such as running out of file descriptors): the wait before the next accept
  // starts at the first and doubles up to the second; such errors are logged once a second.
  std::int64_t accept_backoff_ms = 10;
  std::int64_t accept_backoff_cap_ms = 1000;
};

}  // namespace zve::net
