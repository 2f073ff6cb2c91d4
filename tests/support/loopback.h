// Loopback TCP peers for the link's tests: a listener on a fixed port, the accepted connection,
// and a small HTTP server that publishes the address file. Native sockets; tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zv::test {

using namespace std::chrono_literals;

// One accepted connection, closed when it goes out of scope.
class Peer {
 public:
  Peer() = default;
  explicit Peer(int fd) : fd_(fd) {}
  Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Peer& operator=(Peer&& other) noexcept;
  ~Peer();

  bool connected() const { return fd_ >= 0; }
  // Sends every byte, then waits until the other side's kernel has taken them all in, so the
  // client's next receive finds them.
  void SendAll(std::string_view bytes);
  // Whatever has arrived within the timeout (nothing more once the timeout passes).
  std::string ReceiveAvailable(std::chrono::milliseconds timeout = 200ms);
  void Close();

 private:
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1. A backlog of 0 with one connection left waiting fills the queue,
// so that a further connect stays in progress for as long as the listener lives.
class Listener {
 public:
  explicit Listener(std::uint16_t port, int backlog = 8);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool listening() const { return fd_ >= 0; }
  // The next connection, or an unconnected Peer when none arrives in time.
  Peer Accept(std::chrono::milliseconds timeout = 2000ms);
  // Makes one connection of our own that nobody accepts, filling a backlog of 0.
  void FillBacklog();

 private:
  int fd_ = -1;
  std::uint16_t port_;
  std::vector<int> fillers_;
};

// Answers every request on a port (80 by default) with one fixed response on a thread of its own,
// and keeps the bytes each client sent before it closed the connection.
class HttpServer {
 public:
  explicit HttpServer(std::string response, std::uint16_t port = 80);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool listening() const { return listener_fd_ >= 0; }
  // Waits until n connections have been served and closed by the client; then their requests.
  std::vector<std::string> WaitForRequests(std::size_t n,
                                           std::chrono::milliseconds timeout = 2000ms);
  std::size_t RequestsServed();

 private:
  void Serve();
  std::string ServeOne(int fd);

  std::string response_;
  int listener_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable served_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The HTTP response that publishes a body, with a status line and one header.
std::string HttpResponse(std::string_view body, std::string_view status = "200 OK");

}  // namespace zv::test
