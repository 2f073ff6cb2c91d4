// One connection's socket as its own thread drives it: a read loop into a fixed buffer, and a
// write queue with one async_write in flight that gathers what was queued meanwhile. The desktop
// connections' network half and the FIX shards' links are built on it; what a read means, and
// when a connection is too slow, is theirs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "server/net/asio.h"

namespace zve::net {

class ByteStream {
 public:
  static constexpr std::size_t kReadChunk = 4096;

  explicit ByteStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::ip::tcp::socket& socket() { return socket_; }
  // The bytes of the last read, valid in the arrived handler.
  const char* data() const { return buffer_.data(); }
  // Clears the last read's bytes, which may hold a password.
  void WipeRead(std::size_t n) {
    std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n), 0);
  }

  // Reads until arrived says stop. arrived(ec, n) runs for each read (n bytes in data(), or the
  // error) and returns whether to read on. It must hold the stream's owner alive (a shared
  // pointer in its captures) while a read is pending.
  template <typename Arrived>
  void ReadLoop(Arrived arrived) {
    socket_.async_read_some(asio::buffer(buffer_), [this, arrived = std::move(arrived)](
                                                       asio::error_code ec, std::size_t n) mutable {
      if (arrived(ec, n)) ReadLoop(std::move(arrived));
    });
  }

  void Queue(std::string_view bytes) { ready_.append(bytes); }
  std::size_t queued() const { return ready_.size(); }
  // Bytes queued or being written.
  std::size_t unwritten() const { return ready_.size() + writing_.size(); }
  bool write_active() const { return write_active_; }
  // Forgets what is queued and not yet being written; how much that was.
  std::size_t DropQueued() {
    const std::size_t n = ready_.size();
    ready_.clear();
    return n;
  }

  // Starts one write of everything queued, unless one is in flight or nothing is queued (then
  // false). When it completes, written(ec, n) runs with the bytes it held; the owner starts the
  // next write from there, so that what was queued meanwhile goes out in one system call. Like
  // arrived, written holds the owner alive.
  template <typename Written>
  bool Write(Written written) {
    if (write_active_ || ready_.empty()) return false;
    writing_.swap(ready_);
    ready_.clear();
    write_active_ = true;
    asio::async_write(
        socket_, asio::buffer(writing_),
        [this, written = std::move(written)](asio::error_code ec, std::size_t) mutable {
          write_active_ = false;
          const std::size_t n = writing_.size();
          writing_.clear();
          written(ec, n);
        });
    return true;
  }

  void Close() {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
  std::array<char, kReadChunk> buffer_{};
  std::string ready_;    // queued, waiting for the write in flight
  std::string writing_;  // the write in flight
  bool write_active_ = false;
};

}  // namespace zve::net
