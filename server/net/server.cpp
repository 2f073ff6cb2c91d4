// Asio side of the server. The venue thread runs the exchange: record intake, the venue, its
// timers, the listeners and the web side. Each exchange connection's socket lives on one of a few
// network threads, which do its reads and writes, because on loopback the socket calls cost more
// than the matching does. Replies are gathered per connection and written only after the
// database has committed the writes that produced them; the writes of a turn of the venue's loop
// go to the writer thread as one batch. Password checks run on worker threads.
#include "server/net/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "link/records.h"
#include "server/accounts/store.h"
#include "server/net/checks.h"
#include "server/net/fix_front.h"
#include "server/net/http.h"
#include "server/net/intake.h"
#include "server/net/log_escape.h"
#include "server/net/log_throttle.h"
#include "server/net/log_writer.h"
#include "server/net/market_api.h"
#include "server/net/metrics.h"
#include "server/net/slots.h"
#include "server/ops/commands.h"
#include "server/ops/control.h"
#include "server/web/assets.h"

namespace zve::net {

using asio::ip::tcp;
using venue::ConnId;

namespace {

constexpr std::size_t kReadChunk = 4096;
// Descriptors kept free of connections: the database, journal and log files, the listeners, and
// the event loops' own descriptors.
constexpr std::size_t kOwnDescriptors = 48;
// Received bytes the venue has not taken yet; past this the connection's reading waits, which
// is what bounds the input of a connection whose log-on is being slowed down.
constexpr std::size_t kMaxUnread = 64 << 10;
constexpr auto kTickPeriod = std::chrono::milliseconds(1000);
// Each connection gets its quotes every 250 ms, but the connections are served in slices spread
// over that period, so that no single moment writes to all of them at once.
constexpr auto kPublishPeriod = std::chrono::milliseconds(250);
constexpr std::size_t kPublishSlices = 10;
// When the store fails, the traders' notices get this long to be written before the server
// stops.
constexpr std::int64_t kFailureNoticeWaitMs = 2000;

std::string Peer(const tcp::socket& socket) {
  asio::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::string RemoteAddress(const tcp::socket& socket) {
  asio::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string();
}

// Keeps the connection caps inside the descriptor limit, with room for the server's own files
// and event descriptors, so that accept never runs out of descriptors because of them: at the
// caps a connection is refused or takes an idle one's slot, and the rest goes on being served.
// The FIX gateway's connections count when it is on; the web side and the gateway get at most
// an eighth of the room each, the exchange's connections the rest. What it did, for the log;
// empty when the caps fit.
std::string FitToDescriptorLimit(EdgeLimits& limits, bool fix) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
  const std::size_t total = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t room = total > kOwnDescriptors ? total - kOwnDescriptors : 3;
  const std::size_t fix_wanted = fix ? limits.max_fix_connections : 0;
  if (limits.max_connections + limits.max_http_connections + fix_wanted <= room) return "";
  limits.max_http_connections = std::clamp<std::size_t>(room / 8, 1, limits.max_http_connections);
  if (fix) {
    limits.max_fix_connections = std::clamp<std::size_t>(room / 8, 1, limits.max_fix_connections);
  }
  const std::size_t fix_kept = fix ? limits.max_fix_connections : 0;
  limits.max_connections = std::clamp<std::size_t>(room - limits.max_http_connections - fix_kept, 1,
                                                   limits.max_connections);
  return "descriptor limit " + std::to_string(total) + ": at most " +
         std::to_string(limits.max_connections) + " exchange, " +
         std::to_string(limits.max_http_connections) + " web and " + std::to_string(fix_kept) +
         " FIX connections";
}

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SteadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct Session;

// Bytes read for the venue, and from which sessions and when, in the order they were read.
struct Inbox {
  struct Read {
    std::shared_ptr<Session> session;
    std::size_t size;
    std::int64_t arrival_us;  // for the order-to-echo latency
  };
  std::string bytes;
  std::vector<Read> reads;
};

// One network thread and the io_context its sockets belong to.
struct NetThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
  // Reads are handed to the venue in batches: a read joins the inbox, and only the first read
  // into an empty inbox posts the venue's handler, which then takes all of them at once. So the
  // venue's queue holds one handler per network thread instead of one per read, and the two
  // inboxes trade places, keeping their room, instead of a string made and freed per read.
  std::mutex inbox_mutex;
  Inbox inbox;  // filled on the network thread
  bool inbox_posted = false;
  Inbox taking;  // only the venue thread touches this
};

struct Session {
  Session(tcp::socket s, ConnId conn_id, std::size_t thread_index)
      : net_index(thread_index), socket(std::move(s)), id(conn_id) {}
  std::size_t net_index;  // the network thread this session's socket belongs to

  // Only the network thread touches these.
  tcp::socket socket;
  std::array<char, kReadChunk> buffer{};
  std::string ready;    // committed replies waiting for the socket
  std::string writing;  // the write in flight
  bool write_active = false, net_closed = false;

  // Only the venue thread touches these.
  ConnId id;
  std::string address;     // the remote address, without the port
  std::string pending;     // received bytes not yet taken as records
  std::string out;         // replies whose database writes are not yet handed to the writer
  std::string committing;  // replies whose batch the writer thread is committing
  bool paused = false, closed = false, dirty = false, overflowed = false;
  // When the read that holds the oldest order not yet answered arrived (0: none), for the
  // latency histogram: of the replies in out, and of those in committing.
  std::int64_t read_arrival_us = 0, order_arrival_us = 0, committing_arrival_us = 0;

