// The running server, wired: the venue thread's context and the venue, the store, and the parts
// around them (exchange connections, the commit gate, password checks, the web and operator
// sides, the FIX adapter), each in its own file, plus the log's stamping and the timers that
// drive the venue. Which thread owns what is said in the parts' headers.
#include "server/net/server.h"
#include "server/engine/thread_name.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "server/accounts/store.h"
#include "server/net/commit_gate.h"
#include "server/net/exchange_connections.h"
#include "server/net/fix_adapter.h"
#include "server/net/log_escape.h"
#include "server/net/log_throttle.h"
#include "server/net/log_writer.h"
#include "server/net/operator_side.h"
#include "server/net/password_checks.h"
#include "server/net/venue_thread.h"
#include "server/net/web_side.h"

namespace zve::net {

using venue::ConnId;

namespace {

// Descriptors kept free of connections: the database, journal and log files, the listeners, and
// the event loops' own descriptors.
constexpr std::size_t kOwnDescriptors = 48;
constexpr auto kTickPeriod = std::chrono::milliseconds(1000);
// Each connection gets its quotes every 250 ms, but the connections are served in slices spread
// over that period, so that no single moment writes to all of them at once.
constexpr auto kPublishPeriod = std::chrono::milliseconds(250);
constexpr std::size_t kPublishSlices = 10;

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

// The venue's calls on its connections, each to the part that carries it out: the desktop
// connections' to the exchange connections, a password check to the checks. The programs' own
// calls (reports, log-on answers, a session's end) go to the FIX adapter, the venue's
// ProgramTransport.
class ServerTransport final : public venue::Transport {
 public:
  ServerTransport(ExchangeConnections& exchange, PasswordChecks& checks)
      : exchange_(exchange), checks_(checks) {}

  void Send(ConnId conn, std::string_view bytes) override { exchange_.Send(conn, bytes); }
  void Close(ConnId conn) override { exchange_.Close(conn); }
  void Pause(ConnId conn) override { exchange_.Pause(conn); }
  void Resume(ConnId conn, std::int64_t after_ms) override { exchange_.Resume(conn, after_ms); }
  bool Offload(ConnId conn, std::function<bool()> work, std::function<void(bool)> done) override {
    return checks_.Offload(conn, std::move(work), std::move(done));
  }

 private:
  ExchangeConnections& exchange_;
  PasswordChecks& checks_;
};

}  // namespace

class ServerApp::Impl {
 public:
  explicit Impl(ServeOptions options);
  ~Impl();

  void Run();
  void Stop() { vt_.io.stop(); }
  void Post(std::function<void(venue::Venue&)> task) {
    asio::post(vt_.io, [this, task = std::move(task)] {
      vt_.role.AssertHere();
      task(*vt_.venue);
    });
  }
  std::uint16_t exchange_port() const { return exchange_.port(); }
  std::uint16_t http_port() const { return web_.port(); }
  std::uint16_t fix_port() const { return fix_.port(); }

 private:
  std::string OpenJournal();
  void WriteLogLine(const std::string& line);
  const Clock& clock() const { return options_.clock ? *options_.clock : system_clock_; }
  MetricsReading ReadMetrics();
  void ArmTimer(asio::steady_timer& timer, std::chrono::milliseconds period,
                const std::function<void()>& step);
  void PublishSlice() ZV_REQUIRES(vt_.role);

