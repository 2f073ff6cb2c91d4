// The exchange's own connections (the desktop's records): the network threads that do their
// socket calls, each connection's venue half and network half, the connection slots, the
// listener, and the hand-over of bytes between the threads both ways. The replies are held here
// until the commit gate lets them go; the venue's logic is the venue's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/net/asio.h"
#include "server/net/byte_stream.h"
#include "server/net/commit_gate.h"
#include "server/net/doorbell.h"
#include "server/net/log_throttle.h"
#include "server/net/mailbox.h"
#include "server/net/metrics.h"
#include "server/net/password_checks.h"
#include "server/net/server.h"
#include "server/net/slots.h"
#include "server/net/sockets.h"
#include "server/net/venue_thread.h"

namespace zve::net {

using venue::ConnId;

struct Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// Bytes read for the venue, and from which connections and when, in the order they were read.
struct Inbox {
  struct Read {
    ConnectionPtr connection;
    std::size_t size;
    std::int64_t arrival_us;  // for the order-to-echo latency
  };
  std::string bytes;
  std::vector<Read> reads;
};

// Committed replies for one network thread's connections: their bytes end to end, and whose
// each span is. One buffer for all of them, which the venue, the mailbox and the network thread
// pass round keeping its room, so that a batch's hand-over allocates nothing once warm.
struct Outbox {
  struct Span {
    ConnectionPtr connection;
    std::size_t size;
    std::int64_t order_arrival_us;  // 0: these replies answer no order
  };
  std::string bytes;
  std::vector<Span> spans;
  bool empty() const { return spans.empty(); }
  void clear() {
    bytes.clear();
    spans.clear();
  }
  // Moves other's spans to the end of these; other is left empty.
  void TakeFrom(Outbox& other);
};

// One network thread and the io_context its sockets belong to. Its reads reach the venue through
// inbox, which the venue takes whole; the venue's committed replies reach it through outbox,
// which it takes whole into delivering, woken by its doorbell (many thousand times a second, so
// not by a post: doorbell.h).
struct NetThread {
  NetThread(std::size_t position, Mailbox<Inbox>::Wake wake, std::function<void()> deliver)
      : index(position), inbox(std::move(wake)), bell(io, std::move(deliver)) {}
  const std::size_t index;  // in the server's list of network threads
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  ThreadRole role;  // bound as the thread starts
  std::thread thread;
  Mailbox<Inbox> inbox;
  Doorbell bell;
  Mailbox<Outbox> outbox{[this] { bell.Ring(); }};
  Outbox delivering ZV_GUARDED_BY(role);
};

// A connection's venue half: only the venue thread touches it.
struct Session {
  explicit Session(ConnId number) : conn(number) {}
  ConnId conn;
  std::string address;     // the remote address, without the port
  std::string pending;     // received bytes not yet taken as records
  std::string out;         // replies whose database writes are not yet handed to the writer
  std::string committing;  // replies whose batch the writer thread is committing
  bool paused = false, closed = false, dirty = false, overflowed = false;
  // When the read that holds the oldest order not yet answered arrived (0: none), for the
  // latency histogram: of the replies in out, and of those in committing.
  std::int64_t read_arrival_us = 0, order_arrival_us = 0, committing_arrival_us = 0;
};

// A connection's network half: only its network thread touches it.
struct ExchangeLink {
  ExchangeLink(asio::ip::tcp::socket socket, NetThread& net_thread)
      : thread(net_thread), stream(std::move(socket)) {}
  NetThread& thread;
  ByteStream stream ZV_GUARDED_BY(thread.role);
  bool closed ZV_GUARDED_BY(thread.role) = false;
};

// One exchange connection: its two halves, and the counts the two threads hand over.
struct Connection {
  Connection(asio::ip::tcp::socket socket, NetThread& thread, ConnId conn)
      : session(conn), link(std::move(socket), thread) {}
  Session session;
  ExchangeLink link;
  std::atomic<std::size_t> unsent{0};  // bytes given to the network thread, not yet written
  std::atomic<std::size_t> unread{0};  // bytes read from the socket, not yet taken as records
  // The reading stopped at kMaxUnread; whichever side sees this set restarts it.
  std::atomic<bool> read_stalled{false};
};

class ExchangeConnections final : public HeldReplies {
 public:
  // The network threads go into net_threads, which the server declares before the venue
  // thread's context: the sockets' contexts must outlive every handler that keeps a connection.
  using NetThreads = std::vector<std::unique_ptr<NetThread>>;
  // Binds the listener and starts the network threads.
  ExchangeConnections(VenueThread& venue_thread, NetThreads& net_threads, CommitGate& gate,
                      PasswordChecks& checks, const ServeOptions& options, LogThrottle& accept_log);
  ~ExchangeConnections() override;
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // On the venue thread, from here on.
  void StartAccepting();
  // The venue's calls for its desktop connections (venue::Transport's).
  void Send(ConnId conn, std::string_view bytes);
  void Close(ConnId conn);
  void Pause(ConnId conn);
  void Resume(ConnId conn, std::int64_t after_ms);
  // The remote address of an open connection; null when it is not one of these or closed.
  const std::string* AddressOf(ConnId conn) const;
  void TakeForBatch() override;
  void ReleaseBatch() override;
  // Tells every trader why the exchange stops, and stops the venue thread once told (or after
  // a wait).
  void StopForStoreFailure(const std::string& notice);
  void ReadMetrics(MetricsReading& m) const;

