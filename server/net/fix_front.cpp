// The FIX side's Asio work. A front thread accepts connections and reads each one's first bytes
// until its SenderCompID shows; the connection then moves to the shard that owns that trader's
// session, where the session layer reads, writes and times it. Sessions are spread over the
// shards because QuickFIX stores every message it sends before sending it, which one thread
// could do for only about 12,000 orders a second. Requests go to the venue's thread through
// VenueSide; reports come back from there once committed, each to its trader's shard.
#include "server/net/fix_front.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "server/fix/gateway.h"
#include "server/net/log_throttle.h"
#include "server/net/slots.h"

namespace zve::net {

using asio::ip::tcp;

namespace {

constexpr std::size_t kReadChunk = 4096;
// The wait before the next accept after one failed.
constexpr std::int64_t kAcceptRetryMs = 100;
// The first bytes of a connection that may pass before its SenderCompID must have shown.
constexpr std::size_t kMaxFirstBytes = 8 << 10;

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The SenderCompID of the first message, once its field is whole; empty until then.
std::string SenderOf(const std::string& bytes) {
  const std::string tag = std::string(1, '\x01') + "49=";
  const std::size_t at = bytes.find(tag);
  if (at == std::string::npos) return "";
  const std::size_t end = bytes.find('\x01', at + tag.size());
  if (end == std::string::npos) return "";
  return bytes.substr(at + tag.size(), end - at - tag.size());
}

struct Link {
  explicit Link(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::array<char, kReadChunk> buffer{};
  std::string ready, writing, first;  // first: bytes read before the move to a shard
  std::string address;
  std::int64_t opened_ms = SteadyMs();
  bool write_active = false, write_posted = false, closing = false, closed = false;
};
using LinkPtr = std::shared_ptr<Link>;

const char* const kSlotWanted = "no log-on, and its slot was wanted";

}  // namespace

// What a shard tells the front thread, which keeps the slots: a connection logged on (so it
// keeps its slot), and a connection ended. Called on the shard's thread.
class SlotEvents {
 public:
  virtual ~SlotEvents() = default;
  virtual void LoggedOn(venue::ConnId id, const std::string& address) = 0;
  virtual void Ended(venue::ConnId id) = 0;
};

// One thread with its session layer and the connections of the traders it owns.
class FixShard {
 public:
  FixShard(const FixOptions& options, VenueSide& venue_side, SlotEvents& slots)
      : options_(options), venue_side_(venue_side), slots_(slots) {
    fix::GatewayConfig config;
    config.store_folder = options_.store_folder;
    config.logon_timeout_ms = options_.logon_timeout_ms;
    config.store.window = options_.store_window;
    config.store.reserve_bytes = options_.store_reserve;
    config.requests_per_second = options_.requests_per_second;
    gateway_ = std::make_unique<fix::Gateway>(config, ExchangeCalls());
    ArmTimer();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FixShard() {
    io_.stop();
    thread_.join();
    links_.clear();
    gateway_.reset();
  }
  asio::io_context& io() { return io_; }

  // On this shard's thread: a connection and what was read of it so far.
  void Adopt(venue::ConnId id, LinkPtr link);
  void Deliver(const std::vector<venue::OrderReport>& reports) { gateway_->Deliver(reports); }
  void AnswerLogOn(venue::ConnId id, int number, const std::string& refusal);
  // The front gave this connection's slot to a newer one; one that has logged on since keeps it.
  void Evict(venue::ConnId id);
  void EndSession(venue::ConnId id, const std::string& text) { gateway_->LogOff(id, text); }
  void Publish(const std::vector<venue::DepthPicture>& pictures) { gateway_->Publish(pictures); }

 private:
  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }
  fix::Exchange ExchangeCalls();
  void ToVenue(std::function<void(venue::Venue&)> task);
  void TakeInbox(venue::Venue& venue);
  void Read(venue::ConnId id, const LinkPtr& link);
  void Write(venue::ConnId id, const std::string& bytes);
  void StartWrite(venue::ConnId id, const LinkPtr& link);
  void CloseWhenWritten(venue::ConnId id);
  void End(venue::ConnId id, const std::string& why);
  void ArmTimer();

