// The control socket's server on the venue's io_context and its blocking client. The access
// check is the socket file's mode (0600, in a folder others cannot write to) and the peer's user
// id, which must be the server's own; no password crosses it.
#include "server/ops/control.h"

#include "server/accounts/files.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zve::ops {

using asio::local::stream_protocol;

namespace {

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

}  // namespace

std::string ControlPath(const std::string& db_path) {
  return db_path + "-control";
}

// One request: a line read within the time and size bounds, then the handler's answer and the
// end of the connection.
class ControlServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::io_context& io, stream_protocol::socket socket)
      : socket_(std::move(socket)), timer_(io) {}

  void Start(const Handler& handler) {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::milliseconds(kRequestTimeoutMs));
    timer_.async_wait([self](asio::error_code ec) {
      if (!ec) self->socket_.close();
    });
    asio::async_read_until(socket_, asio::dynamic_buffer(in_, kMaxRequestBytes), '\n',
                           [self, handler](asio::error_code ec, std::size_t n) {
                             if (ec) return self->End();
                             self->timer_.cancel();
                             handler(self->in_.substr(0, n - 1), [self](std::string answer) {
                               self->Answer(std::move(answer));
                             });
                           });
  }

 private:
  void Answer(std::string answer) {
    out_ = std::move(answer) + "\n";
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_),
                      [self](asio::error_code, std::size_t) { self->End(); });
  }
  void End() {
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  stream_protocol::socket socket_;
  asio::steady_timer timer_;
  std::string in_, out_;
};

ControlServer::ControlServer(asio::io_context& io, std::string path, Handler handler)
    : io_(io), path_(std::move(path)), handler_(std::move(handler)), acceptor_(io) {
  // Others could swap the socket for one of their own in a folder they may write to.
  accounts::CheckPrivateFolder(path_, "the control socket");
  if (path_.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::runtime_error("the control socket's path " + path_ + " is too long");
  }
  ::unlink(path_.c_str());
  acceptor_.open(stream_protocol());
  // The file is made without any access for others, so that nobody can connect before the
  // chmod below either.
  const mode_t old = ::umask(077);
  asio::error_code ec;
  acceptor_.bind(stream_protocol::endpoint(path_), ec);
  ::umask(old);
  if (ec || ::chmod(path_.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make the control socket " + path_ + ": " + ec.message());
  }
  acceptor_.listen();
  Accept();
}

ControlServer::~ControlServer() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  ::unlink(path_.c_str());
}

void ControlServer::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, stream_protocol::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec && PeerIsUs(socket.native_handle())) {
      std::make_shared<Connection>(io_, std::move(socket))->Start(handler_);
    }
    Accept();
  });
}

namespace {

// Waits for the socket to be ready for events until the deadline; false when it passed.
bool Wait(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

bool SendAll(int fd, const std::string& bytes, int timeout_ms) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    if (!Wait(fd, POLLOUT, timeout_ms)) return false;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> ReadLine(int fd, int timeout_ms) {
  std::string in;
  char buffer[4096];
  while (in.find('\n') == std::string::npos) {
    if (!Wait(fd, POLLIN, timeout_ms)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  return in.substr(0, in.find('\n'));
}

}  // namespace

std::optional<std::string> ControlRequest(const std::string& path, const std::string& request,
                                          ControlFailure& failure, int timeout_ms) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    failure.error = "the control socket's path " + path + " is too long";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure.error = std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure.no_server = errno == ENOENT || errno == ECONNREFUSED;
    failure.error = "cannot reach the server at " + path + ": " + std::strerror(errno);
  } else if (!SendAll(fd, request + "\n", timeout_ms) || !(answer = ReadLine(fd, timeout_ms))) {
    failure.error = "the server did not answer";
  }
  ::close(fd);
  return answer;
}

}  // namespace zve::ops
