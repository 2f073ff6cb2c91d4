// The FIX side's Asio work. A front thread accepts connections and reads each one's first bytes
// until its SenderCompID shows; the connection then moves to the shard that owns that trader's
// session, where the session layer reads, writes and times it. Sessions are spread over the
// shards because QuickFIX stores every message it sends before sending it, which one thread
// could do for only about 12,000 orders a second. Requests go to the venue's thread through
// VenueSide; reports come back from there once committed, each to its trader's shard.
#include "server/net/fix_front.h"
#include "server/engine/thread_name.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "server/engine/guarded.h"
#include "server/fix/gateway.h"
#include "server/net/byte_stream.h"
#include "server/net/log_throttle.h"
#include "server/net/mailbox.h"
#include "server/net/slots.h"

namespace zve::net {

using asio::ip::tcp;
using venue::ConnId;

namespace {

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

// A FIX connection's network half: on the front until its first message names the sender, then
// on that trader's shard, each touching it only on its own thread.
struct FixLink {
  explicit FixLink(tcp::socket s) : stream(std::move(s)) {}
  ByteStream stream;
  std::string first;  // bytes read before the move to a shard
  std::string address;
  std::int64_t opened_ms = SteadyMs();
  PostOnce write_soon;  // a write is posted to start once the session layer's call is over
  bool closing = false, closed = false;
};
using FixLinkPtr = std::shared_ptr<FixLink>;

const char* const kSlotWanted = "no log-on, and its slot was wanted";

}  // namespace

// What a shard tells the front thread, which keeps the slots: a connection logged on (so it
// keeps its slot), and a connection ended. Called on the shard's thread.
class SlotEvents {
 public:
  virtual ~SlotEvents() = default;
  virtual void LoggedOn(ConnId conn, const std::string& address) = 0;
  virtual void Ended(ConnId conn) = 0;
};

// One thread with its session layer and the connections of the traders it owns. Its calls from
// other threads arrive as posts to io(), whose handlers assert the shard's role first.
class FixShard {
 public:
  FixShard(std::size_t index, const FixOptions& options, VenueSide& venue_side, SlotEvents& slots)
      : options_(options), venue_side_(venue_side), slots_(slots) {
    fix::GatewayConfig config;
    config.store_folder = options_.store_folder;
    config.logon_timeout_ms = options_.logon_timeout_ms;
    config.store.window = options_.store_window;
    config.store.reserve_bytes = options_.store_reserve;
    config.requests_per_second = options_.requests_per_second;
    gateway_ = std::make_unique<fix::Gateway>(config, ExchangeCalls());
    ArmTimer();
    thread_ = std::thread([this, index] {
      NameThisThread("zve-fix-" + std::to_string(index));
      role_.Bind();
      io_.run();
    });
  }
  ~FixShard() {
    io_.stop();
    thread_.join();
    links_.clear();
    gateway_.reset();
  }
  asio::io_context& io() { return io_; }

  // On this shard's thread: a connection and what was read of it so far.
  void Adopt(ConnId conn, FixLinkPtr link);
  // From the venue's thread: a batch's committed reports for this shard's traders, moved out of
  // reports. They join those not yet taken; only the first into an empty outbox wakes the shard.
  void Deliver(std::vector<venue::OrderReport>& reports) {
    outbox_.Put([&reports](Reports& filling) {
      if (filling.empty()) return filling.swap(reports);
      filling.insert(filling.end(), std::make_move_iterator(reports.begin()),
                     std::make_move_iterator(reports.end()));
    });
    reports.clear();
  }
  void AnswerLogOn(ConnId conn, int number, const std::string& refusal);
  // The front gave this connection's slot to a newer one; one that has logged on since keeps it.
  void Evict(ConnId conn);
  void EndProgram(ConnId conn, const std::string& text) {
    role_.AssertHere();
    gateway_->LogOff(conn, text);
  }
  void Publish(const std::vector<venue::DepthPicture>& pictures) {
    role_.AssertHere();
    gateway_->Publish(pictures);
  }
  void News(const std::string& line, bool always) {
    role_.AssertHere();
    gateway_->News(line, always);
  }

