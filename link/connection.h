// The connection to the exchange, the pass clock, and the one way to send a record. Discovery of
// the server and framing of what arrives are pieces of their own; the pass that drives the client
// and the market checks belong to the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zv {

inline constexpr std::uint16_t kExchangePort = 455;
inline constexpr std::size_t kReceiveChunk = 512;
inline constexpr double kRetryWaitSeconds = 300;
// Connections dropped in a row for unreadable data before the link takes the retry wait instead
// of reconnecting at once: a server that only ever sends garbage is not redialled every second.
inline constexpr int kUnreadableDropLimit = 3;

struct LinkState {
  double ClockShownAt = 0;
  double MarketCheckedAt = 0;
  double StatusShownAt = 0;
  bool RetryWaiting = false;  // a retry wait is running, counted from RetryWaitSince
  double RetryWaitSince = 0;
  int UnreadableDrops = 0;  // connections dropped for unreadable data since a record was read
  platform::Socket ExchangeSocket = platform::kNoSocket;
  std::string ServerAddress;
  std::int32_t RxBytes = 0;
  std::int32_t TxBytes = 0;
  std::string ClockText;       // "HH:mm:ss UTC", rebuilt on every pass
  platform::UtcTime PassTime;  // the UTC time read at the start of the current pass
  std::string StatusMessage;
};

// Held with the rest of the client's state by the application, which builds it anew at start-up.
extern LinkState Link;

// Seconds since system start: the 32-bit millisecond tick count divided by 1000.
double Now();

// Start-up: the stamps to Now, no socket, no retry wait, an empty ReceiveBuffer, zero counters.
void InitLink();

// A pass's link steps, in the order the pass takes them. ReadPassClock sets PassTime and ClockText
// from the UTC clock. GuardWrap restarts every stamp after the tick count wrapped, and says whether
// it did. ShowClock puts ClockText into the status bar once a second. ServiceLink, unless a retry
// wait runs, connects when there is no socket and otherwise polls it and frames what came.
void ReadPassClock();
bool GuardWrap();
void ShowClock();
void ServiceLink();

void SendRecord(std::string_view record);
// Starts the five-minute wait before the next discovery, from now.
void StartRetryWait();
void DropConnection();
void ShowStatusMessage();
void ShowMarketStatus(std::string_view text);

}  // namespace zv