  // Handed over between the two.
  std::atomic<std::size_t> unsent{0};  // bytes given to the network thread, not yet written
  std::atomic<std::size_t> unread{0};  // bytes read from the socket, not yet taken as records
  std::atomic<bool> read_stalled{false};
};

struct HttpSession {
  HttpSession(asio::io_context& io, tcp::socket s, std::uint64_t number)
      : socket(std::move(s)), deadline(io), id(number) {}
  tcp::socket socket;
  std::string head;
  std::array<char, 1024> buffer{};
  std::string response;
  asio::steady_timer deadline;
  std::uint64_t id;
};

class ServerApp::Impl final : public venue::Transport,
                              public venue::ProgramTransport,
                              public VenueSide {
 public:
  explicit Impl(ServeOptions options);
  ~Impl() override;

  void Run();
  void Stop() { io_.stop(); }
  void Post(std::function<void(venue::Venue&)> task) {
    asio::post(io_, [this, task = std::move(task)] { task(*venue_); });
  }
  std::uint16_t exchange_port() const { return exchange_.local_endpoint().port(); }
  std::uint16_t http_port() const { return http_.local_endpoint().port(); }
  std::uint16_t fix_port() const { return fix_ ? fix_->port() : 0; }

  void Send(ConnId conn, std::string_view bytes) override;
  void Close(ConnId conn) override;
  void Pause(ConnId conn) override;
  void Resume(ConnId conn, std::int64_t after_ms) override;
  bool Offload(ConnId conn, std::function<bool()> work, std::function<void(bool)> done) override;
  void Report(venue::OrderReport report) override;
  void AnswerLogOn(ConnId conn, int number, const std::string& refusal) override;
  // The Logout leaves after the reports made before it (the cancels of a disabled trader's
  // orders, say), held like an operator's answer until their batch is committed: a FIX engine
  // stops reading at the Logout.
  void EndProgram(ConnId conn, const std::string& text) override {
    if (!fix_) return;
    answers_.push_back([this, conn, text] { fix_->EndSession(conn, text); });
    ScheduleFlush();
  }

  void RunOnVenue(std::function<void(venue::Venue&)> task) override;
  void ProgramConnected(ConnId conn, const std::string& address) override;
  void ProgramClosed(ConnId conn) override;

 private:
  using SessionPtr = std::shared_ptr<Session>;
  struct Handed {
    SessionPtr session;
    std::string bytes;
    std::int64_t order_arrival_us;  // 0: these replies answer no order
  };
  using Outgoing = std::vector<Handed>;

  void Log(const std::string& line);
  void WriteLogLine(const std::string& line);
  void Listen(tcp::acceptor& acceptor, std::uint16_t port, const char* what);
  void AcceptExchange();
  bool AdmitExchange(tcp::socket& socket, const std::string& address);
  void AcceptHttp();
  void AcceptFailed(asio::steady_timer& timer, std::int64_t& backoff_ms, const asio::error_code& ec,
                    const std::function<void()>& again);
  void StartChecks();
  void StartFix();
  void DeliverReports(std::vector<venue::OrderReport> reports);
  void Unbuffer(std::size_t bytes) { total_output_ -= bytes; }
  void Received(const SessionPtr& s, std::string_view bytes, std::int64_t arrival_us);
  void TakeInbox(NetThread& net);
  void Intake(const SessionPtr& s);
  void ScheduleFlush();
  void Flush();
  void Operate(const std::string& request, ops::ControlServer::Reply reply);
  void Committed(const std::vector<SessionPtr>& sessions, const std::exception_ptr& failure);
  void Release(const std::vector<SessionPtr>& sessions);
  void StopForStoreFailure(const std::exception_ptr& failure);
  void StopOnceWritten(std::int64_t deadline_ms);
  void CloseSession(const SessionPtr& s, const std::string& reason);
  void ReadHttp(const std::shared_ptr<HttpSession>& h);
  void AnswerHttp(const std::shared_ptr<HttpSession>& h);
  std::optional<WebContent> WebPage(std::string_view path);
  MetricsReading ReadMetrics();
  std::int64_t NowMs() const { return (options_.clock ? *options_.clock : system_clock_).NowMs(); }
  void EndHttp(const std::shared_ptr<HttpSession>& h);
  void ArmTimer(asio::steady_timer& timer, std::chrono::milliseconds period,
                const std::function<void()>& step);

  // These run on a session's network thread.
  void NetRead(const SessionPtr& s);
  void HandOver(NetThread& net, const SessionPtr& s, std::size_t n);
  void NetWrite(const SessionPtr& s);
  void NetFailed(const SessionPtr& s, const asio::error_code& ec);
  void NetClose(const SessionPtr& s);

  ServeOptions options_;
  std::string descriptor_note_;  // how the caps were fitted to the descriptor limit, if they were
  SystemClock system_clock_;
  LogWriter log_writer_;
  // Declared before everything that may hold a session, so that the sockets' contexts outlive
  // every handler and map that keeps a session alive.
  std::vector<std::unique_ptr<NetThread>> net_;
  std::size_t next_net_ = 0;
  asio::io_context io_{1};
  asio::thread_pool workers_{std::max<std::size_t>(1, options_.limits.check_workers)};
  accounts::Store store_;
  // Commits the venue's batches one after another, so that the venue never waits for SQLite;
  // the replies of a batch stay held until its commit is done.
  asio::thread_pool writer_{1};
  tcp::acceptor exchange_{io_};
  tcp::acceptor http_{io_};
  asio::steady_timer tick_timer_{io_};
  asio::steady_timer publish_timer_{io_};
  std::size_t publish_slice_ = 0;
  std::unordered_map<ConnId, SessionPtr> sessions_;
  Slots slots_{{options_.limits.max_connections, options_.limits.max_connections_per_address,
                options_.limits.logon_grace_ms}};
  CheckQueue checks_{{options_.limits.check_workers, options_.limits.check_workers_for_strangers,
                      options_.limits.max_waiting_checks, options_.limits.max_checks_per_address}};
  std::unordered_set<std::string> known_addresses_;  // addresses that have logged on
  // Reply bytes taken by Send and not yet written or thrown away, over all connections, in two
  // counts: those handed to the network threads, and those the venue holds, counted without
  // touching the shared one for each record.
  std::atomic<std::size_t> total_output_{0};
  std::size_t held_output_ = 0;
  std::map<std::uint64_t, std::shared_ptr<HttpSession>> http_sessions_;  // oldest first
  std::uint64_t next_http_ = 1;
  asio::steady_timer exchange_retry_{io_}, http_retry_{io_};
  std::int64_t exchange_backoff_ms_ = 0, http_backoff_ms_ = 0;
  LogThrottle accept_log_, refusal_log_;
  std::vector<SessionPtr> dirty_;
  bool flush_posted_ = false;         // a flush is wanted
  bool batch_in_flight_ = false;      // the writer thread is committing a batch
  std::exception_ptr store_failure_;  // the store failed; Run throws this once stopped
  ConnId next_conn_ = 1;
  std::unique_ptr<venue::Venue> venue_;
  // The FIX gateway, when on: its connections' addresses, and its reports held like replies
  // (those of the next batch, and those of the batch in flight).
  std::unique_ptr<FixFront> fix_;
  std::unordered_map<ConnId, std::string> program_addresses_;
  std::vector<venue::OrderReport> reports_, committing_reports_;
  // The operator's socket, and its answers (and the programs' log-offs) held until the writes
  // they made are committed, after that batch's reports: those of the next batch, and those of
  // the batch in flight.
  std::unique_ptr<ops::ControlServer> control_;
  std::vector<std::function<void()>> answers_, committing_answers_;
  // The web side's market snapshot, and the counts the metrics show beside the venue's: these
  // on the venue's thread, the latency on the network threads.
  MarketApi market_api_{options_.anonymous_board};
  LatencyHistogram order_to_echo_;
  std::uint64_t accepted_ = 0, refused_ = 0, records_in_ = 0, records_out_ = 0, web_requests_ = 0;
  std::int64_t batch_handed_us_ = 0, last_batch_us_ = 0;
};

ServerApp::Impl::Impl(ServeOptions options)
    : options_(std::move(options)),
      descriptor_note_(FitToDescriptorLimit(options_.limits, options_.fix_port.has_value())),
      store_(options_.db_path) {
  const std::string journal_note = store_.OpenJournal(options_.sync_journal);
  store_.CheckpointInBackground();
  if (options_.advertise.empty()) options_.advertise = options_.bind;
  Listen(exchange_, options_.exchange_port, "exchange");
  Listen(http_, options_.http_port, "http");
  // Every line passes one place that escapes control characters, whoever writes it: trader IDs,
  // news and web requests come from strangers, and a line break in them would forge a line.
  auto sink = options_.venue.log;
  if (!sink) sink = [this](const std::string& l) { WriteLogLine(l); };
  options_.venue.log = [sink = std::move(sink)](const std::string& l) {
    if (SafeForLog(l)) return sink(l);
    sink(EscapeForLog(l));
  };
  venue_ = std::make_unique<venue::Venue>(store_, options_.clock ? *options_.clock : system_clock_,
                                          *this, *this, options_.venue);
  if (options_.db_path != ":memory:") {
    control_ = std::make_unique<ops::ControlServer>(
        io_, ops::ControlPath(options_.db_path),
        [this](const std::string& request, ops::ControlServer::Reply reply) {
          Operate(request, std::move(reply));
        });
  }
  StartFix();
  const std::size_t threads = std::max<std::size_t>(1, options_.network_threads);
  for (std::size_t i = 0; i < threads; ++i) {
    net_.push_back(std::make_unique<NetThread>());
    NetThread& n = *net_.back();
    n.thread = std::thread([&n] { n.io.run(); });
  }
  if (!journal_note.empty()) Log(journal_note);
  Log("exchange port " + std::to_string(exchange_port()) + ", http port " +
      std::to_string(http_port()) + ", advertising " + options_.advertise);
  if (!descriptor_note_.empty()) Log(descriptor_note_);
  log_writer_.Flush();
}

ServerApp::Impl::~Impl() {
  fix_.reset();
  io_.stop();
  control_.reset();
  for (auto& n : net_) {
    n->io.stop();
    n->thread.join();
  }
  workers_.join();
  writer_.join();  // the batch in flight commits; the venue then saves the rest itself
  venue_.reset();
  try {
    store_.Commit();
  } catch (const std::exception& e) {  // a store that failed has said so already
    Log(std::string("could not commit on the way out: ") + e.what());
  }
}

void ServerApp::Impl::Log(const std::string& line) {
  options_.venue.log(line);
}

// "HH:MM:SS.mmm " and the line up to any NUL in it. Formatted by hand and handed to the log's
// own thread: the loop logs every order and execution, and printf's parsing and the writes
// themselves showed in its profile.
void ServerApp::Impl::WriteLogLine(const std::string& line) {
  const std::int64_t ms = system_clock_.NowMs();
  const auto s = static_cast<int>(MsOfDay(ms) / 1000);
  const auto milli = static_cast<int>(ms % 1000);
  char stamp[] = "00:00:00.000 ";
  const auto put = [&stamp](int at, int value) {
    stamp[at] = static_cast<char>('0' + value / 10);
    stamp[at + 1] = static_cast<char>('0' + value % 10);
  };
  put(0, s / 3600);
  put(3, s / 60 % 60);
  put(6, s % 60);
  stamp[9] = static_cast<char>('0' + milli / 100);
  put(10, milli % 100);
  log_writer_.Line(std::string_view(stamp, sizeof stamp - 1),
                   std::string_view(line.c_str(), std::strlen(line.c_str())));
}

void ServerApp::Impl::Listen(tcp::acceptor& acceptor, std::uint16_t port, const char* what) {
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(options_.bind, ec), port);
  if (ec) throw std::runtime_error("bad bind address " + options_.bind);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint, ec);
  if (ec) {
    throw std::runtime_error(std::string("cannot listen on the ") + what + " port " +
                             std::to_string(port) + ": " + ec.message());
  }
  acceptor.listen(asio::socket_base::max_listen_connections);
}