 private:
  // A request of this shard's sessions for the venue. The per-message ones (orders, cancels,
  // status requests) are plain data, so that a message costs the inbox no heap block of its own
  // made on this thread and freed on the venue's; the rare ones (a connection's start and end, a
  // log-on, whose password the task's own copy keeps where no move of the inbox leaves it) are
  // tasks.
  struct Request {
    enum class Kind : std::uint8_t { kTask, kOrder, kCancel, kStatus };
    Kind kind = Kind::kTask;
    ConnId conn = 0;
    venue::ClientOrder order;
    std::string client_id, orig_or_refusal;  // a cancel's OrigClOrdID; an order's refusal
    bool replace = false;
    std::function<void(venue::Venue&)> task;
  };
  using Requests = std::vector<Request>;
  using Reports = std::vector<venue::OrderReport>;

  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }
  fix::Exchange ExchangeCalls();
  void ToVenue(std::function<void(venue::Venue&)> task);
  void ToVenue(Request request);
  void TakeInbox(venue::Venue& venue);
  void TakeOutbox() ZV_REQUIRES(role_);
  void Read(ConnId conn, const FixLinkPtr& link) ZV_REQUIRES(role_);
  void Write(ConnId conn, const std::string& bytes) ZV_REQUIRES(role_);
  void StartWrite(ConnId conn, const FixLinkPtr& link) ZV_REQUIRES(role_);
  void CloseWhenWritten(ConnId conn) ZV_REQUIRES(role_);
  void End(ConnId conn, const std::string& why) ZV_REQUIRES(role_);
  void ArmTimer();

  const FixOptions& options_;
  VenueSide& venue_side_;
  SlotEvents& slots_;
  ThreadRole role_;  // bound as the thread starts
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::steady_timer timer_{io_};
  std::map<ConnId, FixLinkPtr> links_ ZV_GUARDED_BY(role_);
  // Requests for the venue: one wake-up of the venue per batch, not per order. The venue takes
  // them into taking_, which it alone touches and which keeps its room.
  Requests taking_;
  Mailbox<Requests> inbox_{
      [this] { venue_side_.RunOnVenue([this](venue::Venue& venue) { TakeInbox(venue); }); }};
  // Committed reports from the venue: one wake-up of this shard per batch it has not yet taken.
  Mailbox<Reports> outbox_{[this] {
    asio::post(io_, [this] {
      role_.AssertHere();
      TakeOutbox();
    });
  }};
  Reports delivering_ ZV_GUARDED_BY(role_);
  std::unique_ptr<fix::Gateway> gateway_ ZV_PT_GUARDED_BY(role_);
  std::thread thread_;
};

void FixShard::TakeOutbox() {
  outbox_.TakeInto(delivering_);
  gateway_->Deliver(delivering_);
  delivering_.clear();
}

void FixShard::ToVenue(std::function<void(venue::Venue&)> task) {
  Request request;
  request.task = std::move(task);
  ToVenue(std::move(request));
}

void FixShard::ToVenue(Request request) {
  inbox_.Put([&request](Requests& requests) { requests.push_back(std::move(request)); });
}

// On the venue thread.
void FixShard::TakeInbox(venue::Venue& venue) {
  inbox_.TakeInto(taking_);
  for (Request& r : taking_) {
    switch (r.kind) {
      case Request::Kind::kTask:
        r.task(venue);
        break;
      case Request::Kind::kOrder:
        venue.PlaceClientOrder(r.conn, r.order, r.orig_or_refusal);
        break;
      case Request::Kind::kCancel:
        venue.CancelClientOrder(r.conn, r.client_id, r.orig_or_refusal, r.replace);
        break;
      case Request::Kind::kStatus:
        venue.ClientOrderStatus(r.conn, r.client_id);
        break;
    }
  }
  taking_.clear();
}

