// The socket pair behind SentRecords. A Unix stream pair delivers each send to the peer before
// the call returns, so a test can read without waiting on the network.
#include "tests/support/sent_records.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "link/connection.h"

namespace zv::testing {

SentRecords::SentRecords() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair");
  client_ = ends[0];
  peer_ = ends[1];
  Link.ExchangeSocket = client_;
}

SentRecords::~SentRecords() {
  // A loss path in the link closes its end itself and forgets it.
  if (Link.ExchangeSocket == client_) {
    ::close(client_);
    Link.ExchangeSocket = platform::kNoSocket;
  }
  ::close(peer_);
}

std::string SentRecords::Take() {
  std::string bytes;
  char chunk[512];
  for (;;) {
    const ssize_t n = ::recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool SentRecords::PeerSawEnd() {
  char byte;
  return ::recv(peer_, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace zv::testing