  const FixOptions& options_;
  VenueSide& venue_side_;
  SlotEvents& slots_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::steady_timer timer_{io_};
  std::map<venue::ConnId, LinkPtr> links_;
  // Requests for the venue join an inbox, and only the first into an empty one posts the
  // venue's handler, which takes them all: one wake-up of the venue per batch, not per order.
  std::mutex inbox_mutex_;
  std::vector<std::function<void(venue::Venue&)>> inbox_;
  bool inbox_posted_ = false;
  std::unique_ptr<fix::Gateway> gateway_;
  std::thread thread_;
};

void FixShard::ToVenue(std::function<void(venue::Venue&)> task) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    inbox_.push_back(std::move(task));
    post = !std::exchange(inbox_posted_, true);
  }
  if (post) venue_side_.RunOnVenue([this](venue::Venue& venue) { TakeInbox(venue); });
}

void FixShard::TakeInbox(venue::Venue& venue) {
  std::vector<std::function<void(venue::Venue&)>> tasks;
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    tasks.swap(inbox_);
    inbox_posted_ = false;
  }
  for (const auto& task : tasks) task(venue);
}

// The session layer's calls: socket work stays on this thread, the venue's on its own.
fix::Exchange FixShard::ExchangeCalls() {
  fix::Exchange e;
  e.write = [this](fix::LinkId id, const std::string& bytes) { Write(id, bytes); };
  e.close = [this](fix::LinkId id) { CloseWhenWritten(id); };
  e.log_on = [this](fix::LinkId id, const std::string& trader, std::string& password) {
    ToVenue(
        [id, trader, password](venue::Venue& v) mutable { v.LogOnProgram(id, trader, password); });
    std::fill(password.begin(), password.end(), '\0');
  };
  e.order = [this](fix::LinkId id, const venue::ClientOrder& order, const std::string& refusal) {
    ToVenue([id, order, refusal](venue::Venue& v) { v.PlaceClientOrder(id, order, refusal); });
  };
  e.cancel = [this](fix::LinkId id, const std::string& client_id, const std::string& orig,
                    bool replace) {
    ToVenue([id, client_id, orig, replace](venue::Venue& v) {
      v.CancelClientOrder(id, client_id, orig, replace);
    });
  };
  e.status = [this](fix::LinkId id, const std::string& client_id) {
    ToVenue([id, client_id](venue::Venue& v) { v.ClientOrderStatus(id, client_id); });
  };
  e.log = [this](const std::string& line) { Log(line); };
  return e;
}

// The venue hears of the connection through this shard's inbox, ahead of its Logon: a post of
// the front's own could come after a Logon that joined an inbox posted earlier.
void FixShard::Adopt(venue::ConnId id, LinkPtr link) {
  links_.emplace(id, link);
  ToVenue([this, id, address = link->address](venue::Venue&) {
    venue_side_.ProgramConnected(id, address);
  });
  gateway_->Opened(id, link->address);
  gateway_->Received(id, link->first.data(), link->first.size());
  std::fill(link->first.begin(), link->first.end(), '\0');
  link->first.clear();
  if (links_.count(id) && !link->closing) Read(id, link);
}

void FixShard::AnswerLogOn(venue::ConnId id, int number, const std::string& refusal) {
  gateway_->LogOnAnswered(id, number, refusal);
  auto it = links_.find(id);
  if (it != links_.end() && gateway_->LoggedOn(id)) slots_.LoggedOn(id, it->second->address);
}

void FixShard::Evict(venue::ConnId id) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  if (gateway_->LoggedOn(id)) return slots_.LoggedOn(id, it->second->address);
  End(id, kSlotWanted);
}

void FixShard::Read(venue::ConnId id, const LinkPtr& link) {
  link->socket.async_read_some(
      asio::buffer(link->buffer), [this, id, link](asio::error_code ec, std::size_t n) {
        if (link->closed) return;
        if (ec) return End(id, ec == asio::error::eof ? "closed by peer" : ec.message());
        gateway_->Received(id, link->buffer.data(), n);
        std::fill(link->buffer.begin(), link->buffer.begin() + static_cast<std::ptrdiff_t>(n), 0);
        if (!link->closed && !link->closing) Read(id, link);
      });
}