// The session layer's calls: socket work stays on this thread, the venue's on its own.
fix::Exchange FixShard::ExchangeCalls() {
  fix::Exchange e;
  e.write = [this](ConnId conn, const std::string& bytes) {
    role_.AssertHere();
    Write(conn, bytes);
  };
  e.close = [this](ConnId conn) {
    role_.AssertHere();
    CloseWhenWritten(conn);
  };
  e.log_on = [this](ConnId conn, const std::string& trader, std::string& password) {
    ToVenue([conn, trader, password](venue::Venue& v) mutable {
      v.LogOnProgram(conn, trader, password);
    });
    std::fill(password.begin(), password.end(), '\0');
  };
  e.order = [this](ConnId conn, const venue::ClientOrder& order, const std::string& refusal) {
    Request r;
    r.kind = Request::Kind::kOrder;
    r.conn = conn;
    r.order = order;
    r.orig_or_refusal = refusal;
    ToVenue(std::move(r));
  };
  e.cancel = [this](ConnId conn, const std::string& client_id, const std::string& orig,
                    bool replace) {
    Request r;
    r.kind = Request::Kind::kCancel;
    r.conn = conn;
    r.client_id = client_id;
    r.orig_or_refusal = orig;
    r.replace = replace;
    ToVenue(std::move(r));
  };
  e.status = [this](ConnId conn, const std::string& client_id) {
    Request r;
    r.kind = Request::Kind::kStatus;
    r.conn = conn;
    r.client_id = client_id;
    ToVenue(std::move(r));
  };
  e.log = [this](const std::string& line) { Log(line); };
  return e;
}

// The venue hears of the connection through this shard's inbox, ahead of its Logon: a post of
// the front's own could come after a Logon that joined an inbox posted earlier.
void FixShard::Adopt(ConnId conn, FixLinkPtr link) {
  role_.AssertHere();
  links_.emplace(conn, link);
  ToVenue([this, conn, address = link->address](venue::Venue&) {
    venue_side_.ProgramConnected(conn, address);
  });
  gateway_->Opened(conn, link->address);
  gateway_->Received(conn, link->first.data(), link->first.size());
  std::fill(link->first.begin(), link->first.end(), '\0');
  link->first.clear();
  if (links_.count(conn) && !link->closing) Read(conn, link);
}

void FixShard::AnswerLogOn(ConnId conn, int number, const std::string& refusal) {
  role_.AssertHere();
  gateway_->LogOnAnswered(conn, number, refusal);
  auto it = links_.find(conn);
  if (it != links_.end() && gateway_->LoggedOn(conn)) slots_.LoggedOn(conn, it->second->address);
}

void FixShard::Evict(ConnId conn) {
  role_.AssertHere();
  auto it = links_.find(conn);
  if (it == links_.end()) return;
  if (gateway_->LoggedOn(conn)) return slots_.LoggedOn(conn, it->second->address);
  End(conn, kSlotWanted);
}

void FixShard::Read(ConnId conn, const FixLinkPtr& link) {
  link->stream.ReadLoop([this, conn, link](const asio::error_code& ec, std::size_t n) {
    role_.AssertHere();
    if (link->closed) return false;
    if (ec) {
      End(conn, ec == asio::error::eof ? "closed by peer" : ec.message());
      return false;
    }
    gateway_->Received(conn, link->stream.data(), n);
    link->stream.WipeRead(n);
    return !link->closed && !link->closing;
  });
}

void FixShard::Write(ConnId conn, const std::string& bytes) {
  auto it = links_.find(conn);
  if (it == links_.end() || it->second->closed) return;
  const FixLinkPtr& link = it->second;
  if (link->closing) return;
  link->stream.Queue(bytes);
  if (link->stream.unwritten() > options_.max_output) {
    link->closing = true;
    return asio::post(io_, [this, conn] {
      role_.AssertHere();
      End(conn, "reader too slow");
    });
  }
  // The write starts once the session layer's call is over, so that all it sent (a batch of
  // reports, say) goes out in one system call.
  if (link->stream.write_active() || !link->write_soon.Want()) return;
  asio::post(io_, [this, conn, link] {
    role_.AssertHere();
    link->write_soon.Done();
    StartWrite(conn, link);
  });
}

