// Discovery of the exchange server's address: one HTTP/1.0 request for the address file, one
// receive, the first line of the body, each wait bounded in time. Connecting to the exchange
// itself is the main loop's.
#include "link/discovery.h"

#include "platform/platform.h"
#include "ui/ui_ops.h"
#include "zv_settings.h"

namespace zv {
namespace {

// The request goes out as its line and then the blank line, in two sends: 44 + 2 bytes.
constexpr std::string_view kRequestLine = "GET /space/quillnest/serverip.txt HTTP/1.0\r\n";
constexpr std::string_view kBlankLine = "\r\n";
constexpr std::size_t kResponseLimit = 1024;

// Closes the web socket and hands back the result, so every way out closes it.
std::string Finish(platform::Socket socket, std::string result) {
  if (socket != platform::kNoSocket) platform::Close(socket);
  return result;
}

// Waits, letting window events run, until the condition holds or the limit has passed. An error
// on the socket (a refused connect) or a poll that fails ends the wait at once: false, as after
// the limit. Data that came before the peer's close is no error: it is read first.
template <typename Wait>
bool WaitFor(platform::Socket socket, std::uint32_t limit_ms, Wait wait) {
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    if (platform::PollError(socket) != platform::PollResult::kNo) return false;
    const platform::PollResult result = wait(socket, kDiscoveryPollMs);
    if (result == platform::PollResult::kYes) return true;
    if (result == platform::PollResult::kFailed) return false;
    // Unsigned difference: right across the wrap of the tick count too.
    if (platform::TickCount() - start >= limit_ms) return false;
    ui::PumpEvents();
  }
}

// A non-blocking connect, finished within its limit.
bool ConnectWithin(platform::Socket socket, const std::string& address) {
  if (socket == platform::kNoSocket || !platform::SetNonBlocking(socket)) return false;
  switch (platform::Connect(socket, address, kWebPort)) {
    case platform::ConnectResult::kConnected:
      return true;
    case platform::ConnectResult::kInProgress:
      return WaitFor(socket, kDiscoveryConnectLimitMs, platform::WaitWritable);
    default:
      return false;
  }
}

}  // namespace

std::string AddressFromResponse(std::string_view received) {
  constexpr std::string_view kHeaderEnd = "\r\n\r\n";
  const std::size_t header_end = received.find(kHeaderEnd);
  if (header_end == std::string_view::npos) return "";
  const std::string_view body = received.substr(header_end + kHeaderEnd.size());
  return std::string(body.substr(0, body.find("\r\n")));
}

std::string FindServerAddress() {
  platform::StartSockets();
  const std::string web_address = platform::ResolveHost(settings::kAddressHost);
  const platform::Socket socket = platform::OpenTcpSocket();
  if (!ConnectWithin(socket, web_address)) {
    ui::ShowUnownedMessage("ERROR connect " + web_address);
    return Finish(socket, "");
  }
  const int line_sent = platform::Send(socket, kRequestLine.data(), kRequestLine.size());
  const int blank_sent = platform::Send(socket, kBlankLine.data(), kBlankLine.size());
  if (line_sent + blank_sent <= 0) {
    ui::ShowUnownedMessage("ERROR http request");
    return Finish(socket, "");
  }
  char response[kResponseLimit];
  // The end of the stream makes the socket readable too, and then receives nothing.
  const bool answered = WaitFor(socket, kDiscoveryReadLimitMs, platform::WaitReadable);
  const int received = answered ? platform::Receive(socket, response, sizeof response) : -1;
  if (received <= 0) {
    ui::ShowUnownedMessage("ERROR socket read");
    return Finish(socket, "");
  }
  return Finish(
      socket, AddressFromResponse(std::string_view(response, static_cast<std::size_t>(received))));
}

}  // namespace zv