  // When the server is taken down, before the venue goes.
  void StopThreads();

 private:
  void Accept();
  bool Admit(asio::ip::tcp::socket& socket, const std::string& address) ZV_REQUIRES(vt_.role);
  void Opened(NetThread& net, asio::ip::tcp::socket socket, const std::string& address)
      ZV_REQUIRES(vt_.role);
  void TakeInbox(NetThread& net) ZV_REQUIRES(vt_.role);
  void Received(const ConnectionPtr& c, std::string_view bytes, std::int64_t arrival_us)
      ZV_REQUIRES(vt_.role);
  void Intake(const ConnectionPtr& c) ZV_REQUIRES(vt_.role);
  void CloseConnection(const ConnectionPtr& c, const std::string& reason) ZV_REQUIRES(vt_.role);
  void StopOnceWritten(std::int64_t deadline_ms) ZV_REQUIRES(vt_.role);
  void Unbuffer(std::size_t bytes) { total_output_ -= bytes; }

  // These run on a connection's network thread.
  void NetRead(const ConnectionPtr& c) ZV_REQUIRES(c->link.thread.role);
  bool NetArrived(const ConnectionPtr& c, const asio::error_code& ec, std::size_t n)
      ZV_REQUIRES(c->link.thread.role);
  void NetWrite(const ConnectionPtr& c) ZV_REQUIRES(c->link.thread.role);
  void NetDeliver(NetThread& net) ZV_REQUIRES(net.role);
  void NetFailed(const ConnectionPtr& c, const asio::error_code& ec)
      ZV_REQUIRES(c->link.thread.role);
  void NetClose(const ConnectionPtr& c) ZV_REQUIRES(c->link.thread.role);

  VenueThread& vt_;
  CommitGate& gate_;
  PasswordChecks& checks_;
  const ServeOptions& options_;
  NetThreads& net_;
  std::size_t next_net_ ZV_GUARDED_BY(vt_.role) = 0;
  asio::ip::tcp::acceptor acceptor_{vt_.io};
  AcceptRetry retry_;
  LogThrottle refusal_log_ ZV_GUARDED_BY(vt_.role);
  // What the venue took of each network thread's inbox: the two trade places, keeping their room.
  std::vector<Inbox> taking_ ZV_GUARDED_BY(vt_.role);
  std::unordered_map<ConnId, ConnectionPtr> connections_ ZV_GUARDED_BY(vt_.role);
  Slots slots_ ZV_GUARDED_BY(vt_.role);
  ConnId next_conn_ ZV_GUARDED_BY(vt_.role) = 1;
  // Reply bytes taken by Send and not yet written or thrown away, over all connections, in two
  // counts: those handed to the network threads, and those the venue holds, counted without
  // touching the shared one for each record.
  std::atomic<std::size_t> total_output_{0};
  std::size_t held_output_ ZV_GUARDED_BY(vt_.role) = 0;
  // Those with replies in out, and (taken at a flush) those whose replies are in committing.
  std::vector<ConnectionPtr> dirty_ ZV_GUARDED_BY(vt_.role);
  std::vector<ConnectionPtr> committing_ ZV_GUARDED_BY(vt_.role);
  // A released batch's replies for each network thread, gathered before one put into its
  // outbox.
  std::vector<Outbox> releasing_ ZV_GUARDED_BY(vt_.role);
  // The counts the metrics show: these on the venue thread, the latency on the network threads.
  LatencyHistogram order_to_echo_;
  std::uint64_t accepted_ ZV_GUARDED_BY(vt_.role) = 0;
  std::uint64_t refused_ ZV_GUARDED_BY(vt_.role) = 0;
  std::uint64_t records_in_ ZV_GUARDED_BY(vt_.role) = 0;
  std::uint64_t records_out_ ZV_GUARDED_BY(vt_.role) = 0;
};

}  // namespace zve::net
