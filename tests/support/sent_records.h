// A connected local socket pair standing in for the exchange connection, so tests can read the
// bytes that SendRecord put on the wire. Reading records from a real server is the e2e tests'.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zv::testing {

// On construction the client end becomes the link's ExchangeSocket; on destruction both ends are
// closed (unless the link has dropped its end already) and the link has no socket again.
class SentRecords {
 public:
  SentRecords();
  ~SentRecords();
  SentRecords(const SentRecords&) = delete;
  SentRecords& operator=(const SentRecords&) = delete;

  // Every byte sent since the last call, without waiting for more.
  std::string Take();
  // True when the client end has been shut down for sending (the peer sees the end of stream).
  bool PeerSawEnd();

 private:
  int client_ = -1;
  int peer_ = -1;
};

}  // namespace zv::testing