void ServerApp::Impl::Run() {
  AcceptExchange();
  AcceptHttp();
  ArmTimer(tick_timer_, kTickPeriod, [this] {
    venue_->Tick();
    market_api_.Sample(*venue_, NowMs());
  });
  ArmTimer(publish_timer_, kPublishPeriod / kPublishSlices, [this] {
    if (fix_ && publish_slice_ == 0) {
      std::vector<venue::DepthPicture> pictures = venue_->ChangedPictures();
      if (!pictures.empty()) fix_->Publish(std::move(pictures));
    }
    venue_->PublishQuotes(publish_slice_, kPublishSlices);
    publish_slice_ = (publish_slice_ + 1) % kPublishSlices;
  });
  io_.run();
  if (store_failure_) std::rethrow_exception(store_failure_);
}

void ServerApp::Impl::ArmTimer(asio::steady_timer& timer, std::chrono::milliseconds period,
                               const std::function<void()>& step) {
  timer.expires_after(period);
  timer.async_wait([this, &timer, period, step](asio::error_code ec) {
    if (ec) return;
    step();
    // Commits what the step wrote even when it sent nothing (fills of traders who are away).
    ScheduleFlush();
    ArmTimer(timer, period, step);
  });
}

// Accepted sockets are dealt to the network threads in turn.
void ServerApp::Impl::AcceptExchange() {
  const std::size_t index = next_net_;
  NetThread& net = *net_[index];
  exchange_.async_accept(net.io, [this, &net, index](asio::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      return AcceptFailed(exchange_retry_, exchange_backoff_ms_, ec, [this] { AcceptExchange(); });
    }
    exchange_backoff_ms_ = 0;
    const std::string address = RemoteAddress(socket);
    if (AdmitExchange(socket, address)) {
      socket.set_option(tcp::no_delay(true), ec);
      const ConnId id = next_conn_++;
      auto s = std::make_shared<Session>(std::move(socket), id, index);
      s->address = address;
      sessions_.emplace(id, s);
      ++accepted_;
      slots_.Added(id, address, SteadyMs());
      Log("connection " + std::to_string(id) + " from " + Peer(s->socket));
      venue_->Connected(id, address);
      next_net_ = (next_net_ + 1) % net_.size();
      asio::post(net.io, [this, s] { NetRead(s); });
    }
    AcceptExchange();
  });
}

