// The exchange connection with its retry wait, SendRecord, the pass clock and the link's status
// texts. Finding the server's address and framing what arrives are separate pieces of the link;
// the pass that drives all of it belongs to the application.
#include "link/connection.h"

#include "link/discovery.h"
#include "link/framing.h"
#include "ui/ui_ops.h"

namespace zv {

namespace {

constexpr int kRxPart = 3;
constexpr int kTxPart = 4;
constexpr int kClockPart = 5;
constexpr std::uint32_t kConnectPauseMs = 1000;
constexpr double kClockPeriod = 1;
constexpr double kStatusHold = 10;

constexpr std::string_view kOffLineText =
    "ZVE server may be off-line.\r\nConnect retry in 5 minutes.";
constexpr std::string_view kSendErrorText =
    "Connection lost or send error.\r\nZVE server may be off-line.\r\n";
constexpr std::string_view kRetryStatus = "Connect retry in 5 minutes.";

// The byte counters are 32-bit and run for the life of the program: a client fed quotes for a few
// days passes 2^31 bytes. They wrap like a 32-bit register (and then show a minus sign) instead of
// overflowing, which would be undefined.
void AddToCounter(std::int32_t& counter, int bytes) {
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) +
                                      static_cast<std::uint32_t>(bytes));
}

bool RetryWaitRunning() {
  return Link.RetryWaiting && Now() - Link.RetryWaitSince < kRetryWaitSeconds;
}

// A failed discovery, connect or error poll: the trader is told, and the wait runs from the
// moment the box is closed, not from the failure.
void TakeFailurePath() {
  ui::ShowMessage(kOffLineText);
  StartRetryWait();
  DropConnection();
}

// A failed send: the record is lost and the wait starts again.
void TakeLossPath() {
  DropConnection();
  ui::ShowMessage(kSendErrorText);
  Link.StatusMessage = kRetryStatus;
  ShowStatusMessage();
  StartRetryWait();
}

// Discovery and the start of a non-blocking connect; its outcome shows in later passes' polls.
// A socket that cannot be made non-blocking would block the whole program in connect, and an
// address that is not dotted IPv4 never connects without any poll saying so: both are failures.
void StartConnection() {
  Link.ServerAddress = FindServerAddress();
  if (Link.ServerAddress.empty()) {
    TakeFailurePath();
    return;
  }
  Link.ExchangeSocket = platform::OpenTcpSocket();
  if (Link.ExchangeSocket == platform::kNoSocket ||
      !platform::SetNonBlocking(Link.ExchangeSocket) ||
      platform::Connect(Link.ExchangeSocket, Link.ServerAddress, kExchangePort) ==
          platform::ConnectResult::kFailed) {
    TakeFailurePath();
    return;
  }
  platform::Sleep(kConnectPauseMs);
}

// Takes what one receive brings and frames it. The count is shown and window events run before
// the bytes are framed; if one of those events dropped the connection, the bytes belong to a
// connection that is gone and must not reach the next one's buffer.
void ReceiveChunk(platform::Socket socket) {
  char chunk[kReceiveChunk];
  const int received = platform::Receive(socket, chunk, sizeof chunk);
  if (received <= 0) return;  // end of stream or error: a later error poll notices the loss
  AddToCounter(Link.RxBytes, received);
  ui::SetStatusPart(kRxPart, "Rx:" + std::to_string(Link.RxBytes));
  ui::PumpEvents();
  if (Link.ExchangeSocket != socket) return;
  ReceiveBuffer.append(chunk, static_cast<std::size_t>(received));
  DispatchRecords();
}

// An error poll that fails outright counts as a failure too: a socket that can no longer be
// polled would otherwise keep the link down for good without a word.
void ServiceConnection() {
  const platform::Socket socket = Link.ExchangeSocket;
  if (platform::PollError(socket) != platform::PollResult::kNo) {
    TakeFailurePath();
    return;
  }
  Link.RetryWaiting = false;
  if (platform::PollReadable(socket) == platform::PollResult::kYes) ReceiveChunk(socket);
}

}  // namespace

double Now() {
  return platform::TickCount() / 1000.0;
}

void InitLink() {
  Link = LinkState{};
  const double now = Now();
  Link.ClockShownAt = now;
  Link.MarketCheckedAt = now;
  Link.StatusShownAt = now;
  ReceiveBuffer.clear();
}

void ReadPassClock() {
  Link.PassTime = platform::CurrentUtcTime();
  Link.ClockText = platform::FormatUtc(Link.PassTime, "HH:mm:ss") + " UTC";
}

// After the millisecond counter wraps, every stamp lies in the future and no timer would fire
// for 49.7 days; they all restart from now. A running retry wait restarts too, or the link
// would stay down for that long.
bool GuardWrap() {
  if (Link.ClockShownAt <= Now()) return false;
  const double now = Now();
  Link.MarketCheckedAt = now;
  Link.StatusShownAt = now;
  Link.ClockShownAt = now;
  if (Link.RetryWaiting) Link.RetryWaitSince = now;
  return true;
}

void ShowClock() {
  if (Now() - Link.ClockShownAt <= kClockPeriod) return;
  ui::SetStatusPart(kClockPart, Link.ClockText);
  Link.ClockShownAt = Now();
  ui::PumpEvents();
}

void ServiceLink() {
  if (RetryWaitRunning()) return;
  if (Link.ExchangeSocket == platform::kNoSocket) {
    StartConnection();
  } else {
    ServiceConnection();
  }
}

void SendRecord(std::string_view record) {
  const platform::Socket socket = Link.ExchangeSocket;
  if (platform::PollError(socket) != platform::PollResult::kNo) {
    TakeLossPath();
    return;
  }
  const platform::PollResult writable = platform::PollWritable(socket);
  if (writable == platform::PollResult::kFailed) {
    TakeLossPath();
    return;
  }
  if (writable == platform::PollResult::kNo) return;  // still connecting: the record is lost
  const int sent = platform::Send(socket, record.data(), record.size());
  if (sent < 0) {
    TakeLossPath();
    return;
  }
  AddToCounter(Link.TxBytes, sent);
  ui::SetStatusPart(kTxPart, "Tx:" + std::to_string(Link.TxBytes));
  ui::PumpEvents();
}

void StartRetryWait() {
  Link.RetryWaiting = true;
  Link.RetryWaitSince = Now();
}

void DropConnection() {
  if (Link.ExchangeSocket != platform::kNoSocket) {
    platform::Shutdown(Link.ExchangeSocket);
    platform::Close(Link.ExchangeSocket);
  }
  Link.ExchangeSocket = platform::kNoSocket;
  ReceiveBuffer.clear();
}

void ShowStatusMessage() {
  ui::SetStatusPart(0, Link.StatusMessage);
  ui::PumpEvents();
  Link.StatusShownAt = Now();
}

void ShowMarketStatus(std::string_view text) {
  if (Now() - Link.StatusShownAt <= kStatusHold) return;
  Link.StatusMessage = text;
  ShowStatusMessage();
}

}  // namespace zv
