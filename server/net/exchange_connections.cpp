// The exchange connections' two threads' work: accepting and admitting on the venue thread,
// reading and writing on the network threads, and the hand-over between them. See
// exchange_connections.h.
#include "server/net/exchange_connections.h"
#include "server/engine/thread_name.h"

#include <algorithm>
#include <iterator>

#include "link/records.h"
#include "server/net/intake.h"

namespace zve::net {

using asio::ip::tcp;

namespace {

// Received bytes the venue has not taken yet; past this the connection's reading waits, which
// is what bounds the input of a connection whose log-on is being slowed down.
constexpr std::size_t kMaxUnread = 64 << 10;
// When the store fails, the traders' notices get this long to be written before the server
// stops.
constexpr std::int64_t kFailureNoticeWaitMs = 2000;
// A reply buffer keeps its room from batch to batch up to this; one that grew past it (a
// log-on's list of many open orders, say) gives it back once emptied.
constexpr std::size_t kKeptRoom = 1 << 20;

void ClearKeepingRoom(std::string& bytes) {
  if (bytes.capacity() > kKeptRoom) {
    std::string().swap(bytes);
  } else {
    bytes.clear();
  }
}

}  // namespace

void Outbox::TakeFrom(Outbox& other) {
  if (spans.empty()) {
    bytes.swap(other.bytes);
    spans.swap(other.spans);
  } else {
    bytes.append(other.bytes);
    spans.insert(spans.end(), std::make_move_iterator(other.spans.begin()),
                 std::make_move_iterator(other.spans.end()));
  }
  other.clear();
}

ExchangeConnections::ExchangeConnections(VenueThread& venue_thread, NetThreads& net_threads,
                                         CommitGate& gate, PasswordChecks& checks,
                                         const ServeOptions& options, LogThrottle& accept_log)
    : vt_(venue_thread),
      gate_(gate),
      checks_(checks),
      options_(options),
      net_(net_threads),
      retry_(vt_.io, options.limits, accept_log, [this](const std::string& l) { vt_.Log(l); }),
      slots_({options.limits.max_connections, options.limits.max_connections_per_address,
              options.limits.logon_grace_ms}) {
  Listen(acceptor_, options_.bind, options_.exchange_port, "exchange");
  const std::size_t threads = std::max<std::size_t>(1, options_.network_threads);
  taking_.resize(threads);
  releasing_.resize(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // Only the first read into an empty inbox wakes the venue, and only the first batch of
    // replies into an empty outbox wakes the network thread.
    auto wake = [this, i] {
      asio::post(vt_.io, [this, i] {
        vt_.role.AssertHere();
        TakeInbox(*net_[i]);
      });
    };
    auto deliver = [this, i] {
      NetThread& n = *net_[i];
      n.role.AssertHere();
      NetDeliver(n);
    };
    net_.push_back(std::make_unique<NetThread>(i, wake, deliver));
    NetThread& n = *net_.back();
    n.thread = std::thread([&n, i] {
      NameThisThread("zve-net-" + std::to_string(i));
      n.role.Bind();
      n.bell.Start();
      n.io.run();
    });
  }
}

ExchangeConnections::~ExchangeConnections() {
  StopThreads();
}

void ExchangeConnections::StopThreads() {
  for (auto& n : net_) {
    n->io.stop();
    if (n->thread.joinable()) n->thread.join();
  }
}

// Accepted sockets are dealt to the network threads in turn.
void ExchangeConnections::StartAccepting() {
  vt_.role.AssertHere();
  Accept();
}

void ExchangeConnections::Accept() {
  vt_.role.AssertHere();
  NetThread& net = *net_[next_net_];
  acceptor_.async_accept(net.io, [this, &net](asio::error_code ec, tcp::socket socket) {
    vt_.role.AssertHere();
    if (ec == asio::error::operation_aborted) return;
    if (ec) return retry_.Failed(ec, [this] { Accept(); });
    retry_.Succeeded();
    const std::string address = RemoteAddress(socket);
    if (Admit(socket, address)) Opened(net, std::move(socket), address);
    Accept();
  });
}

// A new connection takes a free slot, or the slot of the oldest connection that has not logged
// on within its grace (from its own address when that address is at its cap); else it is
// refused.
bool ExchangeConnections::Admit(tcp::socket& socket, const std::string& address) {
  const Slots::Decision d =
      slots_.Admit(address, SteadyMs(), [this](ConnId conn) { return vt_.venue->LoggedOn(conn); });
  if (d.evict) {
    auto it = connections_.find(*d.evict);
    if (it != connections_.end()) {
      CloseConnection(ConnectionPtr(it->second), "no log-on, and its slot was wanted");
    }
  }
  if (!d.admit) {
    ++refused_;
    if (auto more = refusal_log_.Pass(SteadyMs())) {
      vt_.Log("refused connection from " + Peer(socket) + ": no free slot" + *more);
    }
    asio::error_code ec;
    socket.close(ec);
  }
  return d.admit;
}

void ExchangeConnections::Opened(NetThread& net, tcp::socket socket, const std::string& address) {
  asio::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const ConnId conn = next_conn_++;
  const std::string peer = Peer(socket);
  auto c = std::make_shared<Connection>(std::move(socket), net, conn);
  c->session.address = address;
  connections_.emplace(conn, c);
  ++accepted_;
  slots_.Added(conn, address, SteadyMs());
  vt_.Log("connection " + std::to_string(conn) + " from " + peer);
  vt_.venue->Connected(conn, address);
  next_net_ = (next_net_ + 1) % net_.size();
  asio::post(net.io, [this, c] {
    c->link.thread.role.AssertHere();
    NetRead(c);
  });
}

// Reads ahead of the venue up to kMaxUnread; past that the venue restarts the reading once it
// has taken enough. Exactly one side restarts it, whichever sees the stall flag set.
void ExchangeConnections::NetRead(const ConnectionPtr& c) {
  if (c->link.closed) return;
  c->link.stream.ReadLoop([this, c](const asio::error_code& ec, std::size_t n) {
    c->link.thread.role.AssertHere();
    return NetArrived(c, ec, n);
  });
}

bool ExchangeConnections::NetArrived(const ConnectionPtr& c, const asio::error_code& ec,
                                     std::size_t n) {
  if (c->link.closed) return false;
  if (ec) {
    NetFailed(c, ec);
    return false;
  }
  c->unread += n;
  NetThread& net = c->link.thread;
  const char* data = c->link.stream.data();
  net.inbox.Put([&](Inbox& inbox) {
    inbox.bytes.append(data, n);
    inbox.reads.push_back({c, n, SteadyUs()});
  });
  if (c->unread.load() >= kMaxUnread) {
    c->read_stalled.store(true);
    if (c->unread.load() >= kMaxUnread || !c->read_stalled.exchange(false)) return false;
  }
  return true;
}

void ExchangeConnections::NetWrite(const ConnectionPtr& c) {
  if (c->link.closed) return;
  c->link.stream.Write([this, c](const asio::error_code& ec, std::size_t n) {
    c->link.thread.role.AssertHere();
    c->unsent -= n;
    Unbuffer(n);
    if (c->link.closed) return;
    if (ec) return NetFailed(c, ec);
    NetWrite(c);
  });
}

// The committed replies of every batch released since the last wake-up, for this thread's
// connections, in the order they were released.
void ExchangeConnections::NetDeliver(NetThread& net) {
  Outbox& batch = net.delivering;
  net.outbox.TakeInto(batch);
  std::size_t at = 0;
  for (const Outbox::Span& span : batch.spans) {
    const ConnectionPtr& c = span.connection;
    c->link.thread.role.AssertHere();
    const std::string_view bytes(batch.bytes.data() + at, span.size);
    at += span.size;
    if (c->link.closed) {
      Unbuffer(bytes.size());
      c->unsent -= bytes.size();
      continue;
    }
    if (span.order_arrival_us != 0) order_to_echo_.Observe(SteadyUs() - span.order_arrival_us);
    c->link.stream.Queue(bytes);
    NetWrite(c);
  }
  batch.spans.clear();
  ClearKeepingRoom(batch.bytes);
}

// The venue thread closes the connection; the socket is closed when its close comes back here.
void ExchangeConnections::NetFailed(const ConnectionPtr& c, const asio::error_code& ec) {
  c->link.closed = true;
  std::string reason = ec == asio::error::eof ? "closed by peer" : ec.message();
  asio::post(vt_.io, [this, c, reason = std::move(reason)] {
    vt_.role.AssertHere();
    CloseConnection(c, reason);
  });
}

void ExchangeConnections::NetClose(const ConnectionPtr& c) {
  c->link.closed = true;
  const std::size_t dropped = c->link.stream.DropQueued();
  Unbuffer(dropped);
  c->unsent -= dropped;
  c->link.stream.Close();
}

void ExchangeConnections::TakeInbox(NetThread& net) {
  Inbox& taking = taking_[net.index];
  net.inbox.TakeInto(taking);
  std::size_t at = 0;
  for (const Inbox::Read& read : taking.reads) {
    Received(read.connection, std::string_view(taking.bytes).substr(at, read.size),
             read.arrival_us);
    at += read.size;
  }
  taking.reads.clear();
  taking.bytes.clear();
}

void ExchangeConnections::Received(const ConnectionPtr& c, std::string_view bytes,
                                   std::int64_t arrival_us) {
  Session& s = c->session;
  if (s.closed) return;
  s.pending.append(bytes);
  s.read_arrival_us = arrival_us;
  Intake(c);
}

void ExchangeConnections::Intake(const ConnectionPtr& c) {
  Session& s = c->session;
  if (s.closed || s.paused) return;
  const IntakeResult result = TakeRecords(s.pending, [this, &s](std::string_view record) {
    vt_.role.AssertHere();
    ++records_in_;
    if (s.order_arrival_us == 0 &&
        record.substr(0, zv::records::kCodeSize) == zv::records::kOrderCode) {
      s.order_arrival_us = s.read_arrival_us;
    }
    if (!vt_.venue->Receive(s.conn, record)) return Take::kBad;
    return s.closed || s.paused ? Take::kStop : Take::kMore;
  });
  if (s.closed) return;
  if (result.consumed > 0) gate_.ScheduleFlush();
  if (result.bad) return CloseConnection(c, "unknown or malformed record");
  s.pending.erase(0, result.consumed);
  if (c->unread.fetch_sub(result.consumed) - result.consumed < kMaxUnread &&
      c->read_stalled.exchange(false)) {
    asio::post(c->link.thread.io, [this, c] {
      c->link.thread.role.AssertHere();
      NetRead(c);
    });
  }
}

void ExchangeConnections::Send(ConnId conn, std::string_view bytes) {
  vt_.role.AssertHere();
  auto it = connections_.find(conn);
  if (it == connections_.end() || it->second->session.closed) return;
  const ConnectionPtr& c = it->second;
  Session& s = c->session;
  if (s.overflowed) return;
  const EdgeLimits& l = options_.limits;
  const std::size_t held = s.out.size() + s.committing.size() + c->unsent.load();
  // The shared total is read only for a connection that already holds much: it is written by
  // every network thread, and reading it for every record showed in the venue's profile.
  const bool too_much = held + bytes.size() > l.max_output_per_connection ||
                        (held > l.slow_share &&
                         total_output_.load() + held_output_ + bytes.size() > l.max_output_total);
  if (too_much) {
    // Closed later: the venue may be walking its connections right now.
    s.overflowed = true;
    asio::post(vt_.io, [this, c = ConnectionPtr(c)] {
      vt_.role.AssertHere();
      CloseConnection(c, "reader too slow");
    });
    return;
  }
  held_output_ += bytes.size();
  ++records_out_;
  s.out.append(bytes);
  if (!s.dirty) {
    s.dirty = true;
    dirty_.push_back(c);
  }
  gate_.ScheduleFlush();
}

void ExchangeConnections::TakeForBatch() {
  vt_.role.AssertHere();
  committing_.swap(dirty_);
  dirty_.clear();
  for (const ConnectionPtr& c : committing_) {
    Session& s = c->session;
    s.dirty = false;
    // The two buffers trade places when nothing is held back from the last batch, each
    // keeping its room.
    if (s.committing.empty()) {
      s.committing.swap(s.out);
    } else {
      s.committing.append(s.out);
    }
    ClearKeepingRoom(s.out);
    if (s.committing_arrival_us == 0) s.committing_arrival_us = s.order_arrival_us;
    s.order_arrival_us = 0;
  }
}

// Hands the committed replies to the network threads: one put into each one's outbox, which
// wakes a thread only when it has taken everything handed to it before.
void ExchangeConnections::ReleaseBatch() {
  vt_.role.AssertHere();
  std::size_t handed = 0;
  for (const ConnectionPtr& c : committing_) {
    Session& s = c->session;
    if (s.closed || s.committing.empty()) continue;
    handed += s.committing.size();
    c->unsent += s.committing.size();
    Outbox& r = releasing_[c->link.thread.index];
    r.bytes.append(s.committing);
    r.spans.push_back({c, s.committing.size(), s.committing_arrival_us});
    ClearKeepingRoom(s.committing);
    s.committing_arrival_us = 0;
  }
  committing_.clear();
  held_output_ -= handed;
  total_output_ += handed;
  for (std::size_t i = 0; i < net_.size(); ++i) {
    Outbox& r = releasing_[i];
    if (r.empty()) continue;
    net_[i]->outbox.Put([&r](Outbox& filling) { filling.TakeFrom(r); });
    ClearKeepingRoom(r.bytes);
  }
}

// Every connected trader is told why the exchange goes away, behind the replies already
// released; the venue thread stops once they are written, or after a wait.
void ExchangeConnections::StopForStoreFailure(const std::string& notice_text) {
  vt_.role.AssertHere();
  asio::error_code ec;
  acceptor_.close(ec);
  const std::string notice =
      zv::records::TextRecord(zv::records::kNoticeCode, zv::records::kNoticeSize, notice_text);
  for (const auto& [conn, c] : connections_) {
    c->unsent += notice.size();
    total_output_ += notice.size();
    asio::post(c->link.thread.io, [this, c = c, notice] {
      c->link.thread.role.AssertHere();
      c->link.stream.Queue(notice);
      if (c->link.closed) return NetClose(c);
      NetWrite(c);
    });
  }
  StopOnceWritten(SteadyMs() + kFailureNoticeWaitMs);
}

void ExchangeConnections::StopOnceWritten(std::int64_t deadline_ms) {
  const bool written = std::all_of(connections_.begin(), connections_.end(),
                                   [](const auto& entry) { return entry.second->unsent == 0; });
  if (written || SteadyMs() >= deadline_ms) return vt_.io.stop();
  auto timer = std::make_shared<asio::steady_timer>(vt_.io, std::chrono::milliseconds(10));
  timer->async_wait([this, timer, deadline_ms](asio::error_code) {
    vt_.role.AssertHere();
    StopOnceWritten(deadline_ms);
  });
}

void ExchangeConnections::Close(ConnId conn) {
  vt_.role.AssertHere();
  auto it = connections_.find(conn);
  if (it != connections_.end()) CloseConnection(ConnectionPtr(it->second), "closed by the venue");
}

void ExchangeConnections::CloseConnection(const ConnectionPtr& c, const std::string& reason) {
  Session& s = c->session;
  if (s.closed) return;
  s.closed = true;
  vt_.Log("connection " + std::to_string(s.conn) + " closed: " + reason);
  held_output_ -= s.out.size() + s.committing.size();
  s.out.clear();
  s.committing.clear();
  asio::post(c->link.thread.io, [this, c] {
    c->link.thread.role.AssertHere();
    NetClose(c);
  });
  const ConnId conn = s.conn;
  connections_.erase(conn);
  slots_.Removed(conn);
  checks_.Drop(conn);
  vt_.venue->Disconnected(conn);
}

void ExchangeConnections::Pause(ConnId conn) {
  vt_.role.AssertHere();
  auto it = connections_.find(conn);
  if (it != connections_.end()) it->second->session.paused = true;
}

// The timer is owned by its own wait, so that no connection holds an object of the venue's
// context; a connection closed meanwhile is simply not resumed. A resume without a wait (every
// log-on's) is posted instead: a timer already due makes Asio arm its timerfd at an absolute
// time, and a preloaded clock mover (libfaketime, behind the real clock) shifts that time hours
// ahead, which held every timer of the venue (quotes, ticks) until then.
void ExchangeConnections::Resume(ConnId conn, std::int64_t after_ms) {
  vt_.role.AssertHere();
  auto it = connections_.find(conn);
  if (it == connections_.end()) return;
  ConnectionPtr c = it->second;
  const auto resume = [this, c] {
    vt_.role.AssertHere();
    if (c->session.closed) return;
    c->session.paused = false;
    Intake(c);
  };
  if (after_ms <= 0) return asio::post(vt_.io, resume);
  auto timer = std::make_shared<asio::steady_timer>(vt_.io, std::chrono::milliseconds(after_ms));
  timer->async_wait([timer, resume](asio::error_code ec) {
    if (!ec) resume();
  });
}

const std::string* ExchangeConnections::AddressOf(ConnId conn) const {
  vt_.role.AssertHere();
  auto it = connections_.find(conn);
  return it == connections_.end() ? nullptr : &it->second->session.address;
}

void ExchangeConnections::ReadMetrics(MetricsReading& m) const {
  vt_.role.AssertHere();
  m.connections_open = connections_.size();
  m.connections_accepted = accepted_;
  m.connections_refused = refused_;
  m.records_in = records_in_;
  m.records_out = records_out_;
  m.replies_waiting_bytes = held_output_;
  m.order_to_echo = order_to_echo_.Read();
}

}  // namespace zve::net