// A new connection takes a free slot, or the slot of the oldest connection that has not logged
// on within its grace (from its own address when that address is at its cap); else it is
// refused.
bool ServerApp::Impl::AdmitExchange(tcp::socket& socket, const std::string& address) {
  const Slots::Decision d =
      slots_.Admit(address, SteadyMs(), [this](Slots::Id id) { return venue_->LoggedOn(id); });
  if (d.evict) {
    auto it = sessions_.find(*d.evict);
    if (it != sessions_.end()) {
      CloseSession(SessionPtr(it->second), "no log-on, and its slot was wanted");
    }
  }
  if (!d.admit) {
    ++refused_;
    if (auto more = refusal_log_.Pass(SteadyMs())) {
      Log("refused connection from " + Peer(socket) + ": no free slot" + *more);
    }
    asio::error_code ec;
    socket.close(ec);
  }
  return d.admit;
}

// An accept that failed (out of file descriptors, most often) is tried again after a wait that
// doubles while the errors go on, so the loop neither spins nor floods the log.
void ServerApp::Impl::AcceptFailed(asio::steady_timer& timer, std::int64_t& backoff_ms,
                                   const asio::error_code& ec, const std::function<void()>& again) {
  const EdgeLimits& l = options_.limits;
  backoff_ms =
      backoff_ms == 0 ? l.accept_backoff_ms : std::min(backoff_ms * 2, l.accept_backoff_cap_ms);
  if (auto more = accept_log_.Pass(SteadyMs())) {
    Log("accept failed: " + ec.message() + "; waiting " + std::to_string(backoff_ms) + " ms" +
        *more);
  }
  timer.expires_after(std::chrono::milliseconds(backoff_ms));
  timer.async_wait([again](asio::error_code wait_ec) {
    if (!wait_ec) again();
  });
}

