// The FIX 4.4 session layer: QuickFIX sessions fed with the bytes of connections the caller owns,
// FIX messages turned into the venue's requests and its reports turned into FIX messages.
// Plain types only, so that the C++20 server can include it; sockets and threads are the
// network layer's, order rules the venue's. Every call is made on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/fix/session_store.h"
#include "server/venue/reports.h"

namespace zve::fix {

using LinkId = std::uint64_t;

// What the gateway needs of the exchange and of the connections; each call returns at once.
struct Exchange {
  // Bytes for a connection's socket, and closing it once they are written.
  std::function<void(LinkId, const std::string&)> write;
  std::function<void(LinkId)> close;
  // A Logon's trader ID and password, to be checked as a desktop log-on is; the answer comes
  // back through Gateway::LogOnAnswered. The password is wiped by the callee.
  std::function<void(LinkId, const std::string& id, std::string& password)> log_on;
  // A logged-on connection's requests. An order whose form the gateway refused carries the
  // reason, so that the exchange reports its rejection like any other.
  std::function<void(LinkId, const venue::ClientOrder&, const std::string& refusal)> order;
  // replace: a replace request, which is refused like a cancel that found nothing.
  std::function<void(LinkId, const std::string& client_id, const std::string& orig_client_id,
                     bool replace)>
      cancel;
  std::function<void(LinkId, const std::string& client_id)> status;
  std::function<void(const std::string&)> log;
};

// How bytes stand against the framing of one FIX 4.4 message of at most max bytes (BeginString,
// BodyLength, the body, CheckSum): a whole one (its size in total), its start so far, or not one.
enum class Frame { kNotFix, kPartial, kWhole };
Frame FrameOf(const std::string& bytes, std::size_t max, std::size_t* total = nullptr);
// The same for a connection's first message, which must be a Logon: under any FIX BeginString
// ("FIX.4.2", "FIXT.1.1"), so that a Logon of another version can be told which one this is,
// and not one as soon as its MsgType shows it is no Logon.
Frame FirstFrameOf(const std::string& bytes, std::size_t max, std::size_t* total = nullptr);

struct GatewayConfig {
  std::string store_folder;  // the message store: sequence numbers and sent messages
  StoreSettings store;
  std::string comp_id = "ZVE";
  // A connection's unwritten output past which market data waits for it (conflated).
  std::size_t market_data_backlog = 64 << 10;
  // A message longer than this closes its connection.
  std::size_t max_message = 8 << 10;
  // A connection that has not sent its Logon after this long is closed.
  std::int64_t logon_timeout_ms = 10'000;
  // Status and market-data requests a session may make a second (and at once); past it they
  // are refused. 0: no limit.
  int requests_per_second = 50;
};

class Gateway {
 public:
  Gateway(GatewayConfig config, Exchange exchange);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  void Opened(LinkId link, const std::string& address);
  void Received(LinkId link, const char* bytes, std::size_t size);
  void Closed(LinkId link);
  // The connection's output not yet written, for the market data's conflation.
  void Unwritten(LinkId link, std::size_t bytes);
  // About once a second: heartbeats, test requests, log-on timeouts.
  void Tick();

  // number: the trader's; refusal: why it was refused, empty when it was not (the number is
  // then 0 for an ID no trader has).
  void LogOnAnswered(LinkId link, int number, const std::string& refusal);
  // Ends a logged-on connection's session with a Logout carrying the text; the connection
  // closes once it is written, and the session is free for the trader's next Logon at once.
  void LogOff(LinkId link, const std::string& text);
  // Whether the connection's session is logged on.
  bool LoggedOn(LinkId link) const;
  // Reports whose writes are committed, in the order they happened.
  void Deliver(const std::vector<venue::OrderReport>& reports);
  // The books' latest pictures; subscribed sessions get what changed for them.
  void Publish(const std::vector<venue::DepthPicture>& pictures);
  // A news line for every logged-on session. always: the exchange's own line, which a session
  // behind on its output still gets; a trader's line skips it.
  void News(const std::string& line, bool always);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zve::fix
