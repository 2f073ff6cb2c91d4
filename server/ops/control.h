// The operator's control socket: a Unix-domain socket beside the database that the running
// server answers on its venue's thread, one request line per connection and one answer line,
// and the client side that the operator's commands use. What the requests mean is the
// commands' part.
#pragma once

// A standard header first: Asio picks its allocator by what the library declares, and every
// file that includes Asio must see the same, or one frees with free() what another got by new.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

namespace zve::ops {

// The socket's file for a database: its path with "-control" added.
std::string ControlPath(const std::string& db_path);

// Requests are one line of at most this many bytes, taken within this time. The largest is a
// lesson with its replayed days (three of at most 10,000 points, about 17 bytes each).
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
inline constexpr int kRequestTimeoutMs = 5000;

class ControlServer {
 public:
  // The handler gets each request and answers through reply, at once or later, on io's thread.
  using Reply = std::function<void(std::string answer)>;
  using Handler = std::function<void(const std::string& request, Reply reply)>;

  // Makes the socket readable and writable only by this user, in a folder others cannot write
  // to; a file left by a server that stopped is replaced (the journal's lock keeps a second
  // server off the database). Throws std::runtime_error when it cannot.
  ControlServer(asio::io_context& io, std::string path, Handler handler);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  class Connection;
  void Accept();

  asio::io_context& io_;
  std::string path_;
  Handler handler_;
  asio::local::stream_protocol::acceptor acceptor_;
};

// Sends one request and waits for its answer. Empty, with no_server set, when no server listens
// on the socket; empty with error set when the exchange failed.
struct ControlFailure {
  bool no_server = false;
  std::string error;
};
std::optional<std::string> ControlRequest(const std::string& path, const std::string& request,
                                          ControlFailure& failure, int timeout_ms = 30'000);

}  // namespace zve::ops