// Reads ahead of the venue up to kMaxUnread; past that the venue restarts the reading once it
// has taken enough. Exactly one side restarts it, whichever sees the stall flag set.
void ServerApp::Impl::NetRead(const SessionPtr& s) {
  if (s->net_closed) return;
  s->socket.async_read_some(asio::buffer(s->buffer), [this, s](asio::error_code ec, std::size_t n) {
    if (s->net_closed) return;
    if (ec) return NetFailed(s, ec);
    s->unread += n;
    HandOver(*net_[s->net_index], s, n);
    if (s->unread.load() >= kMaxUnread) {
      s->read_stalled.store(true);
      if (s->unread.load() >= kMaxUnread || !s->read_stalled.exchange(false)) return;
    }
    NetRead(s);
  });
}

void ServerApp::Impl::NetWrite(const SessionPtr& s) {
  if (s->net_closed || s->write_active || s->ready.empty()) return;
  s->writing.swap(s->ready);
  s->ready.clear();
  s->write_active = true;
  asio::async_write(s->socket, asio::buffer(s->writing),
                    [this, s](asio::error_code ec, std::size_t) {
                      s->write_active = false;
                      s->unsent -= s->writing.size();
                      Unbuffer(s->writing.size());
                      s->writing.clear();
                      if (s->net_closed) return;
                      if (ec) return NetFailed(s, ec);
                      NetWrite(s);
                    });
}

// The venue thread closes the session; the socket is closed when its close comes back here.
void ServerApp::Impl::NetFailed(const SessionPtr& s, const asio::error_code& ec) {
  s->net_closed = true;
  std::string reason = ec == asio::error::eof ? "closed by peer" : ec.message();
  asio::post(io_, [this, s, reason = std::move(reason)] { CloseSession(s, reason); });
}

void ServerApp::Impl::NetClose(const SessionPtr& s) {
  s->net_closed = true;
  Unbuffer(s->ready.size());
  s->unsent -= s->ready.size();
  s->ready.clear();
  asio::error_code ec;
  s->socket.shutdown(tcp::socket::shutdown_both, ec);
  s->socket.close(ec);
}

void ServerApp::Impl::HandOver(NetThread& net, const SessionPtr& s, std::size_t n) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(net.inbox_mutex);
    net.inbox.bytes.append(s->buffer.data(), n);
    net.inbox.reads.push_back({s, n, SteadyUs()});
    post = !std::exchange(net.inbox_posted, true);
  }
  if (post) asio::post(io_, [this, &net] { TakeInbox(net); });
}

void ServerApp::Impl::TakeInbox(NetThread& net) {
  {
    std::lock_guard<std::mutex> lock(net.inbox_mutex);
    std::swap(net.inbox, net.taking);
    net.inbox_posted = false;
  }
  std::size_t at = 0;
  for (const Inbox::Read& read : net.taking.reads) {
    Received(read.session, std::string_view(net.taking.bytes).substr(at, read.size),
             read.arrival_us);
    at += read.size;
  }
  net.taking.reads.clear();
  net.taking.bytes.clear();
}

void ServerApp::Impl::Received(const SessionPtr& s, std::string_view bytes,
                               std::int64_t arrival_us) {
  if (s->closed) return;
  s->pending.append(bytes);
  s->read_arrival_us = arrival_us;
  Intake(s);
}

void ServerApp::Impl::Intake(const SessionPtr& s) {
  if (s->closed || s->paused) return;
  const IntakeResult result = TakeRecords(s->pending, [this, &s](std::string_view record) {
    ++records_in_;
    if (s->order_arrival_us == 0 &&
        record.substr(0, zv::records::kCodeSize) == zv::records::kOrderCode) {
      s->order_arrival_us = s->read_arrival_us;
    }
    if (!venue_->Receive(s->id, record)) return Take::kBad;
    return s->closed || s->paused ? Take::kStop : Take::kMore;
  });
  if (s->closed) return;
  if (result.consumed > 0) ScheduleFlush();
  if (result.bad) return CloseSession(s, "unknown or malformed record");
  s->pending.erase(0, result.consumed);
  if (s->unread.fetch_sub(result.consumed) - result.consumed < kMaxUnread &&
      s->read_stalled.exchange(false)) {
    asio::post(net_[s->net_index]->io, [this, s] { NetRead(s); });
  }
}

void ServerApp::Impl::Send(ConnId conn, std::string_view bytes) {
  auto it = sessions_.find(conn);
  if (it == sessions_.end() || it->second->closed) return;
  const SessionPtr& s = it->second;
  if (s->overflowed) return;
  const EdgeLimits& l = options_.limits;
  const std::size_t held = s->out.size() + s->committing.size() + s->unsent.load();
  // The shared total is read only for a connection that already holds much: it is written by
  // every network thread, and reading it for every record showed in the venue's profile.
  const bool too_much = held + bytes.size() > l.max_output_per_connection ||
                        (held > l.slow_share &&
                         total_output_.load() + held_output_ + bytes.size() > l.max_output_total);
  if (too_much) {
    // Closed later: the venue may be walking its connections right now.
    s->overflowed = true;
    asio::post(io_, [this, s = SessionPtr(s)] { CloseSession(s, "reader too slow"); });
    return;
  }
  held_output_ += bytes.size();
  ++records_out_;
  s->out.append(bytes);
  if (!s->dirty) {
    s->dirty = true;
    dirty_.push_back(s);
  }
  ScheduleFlush();
}