void FixShard::Write(venue::ConnId id, const std::string& bytes) {
  auto it = links_.find(id);
  if (it == links_.end() || it->second->closed) return;
  const LinkPtr& link = it->second;
  if (link->closing) return;
  link->ready += bytes;
  if (link->ready.size() + link->writing.size() > options_.max_output) {
    link->closing = true;
    return asio::post(io_, [this, id] { End(id, "reader too slow"); });
  }
  // The write starts once the session layer's call is over, so that all it sent (a batch of
  // reports, say) goes out in one system call.
  if (link->write_active || std::exchange(link->write_posted, true)) return;
  asio::post(io_, [this, id, link] {
    link->write_posted = false;
    StartWrite(id, link);
  });
}

void FixShard::StartWrite(venue::ConnId id, const LinkPtr& link) {
  if (link->write_active || link->closed) return;
  if (link->ready.empty()) {
    // Posted: this may run inside one of the session layer's calls.
    if (link->closing) asio::post(io_, [this, id] { End(id, "closed by the gateway"); });
    return;
  }
  link->writing.swap(link->ready);
  link->ready.clear();
  link->write_active = true;
  asio::async_write(link->socket, asio::buffer(link->writing),
                    [this, id, link](asio::error_code ec, std::size_t) {
                      link->write_active = false;
                      link->writing.clear();
                      if (link->closed) return;
                      if (ec) return End(id, ec.message());
                      gateway_->Unwritten(id, link->ready.size());
                      StartWrite(id, link);
                    });
}

void FixShard::CloseWhenWritten(venue::ConnId id) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  it->second->closing = true;
  StartWrite(id, it->second);
}

// The session layer is told first, then the venue; the socket goes last.
void FixShard::End(venue::ConnId id, const std::string& why) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  LinkPtr link = it->second;
  links_.erase(it);
  link->closed = true;
  slots_.Ended(id);
  Log("fix connection " + std::to_string(id - kFirstFixConn + 1) + " closed: " + why);
  gateway_->Closed(id);
  ToVenue([this, id](venue::Venue&) { venue_side_.ProgramClosed(id); });
  asio::error_code ignored;
  link->socket.shutdown(tcp::socket::shutdown_both, ignored);
  link->socket.close(ignored);
}

void FixShard::ArmTimer() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](asio::error_code ec) {
    if (ec) return;
    gateway_->Tick();
    ArmTimer();
  });
}

class FixFront::Impl final : public SlotEvents {
 public:
  Impl(FixOptions options, VenueSide& venue_side);
  ~Impl();
  std::uint16_t port() const { return port_; }
  void Deliver(std::vector<venue::OrderReport> reports);
  void AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal);
  void EndSession(venue::ConnId conn, const std::string& text);
  void Publish(std::vector<venue::DepthPicture> pictures);
  void LoggedOn(venue::ConnId id, const std::string& address) override;
  void Ended(venue::ConnId id) override;

 private:
  FixShard* OwnerOf(venue::ConnId conn) {
    std::lock_guard<std::mutex> lock(owners_mutex_);
    auto it = owners_.find(conn);
    return it == owners_.end() ? nullptr : it->second;
  }
  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }
  FixShard& ShardOf(const std::string& trader_id) {
    return *shards_[std::hash<std::string>{}(trader_id) % shards_.size()];
  }
  void Accept();
  bool Admit(tcp::socket& socket, const std::string& address, std::int64_t& since_ms);
  void Evict(venue::ConnId id);
  void ReadFirst(venue::ConnId id, const LinkPtr& link);
  void MoveToShard(venue::ConnId id, const LinkPtr& link, const std::string& sender);
  void Drop(venue::ConnId id, const std::string& why);
  void ArmTimer();

  FixOptions options_;
  VenueSide& venue_side_;
  // On this thread: the connections' slots, arriving and moved, and which moved ones have
  // logged on (as far as their shards have told).
  Slots slots_{{options_.max_connections, options_.max_connections_per_address,
                options_.logon_grace_ms, options_.graced_per_address}};
  std::set<venue::ConnId> logged_on_;
  LogThrottle refusal_log_, accept_log_;
  std::vector<std::unique_ptr<FixShard>> shards_;
  std::mutex owners_mutex_;
  std::map<venue::ConnId, FixShard*> owners_;  // the shard each moved connection went to
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer timer_{io_}, retry_{io_};
  std::uint16_t port_ = 0;
  std::map<venue::ConnId, LinkPtr> arriving_;
  venue::ConnId next_ = kFirstFixConn;
  std::thread thread_;
};

