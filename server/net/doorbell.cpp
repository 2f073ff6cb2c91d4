// The eventfd behind a Doorbell; see doorbell.h for why it is not an Asio post.
#include "server/net/doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace zve::net {
namespace {

int OpenEventFd() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

Doorbell::Doorbell(asio::io_context& io, std::function<void()> answer)
    : descriptor_(io, OpenEventFd()), answer_(std::move(answer)) {}

void Doorbell::Start() {
  Wait();
}

// A full counter (2^64 - 2 rings unanswered) cannot come about; any other failure is a broken
// descriptor, and a thread that can no longer be woken must not pass unnoticed.
void Doorbell::Ring() {
  const std::uint64_t one = 1;
  while (write(descriptor_.native_handle(), &one, sizeof one) < 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return;
    throw std::system_error(errno, std::generic_category(), "ringing a doorbell");
  }
}

// The counter is emptied before the answer, so a ring during the answer wakes the thread again;
// the next wait is queued before the thread returns to epoll_wait, so no ring goes unseen.
void Doorbell::Wait() {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [this](asio::error_code ec) {
    if (ec) return;  // closed or stopped
    std::uint64_t rings = 0;
    while (read(descriptor_.native_handle(), &rings, sizeof rings) < 0 && errno == EINTR) {
    }
    answer_();
    Wait();
  });
}

}  // namespace zve::net