// A quiet server flushes at once. While the writer thread commits one batch, the next one
// gathers and is flushed when that commit is done, so a busy server puts many replies into
// each commit and each socket write without waiting for a timer.
void ServerApp::Impl::ScheduleFlush() {
  if (flush_posted_) return;
  flush_posted_ = true;
  if (!batch_in_flight_) asio::post(io_, [this] { Flush(); });
}

void ServerApp::Impl::Flush() {
  flush_posted_ = false;
  accounts::WriteBatch batch = venue_->TakeWrites();
  std::vector<SessionPtr> dirty;
  dirty.swap(dirty_);
  for (const SessionPtr& s : dirty) {
    s->dirty = false;
    s->committing.append(s->out);
    s->out.clear();
    if (s->committing_arrival_us == 0) s->committing_arrival_us = s->order_arrival_us;
    s->order_arrival_us = 0;
  }
  std::vector<std::function<void()>> answers;
  answers.swap(answers_);
  std::vector<venue::OrderReport> reports;
  reports.swap(reports_);
  if (batch.empty()) {
    Release(dirty);
    DeliverReports(std::move(reports));
    for (const auto& answer : answers) answer();
    return;
  }
  batch_in_flight_ = true;
  batch_handed_us_ = SteadyUs();
  committing_answers_ = std::move(answers);
  committing_reports_ = std::move(reports);
  asio::post(writer_, [this, batch = std::move(batch), dirty = std::move(dirty)]() mutable {
    std::exception_ptr failure;
    try {
      store_.Write(std::move(batch));
    } catch (...) {
      failure = std::current_exception();
    }
    asio::post(io_, [this, failure, dirty = std::move(dirty)] { Committed(dirty, failure); });
  });
}

// An operator's command runs on the venue's thread like a trader's record, and its answer leaves
// once what it changed is in the journal.
void ServerApp::Impl::Operate(const std::string& request, ops::ControlServer::Reply reply) {
  std::string answer = ops::Execute(*venue_, store_, request);
  answers_.push_back([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
  ScheduleFlush();
}

// A failed commit stops the server: nothing of that batch may be answered. The flag stays set,
// so no later batch goes to the writer either.
void ServerApp::Impl::Committed(const std::vector<SessionPtr>& sessions,
                                const std::exception_ptr& failure) {
  if (failure) return StopForStoreFailure(failure);
  batch_in_flight_ = false;
  last_batch_us_ = SteadyUs() - batch_handed_us_;
  Release(sessions);
  DeliverReports(std::move(committing_reports_));
  committing_reports_.clear();
  std::vector<std::function<void()>> answers;
  answers.swap(committing_answers_);
  for (const auto& answer : answers) answer();
  if (flush_posted_) asio::post(io_, [this] { Flush(); });
}

// Hands the committed replies to the network threads, one post per thread.
void ServerApp::Impl::Release(const std::vector<SessionPtr>& sessions) {
  std::vector<Outgoing> outgoing(net_.size());
  std::size_t handed = 0;
  for (const SessionPtr& s : sessions) {
    if (s->closed || s->committing.empty()) continue;
    handed += s->committing.size();
    s->unsent += s->committing.size();
    outgoing[s->net_index].push_back({s, std::move(s->committing), s->committing_arrival_us});
    s->committing.clear();
    s->committing_arrival_us = 0;
  }
  held_output_ -= handed;
  total_output_ += handed;
  for (std::size_t i = 0; i < net_.size(); ++i) {
    if (outgoing[i].empty()) continue;
    asio::post(net_[i]->io, [this, batch = std::move(outgoing[i])]() mutable {
      for (Handed& h : batch) {
        const SessionPtr& s = h.session;
        if (s->net_closed) {
          Unbuffer(h.bytes.size());
          s->unsent -= h.bytes.size();
          continue;
        }
        if (h.order_arrival_us != 0) order_to_echo_.Observe(SteadyUs() - h.order_arrival_us);
        s->ready.append(h.bytes);
        NetWrite(s);
      }
    });
  }
}

// Every connected trader is told why the exchange goes away, behind the replies already
// released (those were kept); then the server stops and Run throws the failure.
void ServerApp::Impl::StopForStoreFailure(const std::exception_ptr& failure) {
  store_failure_ = failure;
  std::string text = "Exchange stopping: it cannot save orders. Unconfirmed orders were not taken.";
  try {
    std::rethrow_exception(failure);
  } catch (const accounts::DiskFull& e) {
    text = "Exchange stopping: its disk is full. Unconfirmed orders were not taken.";
    Log(std::string("stopping: ") + e.what());
  } catch (const std::exception& e) {
    Log(std::string("stopping: ") + e.what());
  }
  asio::error_code ec;
  exchange_.close(ec);
  const std::string notice =
      zv::records::TextRecord(zv::records::kNoticeCode, zv::records::kNoticeSize, text);
  for (const auto& [id, s] : sessions_) {
    s->unsent += notice.size();
    total_output_ += notice.size();
    asio::post(net_[s->net_index]->io, [this, s = s, notice] {
      s->ready.append(notice);
      if (s->net_closed) return NetClose(s);
      NetWrite(s);
    });
  }
  StopOnceWritten(SteadyMs() + kFailureNoticeWaitMs);
}

void ServerApp::Impl::StopOnceWritten(std::int64_t deadline_ms) {
  const bool written = std::all_of(sessions_.begin(), sessions_.end(),
                                   [](const auto& entry) { return entry.second->unsent == 0; });
  if (written || SteadyMs() >= deadline_ms) return io_.stop();
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(10));
  timer->async_wait([this, timer, deadline_ms](asio::error_code) { StopOnceWritten(deadline_ms); });
}

void ServerApp::Impl::Close(ConnId conn) {
  auto it = sessions_.find(conn);
  if (it != sessions_.end()) CloseSession(SessionPtr(it->second), "closed by the venue");
}

void ServerApp::Impl::CloseSession(const SessionPtr& s, const std::string& reason) {
  if (s->closed) return;
  s->closed = true;
  Log("connection " + std::to_string(s->id) + " closed: " + reason);
  held_output_ -= s->out.size() + s->committing.size();
  s->out.clear();
  s->committing.clear();
  asio::post(net_[s->net_index]->io, [this, s] { NetClose(s); });
  const ConnId id = s->id;
  sessions_.erase(id);
  slots_.Removed(id);
  checks_.Drop(id);
  venue_->Disconnected(id);
}

void ServerApp::Impl::Pause(ConnId conn) {
  auto it = sessions_.find(conn);
  if (it != sessions_.end()) it->second->paused = true;
}

// The timer is owned by its own wait, so that no session holds an object of the venue's
// context; a session closed meanwhile is simply not resumed. A resume without a wait (every
// log-on's) is posted instead: a timer already due makes Asio arm its timerfd at an absolute
// time, and a preloaded clock mover (libfaketime, behind the real clock) shifts that time hours
// ahead, which held every timer of the venue (quotes, ticks) until then.
void ServerApp::Impl::Resume(ConnId conn, std::int64_t after_ms) {
  auto it = sessions_.find(conn);
  if (it == sessions_.end()) return;
  SessionPtr s = it->second;
  const auto resume = [this, s] {
    if (s->closed) return;
    s->paused = false;
    Intake(s);
  };
  if (after_ms <= 0) return asio::post(io_, resume);
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(after_ms));
  timer->async_wait([timer, resume](asio::error_code ec) {
    if (!ec) resume();
  });
}

