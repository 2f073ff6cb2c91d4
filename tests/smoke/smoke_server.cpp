// The smoke program's listeners: the web host answers the address file request with 127.0.0.1,
// the exchange sends its records to whoever connects and holds the connection until told to close.
#include "tests/smoke/smoke_server.h"

namespace zv::smoke {
namespace {

constexpr char kWebResponse[] = "HTTP/1.0 200 OK\r\n\r\n127.0.0.1\r\n";
constexpr DWORD kWebReadTimeoutMs = 2000;

SOCKET Listen(unsigned short port) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  // Lets a rerun bind while the last run's connections linger in TIME_WAIT.
  const BOOL reuse = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, 4) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

void CloseSocket(SOCKET& s) {
  if (s != INVALID_SOCKET) ::closesocket(s);
  s = INVALID_SOCKET;
}

bool SendAll(SOCKET s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = ::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the blank line that ends a request, or until the peer stops sending.
std::string ReadRequest(SOCKET s) {
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kWebReadTimeoutMs),
               sizeof kWebReadTimeoutMs);
  std::string request;
  char buffer[256];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 4096) {
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

std::string SmokeServer::Start() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return "WSAStartup failed";
  web_listener_ = Listen(80);
  if (web_listener_ == INVALID_SOCKET) return "cannot listen on 127.0.0.1 port 80";
  exchange_listener_ = Listen(455);
  if (exchange_listener_ == INVALID_SOCKET) return "cannot listen on 127.0.0.1 port 455";
  thread_ = std::thread([this] { Serve(); });
  return "";
}

void SmokeServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  CloseSocket(exchange_);
  CloseSocket(exchange_listener_);
  CloseSocket(web_listener_);
}

std::string SmokeServer::LastWebRequest() const {
  std::lock_guard<std::mutex> lock(request_mutex_);
  return last_request_;
}

// Waits on both listeners a little at a time, so a stop or close request is seen promptly.
void SmokeServer::Serve() {
  while (!stop_) {
    if (close_exchange_.exchange(false)) CloseSocket(exchange_);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(web_listener_, &ready);
    FD_SET(exchange_listener_, &ready);
    timeval tick{0, 20000};
    if (::select(0, &ready, nullptr, nullptr, &tick) <= 0) continue;
    if (FD_ISSET(web_listener_, &ready)) ServeWeb();
    if (FD_ISSET(exchange_listener_, &ready)) AcceptExchange();
  }
}

void SmokeServer::ServeWeb() {
  SOCKET client = ::accept(web_listener_, nullptr, nullptr);
  if (client == INVALID_SOCKET) return;
  const std::string request = ReadRequest(client);
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    last_request_ = request;
  }
  SendAll(client, kWebResponse);
  ::shutdown(client, SD_SEND);
  CloseSocket(client);
  ++web_requests_;
}

void SmokeServer::AcceptExchange() {
  SOCKET client = ::accept(exchange_listener_, nullptr, nullptr);
  if (client == INVALID_SOCKET) return;
  CloseSocket(exchange_);  // one client at a time: a reconnect replaces the old connection
  exchange_ = client;
  SendAll(exchange_, exchange_bytes_);
  ++exchange_connections_;
}

}  // namespace zv::smoke
