// Loopback listeners and the address-file HTTP server for the link's tests, over POSIX sockets.
// The client's own sockets go through the platform seam; these are the far side of the wire.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zv::test {
namespace {

// Both fields go in network byte order, so port 80 is stored as the bytes 0 and 80. The loopback
// address keeps the listeners unreachable from other machines.
sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Gives the caller a listening descriptor to close, or -1 when the port cannot be had; the owners
// report that through listening() and do not throw.
int OpenListener(std::uint16_t port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The tests reuse fixed ports, and without this option a bind can fail while connections of an
  // earlier listener linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An end of stream or a socket error also counts as readable, so the recv that follows returns at
// once. A timeout or an interrupted poll gives false.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace

Peer& Peer::operator=(Peer&& other) noexcept {
  // Without this check a self-move would close the connection it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Peer::~Peer() {
  Close();
}

void Peer::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the descriptor as gone, so the destructor does not close it again after an explicit
  // Close, when the number may already belong to another socket.
  fd_ = -1;
}

void Peer::SendAll(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed client into
    // an error return; otherwise SIGPIPE would end the whole test program.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
  // Loopback hands the bytes over within microseconds; the deadline only stops a broken test.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  int unacknowledged = 1;
  // SIOCOUTQ reports the bytes the other side has not yet acknowledged; at 0 they are all in the
  // client's receive buffer.
  while (::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

std::string Peer::ReceiveAvailable(std::chrono::milliseconds timeout) {
  std::string got;
  char chunk[4096];
  // The full timeout covers the wait for the first bytes. After that the loop drains what is
  // already there, so a message sent with pauses may come back in part.
  while (WaitReadable(fd_, got.empty() ? timeout : 0ms)) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

Listener::Listener(std::uint16_t port, int backlog)
    : fd_(OpenListener(port, backlog)), port_(port) {}

Listener::~Listener() {
  for (int fd : fillers_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

Peer Listener::Accept(std::chrono::milliseconds timeout) {
  // Polling first keeps accept4 from blocking when no client comes.
  if (fd_ < 0 || !WaitReadable(fd_, timeout)) return Peer();
  return Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

// The kernel completes the handshake without an accept, so this blocking connect returns. With a
// backlog of 0 a second call would itself wait on the full queue.
void Listener::FillBacklog() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port_);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  fillers_.push_back(fd);
}

HttpServer::HttpServer(std::string response, std::uint16_t port)
    : response_(std::move(response)), listener_fd_(OpenListener(port, 8)) {
  // The thread starts last, when the descriptors it polls exist.
  if (listener_fd_ < 0 || ::pipe(stop_pipe_) != 0) return;
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  if (thread_.joinable()) {
    // The byte wakes the poll in Serve. The join must come before the descriptors are closed,
    // because the thread still uses them; it can take as long as the current client does.
    const char stop = 1;
    (void)!::write(stop_pipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (listener_fd_ >= 0) ::close(listener_fd_);
}

void HttpServer::Serve() {
  for (;;) {
    pollfd p[2] = {{listener_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    // Stop is looked at before the listener, so a connection still queued at shutdown is left
    // unserved.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listener_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request = ServeOne(fd);
    ::close(fd);
    // The lock is taken after the client is done, so a slow client does not hold up
    // RequestsServed, and waiters see finished requests.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    served_.notify_all();
  }
}

// Reads up to the blank line that ends a request, answers, then keeps reading until the client
// closes, so that any byte it sends beyond the request is counted too.
std::string HttpServer::ServeOne(int fd) {
  std::string request;
  char chunk[1024];
  bool answered = false;
  while (WaitReadable(fd, 2000ms)) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
    // Searches everything received so far, since the blank line may be split between two reads.
    if (!answered && request.find("\r\n\r\n") != std::string::npos) {
      if (!response_.empty()) ::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
      // Ending just the sending side marks the end of the response while the client's further
      // bytes can still be read.
      answered = true;
      ::shutdown(fd, SHUT_WR);
    }
  }
  return request;
}

// Returns a copy. After a timeout it may hold fewer than n requests, so callers must check the
// size before indexing.
std::vector<std::string> HttpServer::WaitForRequests(std::size_t n,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  served_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  return requests_;
}

std::size_t HttpServer::RequestsServed() {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// No Content-Length is sent; the end of the stream ends the body.
std::string HttpResponse(std::string_view body, std::string_view status) {
  return "HTTP/1.0 " + std::string(status) + "\r\nContent-Type: text/plain\r\n\r\n" +
         std::string(body);
}

}  // namespace zv::test