// Checks wait in the queue on the venue's thread and go to the workers only as these free up,
// so a check whose connection closed meanwhile is never run.
bool ServerApp::Impl::Offload(ConnId conn, std::function<bool()> work,
                              std::function<void(bool)> done) {
  auto it = sessions_.find(conn);
  auto program = program_addresses_.find(conn);
  if (it == sessions_.end() && program == program_addresses_.end()) return false;
  const std::string& address = it != sessions_.end() ? it->second->address : program->second;
  CheckQueue::Check check{conn, address, known_addresses_.count(address) > 0, std::move(work),
                          std::move(done)};
  if (checks_.Add(std::move(check)) != CheckQueue::Admit::kQueued) return false;
  StartChecks();
  return true;
}

void ServerApp::Impl::StartChecks() {
  while (auto check = checks_.Next()) {
    asio::post(workers_, [this, check = std::move(*check)]() mutable {
      const bool result = check.work();
      asio::post(io_, [this, check = std::move(check), result] {
        checks_.Finished(check.address, check.known);
        if (sessions_.count(check.conn) || program_addresses_.count(check.conn)) {
          check.done(result);
          if (venue_->LoggedOn(check.conn) &&
              known_addresses_.size() < options_.limits.max_known_addresses) {
            known_addresses_.insert(check.address);
          }
        }
        StartChecks();
      });
    });
  }
}

// The FIX gateway's thread logs through the venue's thread, where every log line is written.
void ServerApp::Impl::StartFix() {
  if (!options_.fix_port) return;
  FixOptions fix;
  fix.bind = options_.bind;
  fix.port = *options_.fix_port;
  fix.store_folder = FixStoreFolder(options_.db_path);
  if (fix.store_folder.empty()) {
    // A database in memory keeps nothing across a restart; neither do its sessions.
    char temp[] = "/tmp/zve-fix-XXXXXX";
    if (!mkdtemp(temp)) throw std::runtime_error("cannot make a folder for the FIX sessions");
    fix.store_folder = temp;
  }
  const std::string folder = fix.store_folder;
  fix.threads = options_.fix_threads;
  fix.max_connections = options_.limits.max_fix_connections;
  fix.max_connections_per_address = options_.limits.max_fix_connections_per_address;
  fix.logon_grace_ms = options_.limits.fix_logon_grace_ms;
  fix.graced_per_address = options_.limits.fix_graced_per_address;
  fix.logon_timeout_ms = options_.limits.fix_logon_timeout_ms;
  fix.max_output = options_.limits.max_fix_output;
  fix.store_window = options_.limits.fix_store_window;
  fix.store_reserve = options_.limits.fix_store_reserve;
  fix.requests_per_second = options_.limits.fix_requests_per_second;
  fix.log = [this](const std::string& line) { asio::post(io_, [this, line] { Log(line); }); };
  fix_ = std::make_unique<FixFront>(std::move(fix), *this);
  Log("fix port " + std::to_string(fix_->port()) + ", sessions kept in " + folder);
}

void ServerApp::Impl::Report(venue::OrderReport report) {
  reports_.push_back(std::move(report));
  ScheduleFlush();
}

