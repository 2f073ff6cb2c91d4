// What every part of the server that runs on the venue thread shares: that thread's io_context
// and role, the venue, and the log. The parts themselves (exchange connections, the commit gate,
// the web and operator sides, the FIX adapter, the password checks) are in their own files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/engine/guarded.h"
#include "server/net/asio.h"
#include "server/venue/venue.h"

namespace zve::net {

struct VenueThread {
  // The venue thread runs this; every other thread reaches the venue by posting to it.
  asio::io_context io{1};
  // Bound in ServerApp::Run. State marked ZV_GUARDED_BY(...role) is the venue thread's alone;
  // each part's entry points (posted handlers, calls from another part) assert it.
  ThreadRole role;
  // Built once the parts exist, since it calls them; lives until the server is taken down.
  std::unique_ptr<venue::Venue> venue;
  std::function<void(const std::string&)> log;

  void Log(const std::string& line) const { log(line); }
};

}  // namespace zve::net
