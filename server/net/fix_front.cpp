// The FIX side's Asio work: accepting, reading into the session layer, writing what it sends,
// closing, and its one-second timer, all on one thread. Requests go to the venue's thread
// through VenueSide; reports come back from there once committed.
#include "server/net/fix_front.h"

#include <array>
#include <asio.hpp>
#include <filesystem>
#include <map>
#include <thread>

#include "server/fix/gateway.h"

namespace zve::net {

using asio::ip::tcp;

namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

class FixFront::Impl {
 public:
  Impl(FixOptions options, VenueSide& venue_side);
  ~Impl();
  std::uint16_t port() const { return port_; }
  void Deliver(std::vector<venue::OrderReport> reports) {
    asio::post(io_, [this, reports = std::move(reports)] { gateway_->Deliver(reports); });
  }
  void AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal) {
    asio::post(io_,
               [this, conn, number, refusal] { gateway_->LogOnAnswered(conn, number, refusal); });
  }
  void Publish(std::vector<venue::DepthPicture> pictures) {
    asio::post(io_, [this, pictures = std::move(pictures)] { gateway_->Publish(pictures); });
  }

 private:
  struct Link {
    explicit Link(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::array<char, kReadChunk> buffer{};
    std::string ready, writing;
    bool write_active = false, closing = false, closed = false;
  };
  using LinkPtr = std::shared_ptr<Link>;

  void Log(const std::string& line) {
    if (options_.log) options_.log(line);
  }
  fix::Exchange ExchangeCalls();
  void Accept();
  void Read(venue::ConnId id, const LinkPtr& link);
  void Write(venue::ConnId id, const std::string& bytes);
  void StartWrite(venue::ConnId id, const LinkPtr& link);
  void CloseWhenWritten(venue::ConnId id);
  void End(venue::ConnId id, const std::string& why);
  void ArmTimer();

  FixOptions options_;
  VenueSide& venue_side_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer timer_{io_};
  std::uint16_t port_ = 0;
  std::map<venue::ConnId, LinkPtr> links_;
  venue::ConnId next_ = kFirstFixConn;
  std::unique_ptr<fix::Gateway> gateway_;
  std::thread thread_;
};

FixFront::Impl::Impl(FixOptions options, VenueSide& venue_side)
    : options_(std::move(options)), venue_side_(venue_side) {
  std::error_code fs_error;
  std::filesystem::create_directories(options_.store_folder, fs_error);
  if (fs_error) {
    throw std::runtime_error("cannot make the FIX store folder " + options_.store_folder + ": " +
                             fs_error.message());
  }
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
  fix::GatewayConfig config;
  config.store_folder = options_.store_folder;
  config.logon_timeout_ms = options_.logon_timeout_ms;
  gateway_ = std::make_unique<fix::Gateway>(config, ExchangeCalls());
  Accept();
  ArmTimer();
  thread_ = std::thread([this] { io_.run(); });
}

FixFront::Impl::~Impl() {
  io_.stop();
  thread_.join();
  gateway_.reset();
}

// The session layer's calls: socket work stays on this thread, the venue's on its own.
fix::Exchange FixFront::Impl::ExchangeCalls() {
  fix::Exchange e;
  e.write = [this](fix::LinkId id, const std::string& bytes) { Write(id, bytes); };
  e.close = [this](fix::LinkId id) { CloseWhenWritten(id); };
  e.log_on = [this](fix::LinkId id, const std::string& trader, std::string& password) {
    venue_side_.RunOnVenue(
        [id, trader, password](venue::Venue& v) mutable { v.LogOnProgram(id, trader, password); });
    std::fill(password.begin(), password.end(), '\0');
  };
  e.order = [this](fix::LinkId id, const venue::ClientOrder& order, const std::string& refusal) {
    venue_side_.RunOnVenue(
        [id, order, refusal](venue::Venue& v) { v.PlaceClientOrder(id, order, refusal); });
  };
  e.cancel = [this](fix::LinkId id, const std::string& client_id, const std::string& orig,
                    bool replace) {
    venue_side_.RunOnVenue([id, client_id, orig, replace](venue::Venue& v) {
      v.CancelClientOrder(id, client_id, orig, replace);
    });
  };
  e.status = [this](fix::LinkId id, const std::string& client_id) {
    venue_side_.RunOnVenue(
        [id, client_id](venue::Venue& v) { v.ClientOrderStatus(id, client_id); });
  };
  e.log = [this](const std::string& line) { Log(line); };
  return e;
}

void FixFront::Impl::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      asio::error_code ignored;
      const auto remote = socket.remote_endpoint(ignored);
      const std::string address = ignored ? std::string("?") : remote.address().to_string();
      if (links_.size() >= options_.max_connections) {
        Log("refused FIX connection from " + address + ": no free slot");
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ignored);
        const venue::ConnId id = next_++;
        auto link = std::make_shared<Link>(std::move(socket));
        links_.emplace(id, link);
        Log("fix connection " + std::to_string(id - kFirstFixConn + 1) + " from " + address);
        gateway_->Opened(id, address);
        venue_side_.RunOnVenue(
            [this, id, address](venue::Venue&) { venue_side_.ProgramConnected(id, address); });
        Read(id, link);
      }
    }
    Accept();
  });
}

void FixFront::Impl::Read(venue::ConnId id, const LinkPtr& link) {
  link->socket.async_read_some(
      asio::buffer(link->buffer), [this, id, link](asio::error_code ec, std::size_t n) {
        if (link->closed) return;
        if (ec) return End(id, ec == asio::error::eof ? "closed by peer" : ec.message());
        gateway_->Received(id, link->buffer.data(), n);
        std::fill(link->buffer.begin(), link->buffer.begin() + static_cast<std::ptrdiff_t>(n), 0);
        if (!link->closed && !link->closing) Read(id, link);
      });
}

void FixFront::Impl::Write(venue::ConnId id, const std::string& bytes) {
  auto it = links_.find(id);
  if (it == links_.end() || it->second->closed) return;
  const LinkPtr& link = it->second;
  if (link->closing) return;
  link->ready += bytes;
  if (link->ready.size() + link->writing.size() > options_.max_output) {
    link->closing = true;
    return asio::post(io_, [this, id] { End(id, "reader too slow"); });
  }
  StartWrite(id, link);
}

void FixFront::Impl::StartWrite(venue::ConnId id, const LinkPtr& link) {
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

void FixFront::Impl::CloseWhenWritten(venue::ConnId id) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  it->second->closing = true;
  StartWrite(id, it->second);
}

// The gateway's session is told first, then the venue; the socket goes last.
void FixFront::Impl::End(venue::ConnId id, const std::string& why) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  LinkPtr link = it->second;
  links_.erase(it);
  link->closed = true;
  Log("fix connection " + std::to_string(id - kFirstFixConn + 1) + " closed: " + why);
  gateway_->Closed(id);
  venue_side_.RunOnVenue([this, id](venue::Venue&) { venue_side_.ProgramClosed(id); });
  asio::error_code ignored;
  link->socket.shutdown(tcp::socket::shutdown_both, ignored);
  link->socket.close(ignored);
}

void FixFront::Impl::ArmTimer() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](asio::error_code ec) {
    if (ec) return;
    gateway_->Tick();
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
void FixFront::Publish(std::vector<venue::DepthPicture> pictures) {
  impl_->Publish(std::move(pictures));
}

}  // namespace zve::net