void FixShard::StartWrite(ConnId conn, const FixLinkPtr& link) {
  if (link->stream.write_active() || link->closed) return;
  if (link->stream.queued() == 0) {
    // Posted: this may run inside one of the session layer's calls.
    if (link->closing) {
      asio::post(io_, [this, conn] {
        role_.AssertHere();
        End(conn, "closed by the gateway");
      });
    }
    return;
  }
  link->stream.Write([this, conn, link](const asio::error_code& ec, std::size_t) {
    role_.AssertHere();
    if (link->closed) return;
    if (ec) return End(conn, ec.message());
    gateway_->Unwritten(conn, link->stream.queued());
    StartWrite(conn, link);
  });
}

void FixShard::CloseWhenWritten(ConnId conn) {
  auto it = links_.find(conn);
  if (it == links_.end()) return;
  it->second->closing = true;
  StartWrite(conn, it->second);
}

// The session layer is told first, then the venue; the socket goes last.
void FixShard::End(ConnId conn, const std::string& why) {
  auto it = links_.find(conn);
  if (it == links_.end()) return;
  FixLinkPtr link = it->second;
  links_.erase(it);
  link->closed = true;
  slots_.Ended(conn);
  Log("fix connection " + std::to_string(conn - kFirstFixConn + 1) + " closed: " + why);
  gateway_->Closed(conn);
  ToVenue([this, conn](venue::Venue&) { venue_side_.ProgramClosed(conn); });
  link->stream.Close();
}

void FixShard::ArmTimer() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](asio::error_code ec) {
    role_.AssertHere();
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
  void AnswerLogOn(ConnId conn, int number, const std::string& refusal);
  void EndProgram(ConnId conn, const std::string& text);
  void Publish(std::vector<venue::DepthPicture> pictures);
  void News(const std::string& line, bool always);
  void LoggedOn(ConnId conn, const std::string& address) override;
  void Ended(ConnId conn) override;

 private:
  FixShard* OwnerOf(ConnId conn) ZV_EXCLUDES(owners_mutex_) {
    MutexLock lock(owners_mutex_);
    auto it = owners_.find(conn);
    return it == owners_.end() ? nullptr : it->second;
  }
  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }
  std::size_t ShardIndexOf(const std::string& trader_id) const {
    return std::hash<std::string>{}(trader_id) % shards_.size();
  }
  FixShard& ShardOf(const std::string& trader_id) { return *shards_[ShardIndexOf(trader_id)]; }
  void Accept() ZV_REQUIRES(role_);
  bool Admit(tcp::socket& socket, const std::string& address, std::int64_t& since_ms)
      ZV_REQUIRES(role_);
  void Evict(ConnId conn) ZV_REQUIRES(role_);
  void ReadFirst(ConnId conn, const FixLinkPtr& link) ZV_REQUIRES(role_);
  void MoveToShard(ConnId conn, const FixLinkPtr& link, const std::string& sender)
      ZV_REQUIRES(role_);
  void Drop(ConnId conn, const std::string& why) ZV_REQUIRES(role_);
  void ArmTimer() ZV_REQUIRES(role_);

  FixOptions options_;
  VenueSide& venue_side_;
  ThreadRole role_;  // the front's thread, bound as it starts
  // On this thread: the connections' slots, arriving and moved, and which moved ones have
  // logged on (as far as their shards have told).
  Slots slots_ ZV_GUARDED_BY(role_) = Slots({options_.max_connections,
                                             options_.max_connections_per_address,
                                             options_.logon_grace_ms, options_.graced_per_address});
  std::set<ConnId> logged_on_ ZV_GUARDED_BY(role_);
  LogThrottle refusal_log_ ZV_GUARDED_BY(role_);
  LogThrottle accept_log_ ZV_GUARDED_BY(role_);
  std::vector<std::unique_ptr<FixShard>> shards_;
  // The venue thread's: a batch's reports for each shard, gathered before one put into its
  // outbox, keeping their room from batch to batch.
  std::vector<std::vector<venue::OrderReport>> parts_;
  Mutex owners_mutex_;
  // The shard each moved connection went to.
  std::map<ConnId, FixShard*> owners_ ZV_GUARDED_BY(owners_mutex_);
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer timer_{io_}, retry_{io_};
  std::uint16_t port_ = 0;
  std::map<ConnId, FixLinkPtr> arriving_ ZV_GUARDED_BY(role_);
  ConnId next_ ZV_GUARDED_BY(role_) = kFirstFixConn;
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
    shards_.push_back(std::make_unique<FixShard>(i, options_, venue_side_, *this));
  }
  Accept();
  ArmTimer();
  thread_ = std::thread([this] {
    NameThisThread("zve-fix-front");
    role_.Bind();
    io_.run();
  });
}

