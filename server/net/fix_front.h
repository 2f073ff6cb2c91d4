// The FIX gateway's network side: its listener and connections on a thread of their own, the
// session layer (server/fix) fed with their bytes, and the hand-over of requests to the venue's
// thread and of reports back. The exchange's own protocol is server.cpp's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/venue/reports.h"
#include "server/venue/venue.h"

namespace zve::net {

// FIX connections are venue connections numbered from here, apart from the exchange's own.
inline constexpr venue::ConnId kFirstFixConn = venue::ConnId{1} << 48;

// What the FIX side needs of the venue's thread.
class VenueSide {
 public:
  virtual ~VenueSide() = default;
  // Runs a task on the venue's thread, then lets what it produced out.
  virtual void RunOnVenue(std::function<void(venue::Venue&)> task) = 0;
  // On the venue's thread: a connection began or ended.
  virtual void ProgramConnected(venue::ConnId conn, const std::string& address) = 0;
  virtual void ProgramClosed(venue::ConnId conn) = 0;
};

struct FixOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  std::string store_folder;
  std::size_t threads = 4;  // the sessions are spread over this many
  // Slots as the exchange's connections have them: at a cap, the oldest connection not logged
  // on and past its grace gives its slot to the new one.
  std::size_t max_connections = 256;
  std::size_t max_connections_per_address = 64;
  std::int64_t logon_grace_ms = 2000;
  std::size_t graced_per_address = 8;  // Slots::Limits's
  std::int64_t logon_timeout_ms = 10'000;
  // A connection whose unwritten output passes this is closed; what it missed is in the store
  // and is sent again when it logs on again.
  std::size_t max_output = 16 << 20;
  // The message store's window and the disk it leaves to the journal; the request rate.
  std::size_t store_window = 10'000;
  std::uint64_t store_reserve = std::uint64_t{256} << 20;
  int requests_per_second = 50;
  std::function<void(const std::string&)> log;
};

class FixFront {
 public:
  // Binds the port; throws std::runtime_error when it cannot.
  FixFront(FixOptions options, VenueSide& venue_side);
  ~FixFront();
  std::uint16_t port() const;

  // From the venue's thread.
  void Deliver(std::vector<venue::OrderReport> reports);
  void AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal);
  // A logged-on program's session ends with a Logout that says why.
  void EndProgram(venue::ConnId conn, const std::string& text);
  void Publish(std::vector<venue::DepthPicture> pictures);
  // A news line for every logged-on session, on every shard (always: the exchange's own).
  void News(const std::string& line, bool always);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zve::net