FixFront::Impl::Impl(FixOptions options, VenueSide& venue_side)
    : options_(std::move(options)), venue_side_(venue_side) {
  fix::StoreSettings store;
  store.window = options_.store_window;
  store.reserve_bytes = options_.store_reserve;
  fix::OpenStoreFolder(options_.store_folder, store,
                       [this](const std::string& line) { Log(line); });
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(options_.bind, ec), options_.port);
  if (ec) throw std::runtime_error("bad bind address " + options_.bind);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on the FIX port " + std::to_string(options_.port) +
                             ": " + ec.message());
  }
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
  for (std::size_t i = 0; i < std::max<std::size_t>(1, options_.threads); ++i) {
    shards_.push_back(std::make_unique<FixShard>(options_, venue_side_, *this));
  }
  Accept();
  ArmTimer();
  thread_ = std::thread([this] { io_.run(); });
}

FixFront::Impl::~Impl() {
  io_.stop();
  thread_.join();
  shards_.clear();
}

void FixFront::Impl::Deliver(std::vector<venue::OrderReport> reports) {
  std::map<FixShard*, std::vector<venue::OrderReport>> parts;
  for (venue::OrderReport& r : reports) {
    FixShard& shard = ShardOf(r.trader_id);
    parts[&shard].push_back(std::move(r));
  }
  for (auto& [shard, part] : parts) {
    asio::post(shard->io(), [shard = shard, part = std::move(part)] { shard->Deliver(part); });
  }
}

void FixFront::Impl::AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal) {
  FixShard* shard = OwnerOf(conn);
  if (!shard) return;
  asio::post(shard->io(),
             [shard, conn, number, refusal] { shard->AnswerLogOn(conn, number, refusal); });
}

void FixFront::Impl::EndSession(venue::ConnId conn, const std::string& text) {
  FixShard* shard = OwnerOf(conn);
  if (!shard) return;
  asio::post(shard->io(), [shard, conn, text] { shard->EndSession(conn, text); });
}

void FixFront::Impl::Publish(std::vector<venue::DepthPicture> pictures) {
  const auto shared = std::make_shared<const std::vector<venue::DepthPicture>>(std::move(pictures));
  for (auto& shard : shards_) {
    asio::post(shard->io(), [s = shard.get(), shared] { s->Publish(*shared); });
  }
}

// A shard's news is posted here, after what it posted before: a connection's log-on always
// comes before its end.
void FixFront::Impl::LoggedOn(venue::ConnId id, const std::string& address) {
  asio::post(io_, [this, id, address] {
    // A connection whose slot was given away as it logged on is counted again.
    if (!slots_.contains(id)) slots_.Added(id, address, SteadyMs());
    logged_on_.insert(id);
  });
}

void FixFront::Impl::Ended(venue::ConnId id) {
  {
    std::lock_guard<std::mutex> lock(owners_mutex_);
    owners_.erase(id);
  }
  asio::post(io_, [this, id] {
    slots_.Removed(id);
    logged_on_.erase(id);
  });
}

// A new connection takes a free slot, or the slot of the oldest connection that has not logged
// on within its grace (from its own address when that address is at its cap); else it is
// refused, and the refusals are logged at most once a second.
bool FixFront::Impl::Admit(tcp::socket& socket, const std::string& address,
                           std::int64_t& since_ms) {
  const Slots::Decision d =
      slots_.Admit(address, SteadyMs(), [this](Slots::Id id) { return logged_on_.count(id) > 0; });
  since_ms = d.since_ms;
  if (d.evict) Evict(*d.evict);
  if (d.admit) return true;
  if (auto more = refusal_log_.Pass(SteadyMs())) {
    Log("refused FIX connection from " + address + ": no free slot" + *more);
  }
  asio::error_code ignored;
  socket.close(ignored);
  return false;
}

// The slot is free at once; the connection closes here, or on its shard unless it has logged on
// there meanwhile, in which case the shard says so and it is counted again.
void FixFront::Impl::Evict(venue::ConnId id) {
  slots_.Removed(id);
  if (arriving_.count(id)) return Drop(id, kSlotWanted);
  if (FixShard* shard = OwnerOf(id)) asio::post(shard->io(), [shard, id] { shard->Evict(id); });
}

