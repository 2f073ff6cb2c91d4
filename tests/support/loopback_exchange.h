// A loopback connection that stands in for the exchange in tests of sending handlers: its client
// end goes into Link.ExchangeSocket, and the test reads what was sent from the server end.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zv::testing {

class LoopbackExchange {
 public:
  // Listens on an ephemeral loopback port, connects a client socket through the platform seam and
  // accepts it. Link.ExchangeSocket is not touched; see Attach.
  LoopbackExchange();
  ~LoopbackExchange();
  LoopbackExchange(const LoopbackExchange&) = delete;
  LoopbackExchange& operator=(const LoopbackExchange&) = delete;

  bool Connected() const { return client_ != platform::kNoSocket && server_fd_ >= 0; }
  // Puts the client end into Link.ExchangeSocket.
  void Attach();
  // Every byte that has arrived at the server end so far, without waiting.
  std::string Received();

 private:
  platform::Socket client_ = platform::kNoSocket;
  int listen_fd_ = -1;
  int server_fd_ = -1;
  bool attached_ = false;
};

}  // namespace zv::testing
