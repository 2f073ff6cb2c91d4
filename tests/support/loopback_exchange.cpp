// The test stand-in for the exchange's end of the connection, on POSIX loopback sockets.
#include "tests/support/loopback_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/main_loop.h"

namespace zv::testing {
namespace {

// A listening socket on 127.0.0.1 with a port the system picks; fills in the port.
int ListenOnLoopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackExchange::LoopbackExchange() {
  std::uint16_t port = 0;
  listen_fd_ = ListenOnLoopback(port);
  if (listen_fd_ < 0) return;
  client_ = platform::OpenTcpSocket();
  if (client_ == platform::kNoSocket) return;
  // A blocking connect to a listening loopback port completes at once, before the accept.
  if (platform::Connect(client_, "127.0.0.1", port) != platform::ConnectResult::kConnected) {
    platform::Close(client_);
    client_ = platform::kNoSocket;
    return;
  }
  server_fd_ = ::accept(listen_fd_, nullptr, nullptr);
}

LoopbackExchange::~LoopbackExchange() {
  // Once attached, the client end is the link's: it may have dropped and closed it already.
  if (attached_) {
    if (Link.ExchangeSocket == client_) {
      platform::Close(client_);
      Link.ExchangeSocket = platform::kNoSocket;
    }
  } else if (client_ != platform::kNoSocket) {
    platform::Close(client_);
  }
  if (server_fd_ >= 0) ::close(server_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void LoopbackExchange::Attach() {
  Link.ExchangeSocket = client_;
  attached_ = true;
}

std::string LoopbackExchange::Received() {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(server_fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace zv::testing
