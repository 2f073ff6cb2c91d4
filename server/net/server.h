// The running server: Asio listeners for the exchange and the web side, one session per
// connection with record intake and write batching, the timers that drive the venue, and the
// worker threads for password checks. The venue holds the exchange's logic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/engine/clock.h"
#include "server/net/limits.h"
#include "server/net/log_writer.h"
#include "server/venue/venue.h"

namespace zve::net {

struct ServeOptions {
  std::string db_path = "zve.db";
  std::string bind = "127.0.0.1";
  std::uint16_t exchange_port = 455;
  std::uint16_t http_port = 80;
  std::string advertise;  // empty: the bind address
  // Each batch is on the disk (fdatasync) before its replies leave, so that acknowledged orders
  // survive a crash of the machine, not only of the process.
  bool sync_journal = false;
  venue::VenueConfig venue;
  const Clock* clock = nullptr;  // null: the system clock
  EdgeLimits limits;
  // Threads that do the exchange connections' socket reads and writes. Each batch of replies
  // wakes every one of them that has a connection in it, and those wake-ups are the venue
  // thread's largest cost: with eight, FIX orders beside 50,000 desktop orders a second waited
  // 2.4-3.7 times as long as alone, with four 1.5 times, at 0.67 of the echo ceiling in the
  // closed loop (eight: 0.75). Four keep the venue's thread free for the orders.
  std::size_t network_threads = 4;
  // The market page's leaderboard shows trader numbers only, not their IDs.
  bool anonymous_board = false;
  // The FIX gateway's port (0: any free one); none: no gateway. Its message store is the
  // folder FixStoreFolder(db_path).
  std::optional<std::uint16_t> fix_port;
  // Threads the FIX sessions are spread over: QuickFIX stores each message before it is sent,
  // and one thread does that for about 12,000 orders a second.
  std::size_t fix_threads = 4;
  LogFile log_file;  // no path: standard error
};

// Beside the database: "zve.db" keeps its FIX sessions in "zve.db.fix"; "" for a database in
// memory, whose sessions go to a new temporary folder.
std::string FixStoreFolder(const std::string& db_path);

class ServerApp {
 public:
  // Opens the database and binds both ports; throws std::runtime_error on failure.
  explicit ServerApp(ServeOptions options);
  ~ServerApp();

  std::uint16_t exchange_port() const;
  std::uint16_t http_port() const;
  std::uint16_t fix_port() const;  // 0: no gateway
  // Runs until Stop; call from one thread only.
  void Run();
  // Safe from any thread.
  void Stop();
  // Runs a task on the server's thread, for tests that drive the venue's clock.
  void Post(std::function<void(venue::Venue&)> task);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zve::net
