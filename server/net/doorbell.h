// Doorbell: waking one thread's io_context through an eventfd it waits on, for the hand-overs
// that happen many thousand times a second. Posting to a thread asleep in epoll_wait makes Asio
// modify that thread's epoll set, which takes the set's lock with interrupts off on the posting
// thread, the same lock every packet to the set's sockets takes; ringing an eventfd only wakes.
#pragma once

#include <functional>

#include "server/net/asio.h"

namespace zve::net {

class Doorbell {
 public:
  // answer runs on io's thread after rings, at least once after each; rings that come together
  // may share one answer.
  Doorbell(asio::io_context& io, std::function<void()> answer);
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // On io's thread, once, before the first ring needs an answer.
  void Start();
  // From any thread.
  void Ring();

 private:
  void Wait();

  asio::posix::stream_descriptor descriptor_;  // owns the eventfd
  std::function<void()> answer_;
};

}  // namespace zve::net
