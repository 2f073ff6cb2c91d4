// The stand-in exchange and web host of the link smoke program: Winsock listeners on 127.0.0.1
// ports 80 and 455, served from a thread of their own. The checks are in the program's main file.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace zv::smoke {

class SmokeServer {
 public:
  // exchange_bytes: sent to each client that connects on 455.
  explicit SmokeServer(std::string exchange_bytes) : exchange_bytes_(std::move(exchange_bytes)) {}
  ~SmokeServer() { Stop(); }
  SmokeServer(const SmokeServer&) = delete;
  SmokeServer& operator=(const SmokeServer&) = delete;

  // Opens both listeners and starts serving; "" on success, otherwise what went wrong.
  std::string Start();
  void Stop();

  // Closes the exchange connection as a server going away would.
  void CloseExchange() { close_exchange_ = true; }

  int WebRequests() const { return web_requests_; }
  int ExchangeConnections() const { return exchange_connections_; }
  std::string LastWebRequest() const;

 private:
  void Serve();
  void ServeWeb();
  void AcceptExchange();

  std::string exchange_bytes_;
  SOCKET web_listener_ = INVALID_SOCKET;
  SOCKET exchange_listener_ = INVALID_SOCKET;
  SOCKET exchange_ = INVALID_SOCKET;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_exchange_{false};
  std::atomic<int> web_requests_{0};
  std::atomic<int> exchange_connections_{0};
  mutable std::mutex request_mutex_;
  std::string last_request_;
};

}  // namespace zv::smoke