void ServerApp::Impl::DeliverReports(std::vector<venue::OrderReport> reports) {
  if (fix_ && !reports.empty()) fix_->Deliver(std::move(reports));
}

void ServerApp::Impl::AnswerLogOn(ConnId conn, int number, const std::string& refusal) {
  if (fix_) fix_->AnswerLogOn(conn, number, refusal);
}

void ServerApp::Impl::RunOnVenue(std::function<void(venue::Venue&)> task) {
  asio::post(io_, [this, task = std::move(task)] {
    task(*venue_);
    ScheduleFlush();
  });
}

void ServerApp::Impl::ProgramConnected(ConnId conn, const std::string& address) {
  program_addresses_[conn] = address;
  venue_->ConnectedProgram(conn, address);
}

void ServerApp::Impl::ProgramClosed(ConnId conn) {
  program_addresses_.erase(conn);
  checks_.Drop(conn);
  venue_->Disconnected(conn);
}

// At the cap, the oldest web connection is closed for the newest: a request takes a moment, so
// the oldest is most likely one that sends nothing.
void ServerApp::Impl::AcceptHttp() {
  http_.async_accept([this](asio::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) return AcceptFailed(http_retry_, http_backoff_ms_, ec, [this] { AcceptHttp(); });
    http_backoff_ms_ = 0;
    if (http_sessions_.size() >= options_.limits.max_http_connections) {
      EndHttp(std::shared_ptr<HttpSession>(http_sessions_.begin()->second));
    }
    auto h = std::make_shared<HttpSession>(io_, std::move(socket), next_http_++);
    http_sessions_.emplace(h->id, h);
    h->deadline.expires_after(std::chrono::milliseconds(options_.limits.http_deadline_ms));
    h->deadline.async_wait([this, h](asio::error_code wait_ec) {
      if (!wait_ec) EndHttp(h);
    });
    ReadHttp(h);
    AcceptHttp();
  });
}

void ServerApp::Impl::EndHttp(const std::shared_ptr<HttpSession>& h) {
  asio::error_code ec;
  h->deadline.cancel();
  h->socket.close(ec);
  http_sessions_.erase(h->id);
}

// Reads the request head up to its blank line, within a size and a time limit.
void ServerApp::Impl::ReadHttp(const std::shared_ptr<HttpSession>& h) {
  h->socket.async_read_some(asio::buffer(h->buffer), [this, h](asio::error_code ec, std::size_t n) {
    if (ec) return EndHttp(h);
    h->head.append(h->buffer.data(), n);
    if (HeadComplete(h->head)) return AnswerHttp(h);
    if (h->head.size() > kMaxHttpRequest) return EndHttp(h);
    ReadHttp(h);
  });
}

// The whole response goes out in one write, then the connection is closed.
void ServerApp::Impl::AnswerHttp(const std::shared_ptr<HttpSession>& h) {
  ++web_requests_;
  h->response = HttpResponse(h->head, options_.advertise,
                             [this](std::string_view path) { return WebPage(path); });
  Log("http " + Peer(h->socket) + " " + std::string(RequestLine(h->head).substr(0, 100)));
  asio::async_write(h->socket, asio::buffer(h->response),
                    [this, h](asio::error_code ec, std::size_t) {
                      h->socket.shutdown(tcp::socket::shutdown_both, ec);
                      EndHttp(h);
                    });
}

// The market page and its files, the API's snapshot and the metrics.
std::optional<WebContent> ServerApp::Impl::WebPage(std::string_view path) {
  constexpr std::string_view api = "/api/";
  if (path == "/metrics")
    return WebContent{"text/plain; version=0.0.4", MetricsText(ReadMetrics())};
  if (path.substr(0, api.size()) == api) {
    std::optional<std::string> json = market_api_.Answer(*venue_, path.substr(api.size()), NowMs());
    if (!json) return std::nullopt;
    return WebContent{"application/json", std::move(*json)};
  }
  const auto [type, body] = web::Asset(path == "/" ? "index.html" : path.substr(1));
  if (body.empty() || path.find('/', 1) != std::string_view::npos) return std::nullopt;
  return WebContent{type, std::string(body)};
}

MetricsReading ServerApp::Impl::ReadMetrics() {
  MetricsReading m;
  m.connections_open = sessions_.size();
  m.connections_accepted = accepted_;
  m.connections_refused = refused_;
  m.records_in = records_in_;
  m.records_out = records_out_;
  m.web_requests = web_requests_;
  m.venue = venue_->counters();
  m.journal_write_seconds = static_cast<double>(last_batch_us_) / 1e6;
  m.replies_waiting_bytes = held_output_;
  m.table_lag_rows = store_.RowsNotInTables();
  m.order_to_echo = order_to_echo_.Read();
  return m;
}

ServerApp::ServerApp(ServeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
ServerApp::~ServerApp() = default;
std::uint16_t ServerApp::exchange_port() const {
  return impl_->exchange_port();
}
std::uint16_t ServerApp::http_port() const {
  return impl_->http_port();
}
std::uint16_t ServerApp::fix_port() const {
  return impl_->fix_port();
}

std::string FixStoreFolder(const std::string& db_path) {
  if (db_path == ":memory:") return "";
  return db_path + ".fix";
}
void ServerApp::Run() {
  impl_->Run();
}
void ServerApp::Stop() {
  impl_->Stop();
}
void ServerApp::Post(std::function<void(venue::Venue&)> task) {
  impl_->Post(std::move(task));
}

}  // namespace zve::net