// An accept that failed (out of descriptors, most often) is tried again after a wait, so that
// the thread does not spin on it; the failures are logged at most once a second.
void FixFront::Impl::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (auto more = accept_log_.Pass(SteadyMs())) {
        Log("FIX accept failed: " + ec.message() + more.value());
      }
      retry_.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
      return retry_.async_wait([this](asio::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
    }
    asio::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    const std::string address = ignored ? std::string("?") : remote.address().to_string();
    std::int64_t since_ms = 0;
    if (Admit(socket, address, since_ms)) {
      socket.set_option(tcp::no_delay(true), ignored);
      const venue::ConnId id = next_++;
      slots_.Added(id, address, since_ms);
      auto link = std::make_shared<Link>(std::move(socket));
      link->address = address;
      arriving_.emplace(id, link);
      Log("fix connection " + std::to_string(id - kFirstFixConn + 1) + " from " + address);
      ReadFirst(id, link);
    }
    Accept();
  });
}

// Reads until the first message names its sender, which decides the connection's shard.
// Whether those bytes are a Logon at all is the session layer's to judge.
void FixFront::Impl::ReadFirst(venue::ConnId id, const LinkPtr& link) {
  link->socket.async_read_some(
      asio::buffer(link->buffer), [this, id, link](asio::error_code ec, std::size_t n) {
        if (link->closed) return;
        if (ec) return Drop(id, ec == asio::error::eof ? "closed by peer" : ec.message());
        link->first.append(link->buffer.data(), n);
        std::fill(link->buffer.begin(), link->buffer.begin() + static_cast<std::ptrdiff_t>(n), 0);
        if (fix::FrameOf(link->first, kMaxFirstBytes) == fix::Frame::kNotFix) {
          return Drop(id, "not a FIX 4.4 message");
        }
        const std::string sender = SenderOf(link->first);
        if (!sender.empty()) return MoveToShard(id, link, sender);
        if (link->first.size() > kMaxFirstBytes) return Drop(id, "no SenderCompID");
        ReadFirst(id, link);
      });
}

// The socket's descriptor is taken from this thread's context and given to the shard's.
void FixFront::Impl::MoveToShard(venue::ConnId id, const LinkPtr& link, const std::string& sender) {
  FixShard& shard = ShardOf(sender);
  asio::error_code ec;
  const auto fd = link->socket.release(ec);
  if (ec) return Drop(id, "could not hand over: " + ec.message());
  arriving_.erase(id);
  {
    std::lock_guard<std::mutex> lock(owners_mutex_);
    owners_[id] = &shard;
  }
  asio::post(shard.io(), [&shard, id, link, fd] {
    auto moved = std::make_shared<Link>(tcp::socket(shard.io(), tcp::v4(), fd));
    moved->first = std::move(link->first);
    moved->address = link->address;
    shard.Adopt(id, moved);
  });
}

void FixFront::Impl::Drop(venue::ConnId id, const std::string& why) {
  auto it = arriving_.find(id);
  if (it == arriving_.end()) return;
  LinkPtr link = it->second;
  arriving_.erase(it);
  link->closed = true;
  slots_.Removed(id);
  Log("fix connection " + std::to_string(id - kFirstFixConn + 1) + " closed: " + why);
  asio::error_code ignored;  // the venue hears of a connection only once it reaches its shard
  link->socket.close(ignored);
}

void FixFront::Impl::ArmTimer() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](asio::error_code ec) {
    if (ec) return;
    const std::int64_t now = SteadyMs();
    std::vector<venue::ConnId> late;
    for (const auto& [id, link] : arriving_) {
      if (now - link->opened_ms > options_.logon_timeout_ms) late.push_back(id);
    }
    for (venue::ConnId id : late) Drop(id, "no Logon in time");
    ArmTimer();
  });
}

FixFront::FixFront(FixOptions options, VenueSide& venue_side)
    : impl_(std::make_unique<Impl>(std::move(options), venue_side)) {}
FixFront::~FixFront() = default;
std::uint16_t FixFront::port() const {
  return impl_->port();
}
void FixFront::Deliver(std::vector<venue::OrderReport> reports) {
  impl_->Deliver(std::move(reports));
}
void FixFront::AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal) {
  impl_->AnswerLogOn(conn, number, refusal);
}
void FixFront::EndSession(venue::ConnId conn, const std::string& text) {
  impl_->EndSession(conn, text);
}
void FixFront::Publish(std::vector<venue::DepthPicture> pictures) {
  impl_->Publish(std::move(pictures));
}

}  // namespace zve::net
