// Discovery of the exchange server's address: an HTTP/1.0 fetch of the address file from the web
// host named by the build setting. The connection itself is the main loop's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::uint16_t kWebPort = 80;

// Discovery runs on the one thread, so an address host that accepts and never answers, or an
// address that swallows the connect, must not hold the program: the connect and the wait for
// the answer are bounded, and the window's events keep running while they last.
inline constexpr std::uint32_t kDiscoveryConnectLimitMs = 5000;
inline constexpr std::uint32_t kDiscoveryReadLimitMs = 5000;
inline constexpr std::uint32_t kDiscoveryPollMs = 50;  // how often events run meanwhile

// The server's dotted address from the first line of the file's body, or "" after a failure
// (which has then been shown to the trader).
std::string FindServerAddress();

// The first line of the body of an HTTP response: the bytes after the first CR LF CR LF up to the
// next CR LF, or to the end when there is none. "" when the response holds no blank line at all,
// as when the body has not arrived.
std::string AddressFromResponse(std::string_view received);

}  // namespace zv