FixFront::Impl::~Impl() {
  io_.stop();
  thread_.join();
  shards_.clear();
}

// On the venue's thread, which alone touches parts_.
void FixFront::Impl::Deliver(std::vector<venue::OrderReport> reports) {
  parts_.resize(shards_.size());
  for (venue::OrderReport& r : reports) parts_[ShardIndexOf(r.trader_id)].push_back(std::move(r));
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    if (!parts_[i].empty()) shards_[i]->Deliver(parts_[i]);
  }
}

void FixFront::Impl::AnswerLogOn(ConnId conn, int number, const std::string& refusal) {
  FixShard* shard = OwnerOf(conn);
  if (!shard) return;
  asio::post(shard->io(),
             [shard, conn, number, refusal] { shard->AnswerLogOn(conn, number, refusal); });
}

void FixFront::Impl::EndProgram(ConnId conn, const std::string& text) {
  FixShard* shard = OwnerOf(conn);
  if (!shard) return;
  asio::post(shard->io(), [shard, conn, text] { shard->EndProgram(conn, text); });
}

void FixFront::Impl::Publish(std::vector<venue::DepthPicture> pictures) {
  const auto shared = std::make_shared<const std::vector<venue::DepthPicture>>(std::move(pictures));
  for (auto& shard : shards_) {
    asio::post(shard->io(), [s = shard.get(), shared] { s->Publish(*shared); });
  }
}

void FixFront::Impl::News(const std::string& line, bool always) {
  const auto shared = std::make_shared<const std::string>(line);
  for (auto& shard : shards_) {
    asio::post(shard->io(), [s = shard.get(), shared, always] { s->News(*shared, always); });
  }
}

// A shard's news is posted here, after what it posted before: a connection's log-on always
// comes before its end.
void FixFront::Impl::LoggedOn(ConnId conn, const std::string& address) {
  asio::post(io_, [this, conn, address] {
    role_.AssertHere();
    // A connection whose slot was given away as it logged on is counted again.
    if (!slots_.contains(conn)) slots_.Added(conn, address, SteadyMs());
    logged_on_.insert(conn);
  });
}

void FixFront::Impl::Ended(ConnId conn) {
  {
    MutexLock lock(owners_mutex_);
    owners_.erase(conn);
  }
  asio::post(io_, [this, conn] {
    role_.AssertHere();
    slots_.Removed(conn);
    logged_on_.erase(conn);
  });
}

// A new connection takes a free slot, or the slot of the oldest connection that has not logged
// on within its grace (from its own address when that address is at its cap); else it is
// refused, and the refusals are logged at most once a second.
bool FixFront::Impl::Admit(tcp::socket& socket, const std::string& address,
                           std::int64_t& since_ms) {
  const Slots::Decision d = slots_.Admit(address, SteadyMs(), [this](ConnId conn) {
    role_.AssertHere();
    return logged_on_.count(conn) > 0;
  });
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
void FixFront::Impl::Evict(ConnId conn) {
  slots_.Removed(conn);
  if (arriving_.count(conn)) return Drop(conn, kSlotWanted);
  if (FixShard* shard = OwnerOf(conn))
    asio::post(shard->io(), [shard, conn] { shard->Evict(conn); });
}

// An accept that failed (out of descriptors, most often) is tried again after a wait, so that
// the thread does not spin on it; the failures are logged at most once a second.
void FixFront::Impl::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
    role_.AssertHere();
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (auto more = accept_log_.Pass(SteadyMs())) {
        Log("FIX accept failed: " + ec.message() + more.value());
      }
      retry_.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
      return retry_.async_wait([this](asio::error_code wait_ec) {
        role_.AssertHere();
        if (!wait_ec) Accept();
      });
    }
    asio::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    const std::string address = ignored ? std::string("?") : remote.address().to_string();
    std::int64_t since_ms = 0;
    if (Admit(socket, address, since_ms)) {
      socket.set_option(tcp::no_delay(true), ignored);
      const ConnId conn = next_++;
      slots_.Added(conn, address, since_ms);
      auto link = std::make_shared<FixLink>(std::move(socket));
      link->address = address;
      arriving_.emplace(conn, link);
      Log("fix connection " + std::to_string(conn - kFirstFixConn + 1) + " from " + address);
      ReadFirst(conn, link);
    }
    Accept();
  });
}