  ServeOptions options_;
  std::string descriptor_note_;  // how the caps were fitted to the descriptor limit, if they were
  SystemClock system_clock_;
  LogWriter log_writer_;
  // Declared before the venue thread's context, so that the sockets' contexts outlive every
  // handler and map that keeps an exchange connection alive.
  ExchangeConnections::NetThreads net_threads_;
  VenueThread vt_;
  accounts::Store store_;
  std::string journal_note_ = OpenJournal();  // before the ports are bound, as the store is
  CommitGate gate_{vt_, store_};
  PasswordChecks checks_{vt_, options_.limits};
  LogThrottle accept_log_;  // the exchange's and the web side's failed accepts
  ExchangeConnections exchange_{vt_, net_threads_, gate_, checks_, options_, accept_log_};
  WebSide web_{vt_, options_, clock(), accept_log_, [this] { return ReadMetrics(); }};
  FixAdapter fix_{vt_, gate_, checks_, options_};
  OperatorSide operator_{vt_, gate_, store_};
  ServerTransport transport_{exchange_, checks_};
  asio::steady_timer tick_timer_{vt_.io};
  asio::steady_timer publish_timer_{vt_.io};
  std::size_t publish_slice_ ZV_GUARDED_BY(vt_.role) = 0;
};

ServerApp::Impl::Impl(ServeOptions options)
    : options_(std::move(options)),
      descriptor_note_(FitToDescriptorLimit(options_.limits, options_.fix_port.has_value())),
      log_writer_(options_.log_file),
      store_(options_.db_path) {
  if (options_.advertise.empty()) options_.advertise = options_.bind;
  // Every line passes one place that escapes control characters, whoever writes it: trader IDs,
  // news and web requests come from strangers, and a line break in them would forge a line.
  auto sink = options_.venue.log;
  if (!sink) sink = [this](const std::string& l) { WriteLogLine(l); };
  options_.venue.log = [sink = std::move(sink)](const std::string& l) {
    if (SafeForLog(l)) return sink(l);
    sink(EscapeForLog(l));
  };
  vt_.log = options_.venue.log;
  gate_.Add(exchange_);
  gate_.Add(fix_);
  gate_.OnStoreFailure(
      [this](const std::string& notice) { exchange_.StopForStoreFailure(notice); });
  checks_.SetAddressOf([this](ConnId conn) {
    const std::string* address = exchange_.AddressOf(conn);
    return address ? address : fix_.AddressOf(conn);
  });
  vt_.venue = std::make_unique<venue::Venue>(store_, clock(), transport_, fix_, options_.venue);
  operator_.Start(options_.db_path);
  fix_.Start();
  if (!journal_note_.empty()) vt_.Log(journal_note_);
  vt_.Log("exchange port " + std::to_string(exchange_port()) + ", http port " +
          std::to_string(http_port()) + ", advertising " + options_.advertise);
  if (!descriptor_note_.empty()) vt_.Log(descriptor_note_);
  log_writer_.Flush();
}

ServerApp::Impl::~Impl() {
  fix_.Stop();
  vt_.io.stop();
  operator_.Stop();
  exchange_.StopThreads();
  checks_.Join();
  gate_.JoinWriter();  // the batch in flight commits; the venue then saves the rest itself
  vt_.venue.reset();
  try {
    store_.Commit();
  } catch (const std::exception& e) {  // a store that failed has said so already
    vt_.Log(std::string("could not commit on the way out: ") + e.what());
  }
}

// The journal's note, for the log once it is set up.
std::string ServerApp::Impl::OpenJournal() {
  std::string note = store_.OpenJournal(options_.sync_journal);
  store_.CheckpointInBackground();
  return note;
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

void ServerApp::Impl::Run() {
  NameThisThread("zve-venue");
  vt_.role.Bind();
  exchange_.StartAccepting();
  web_.StartAccepting();
  ArmTimer(tick_timer_, kTickPeriod, [this] {
    vt_.venue->Tick();
    web_.Sample();
  });
  ArmTimer(publish_timer_, kPublishPeriod / kPublishSlices, [this] {
    vt_.role.AssertHere();
    PublishSlice();
  });
  vt_.io.run();
  if (gate_.failure()) std::rethrow_exception(gate_.failure());
}

void ServerApp::Impl::PublishSlice() {
  if (publish_slice_ == 0) fix_.PublishDepth();
  vt_.venue->PublishQuotes(publish_slice_, kPublishSlices);
  publish_slice_ = (publish_slice_ + 1) % kPublishSlices;
}

void ServerApp::Impl::ArmTimer(asio::steady_timer& timer, std::chrono::milliseconds period,
                               const std::function<void()>& step) {
  timer.expires_after(period);
  timer.async_wait([this, &timer, period, step](asio::error_code ec) {
    if (ec) return;
    step();
    // Commits what the step wrote even when it sent nothing (fills of traders who are away).
    gate_.ScheduleFlush();
    ArmTimer(timer, period, step);
  });
}

MetricsReading ServerApp::Impl::ReadMetrics() {
  MetricsReading m;
  exchange_.ReadMetrics(m);
  m.venue = vt_.venue->counters();
  m.presence = vt_.venue->CountPresence();
  m.journal_write_seconds = static_cast<double>(gate_.last_batch_us()) / 1e6;
  m.table_lag_rows = store_.RowsNotInTables();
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
