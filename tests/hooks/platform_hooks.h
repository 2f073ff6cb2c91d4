// Test controls of the platform seam: a settable clock and injected failures of system calls.
// Only the test programs link them; the shipped program's seam goes straight to the system.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zv::platform::testing {

// Replaces the system clock: TickCount and CurrentUtcTime read the test clock, and Sleep advances
// both instead of waiting. The tick count wraps like the real one.
void UseTestClock(std::uint32_t tick_ms, const UtcTime& utc);
void UseSystemClock();
void AdvanceClock(std::uint32_t milliseconds);
void SetTickCount(std::uint32_t tick_ms);
void SetUtcTime(const UtcTime& utc);

// The wrapped calls that can be made to fail.
enum class Call {
  kStartSockets,
  kResolveHost,
  kOpenTcpSocket,
  kSetNonBlocking,
  kConnect,
  kPollError,
  kPollWritable,
  kPollReadable,
  kSend,
  kReceive,
  kCreateFolder,
  kAppendToFile,
  kStartProcess,
  kCount
};

// Makes the nth next call (1 = the very next) of that kind fail as the system would: -1 for
// Send and Receive, kFailed for Connect, kYes for PollError (a broken connection), "" for
// ResolveHost, false or kNoSocket elsewhere. Cleared by ClearFaults.
void FailCall(Call call, int nth = 1);
void ClearFaults();
// How many times a call has been made since the last ClearFaults.
int CallCount(Call call);

// EndProcess under test: throws ProcessEnded instead of ending, so a test can see the code.
struct ProcessEnded : std::runtime_error {
  explicit ProcessEnded(int code) : std::runtime_error("process ended"), exit_code(code) {}
  int exit_code;
};
void TrapEndProcess(bool trap);

// Commands given to StartProcess are recorded instead of started while this is on.
void RecordProcesses(bool record);
const std::vector<std::string>& StartedProcesses();

}  // namespace zv::platform::testing