// Reads until the first message names its sender, which decides the connection's shard.
// Whether those bytes are a Logon at all is the session layer's to judge.
void FixFront::Impl::ReadFirst(ConnId conn, const FixLinkPtr& link) {
  link->stream.ReadLoop([this, conn, link](const asio::error_code& ec, std::size_t n) {
    role_.AssertHere();
    if (link->closed) return false;
    if (ec) {
      Drop(conn, ec == asio::error::eof ? "closed by peer" : ec.message());
      return false;
    }
    link->first.append(link->stream.data(), n);
    link->stream.WipeRead(n);
    if (fix::FirstFrameOf(link->first, kMaxFirstBytes) == fix::Frame::kNotFix) {
      Drop(conn, "not a FIX Logon");
      return false;
    }
    const std::string sender = SenderOf(link->first);
    if (!sender.empty()) {
      MoveToShard(conn, link, sender);
      return false;
    }
    if (link->first.size() > kMaxFirstBytes) {
      Drop(conn, "no SenderCompID");
      return false;
    }
    return true;
  });
}

// The socket's descriptor is taken from this thread's context and given to the shard's.
void FixFront::Impl::MoveToShard(ConnId conn, const FixLinkPtr& link, const std::string& sender) {
  FixShard& shard = ShardOf(sender);
  asio::error_code ec;
  const auto fd = link->stream.socket().release(ec);
  if (ec) return Drop(conn, "could not hand over: " + ec.message());
  arriving_.erase(conn);
  {
    MutexLock lock(owners_mutex_);
    owners_[conn] = &shard;
  }
  asio::post(shard.io(), [&shard, conn, link, fd] {
    auto moved = std::make_shared<FixLink>(tcp::socket(shard.io(), tcp::v4(), fd));
    moved->first = std::move(link->first);
    moved->address = link->address;
    shard.Adopt(conn, moved);
  });
}

void FixFront::Impl::Drop(ConnId conn, const std::string& why) {
  auto it = arriving_.find(conn);
  if (it == arriving_.end()) return;
  FixLinkPtr link = it->second;
  arriving_.erase(it);
  link->closed = true;
  slots_.Removed(conn);
  Log("fix connection " + std::to_string(conn - kFirstFixConn + 1) + " closed: " + why);
  asio::error_code ignored;  // the venue hears of a connection only once it reaches its shard
  link->stream.socket().close(ignored);
}

void FixFront::Impl::ArmTimer() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](asio::error_code ec) {
    role_.AssertHere();
    if (ec) return;
    const std::int64_t now = SteadyMs();
    std::vector<ConnId> late;
    for (const auto& [conn, link] : arriving_) {
      if (now - link->opened_ms > options_.logon_timeout_ms) late.push_back(conn);
    }
    for (ConnId conn : late) Drop(conn, "no Logon in time");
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
void FixFront::AnswerLogOn(ConnId conn, int number, const std::string& refusal) {
  impl_->AnswerLogOn(conn, number, refusal);
}
void FixFront::EndProgram(ConnId conn, const std::string& text) {
  impl_->EndProgram(conn, text);
}
void FixFront::Publish(std::vector<venue::DepthPicture> pictures) {
  impl_->Publish(std::move(pictures));
}
void FixFront::News(const std::string& line, bool always) {
  impl_->News(line, always);
}

}  // namespace zve::net
