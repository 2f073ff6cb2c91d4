// The platform seam as the test programs have it: every operation passes through here on its way
// to the system calls, so a test can replace the clock, make the nth call of a kind fail, and catch
// the end of the process. The shipped program links the direct seam instead, which has none of it.
#include "tests/hooks/platform_hooks.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/os.h"

namespace zv::platform {
namespace {

// Operations that can fail ask Injected first and reach the os function only when no armed failure
// falls due; the clock calls choose between test_clock and the system by its flag. The testing
// functions at the end set the state that these wrappers read. That state is global to the program
// and outlives a single test, so an armed failure, a trapped end or a replaced clock stays in
// force until it is used up or reset.
struct TestClock {
  bool on = false;
  std::uint32_t tick_ms = 0;
  UtcTime utc;
};

struct Faults {
  std::array<int, static_cast<int>(testing::Call::kCount)> fail_at{};  // 0 = no failure armed
  std::array<int, static_cast<int>(testing::Call::kCount)> calls{};
};

TestClock test_clock;
Faults faults;
bool trap_end = false;
bool record_processes = false;
std::vector<std::string> started_processes;

// Counts the call and tells whether this one is to fail.
bool Injected(testing::Call call) {
  const int i = static_cast<int>(call);
  // Counted before the fault is looked at, so CallCount includes calls that were made to fail.
  ++faults.calls[i];
  if (faults.fail_at[i] == 0) return false;
  // A countdown that fires once: with nth = 3 the entry goes 3, 2, 1, 0 and the third call fails.
  // The entry then rests at 0, so the fourth call reaches the system again.
  if (--faults.fail_at[i] != 0) return false;
  return true;
}

// The month must be 1 to 12, as it indexes the table less one. Century years are leap only when
// divisible by 400: February has 29 days in 2000 and 28 in 1900.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Moves a calendar time forward; the test clock's UTC time runs with its tick count.
void AddMilliseconds(UtcTime& t, std::uint64_t ms) {
  // Each unit keeps its remainder and carries the quotient upward. Adding 200 ms to 23:59:59.900
  // on 28 February 2023 gives 1100: 100 ms stay, one second carries through minute and hour, and
  // one day is left for the loop.
  std::uint64_t total = t.millisecond + ms;
  t.millisecond = static_cast<int>(total % 1000);
  total = t.second + total / 1000;
  t.second = static_cast<int>(total % 60);
  total = t.minute + total / 60;
  t.minute = static_cast<int>(total % 60);
  total = t.hour + total / 60;
  t.hour = static_cast<int>(total % 24);
  // Days are added singly because the month's length can change on the way. A 32-bit millisecond
  // step is under 50 days, so the loop stays short.
  for (std::uint64_t days = total / 24; days > 0; --days) {
    if (++t.day > DaysInMonth(t.year, t.month)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
}

}  // namespace

std::uint32_t TickCount() {
  return test_clock.on ? test_clock.tick_ms : os::TickCount();
}

UtcTime CurrentUtcTime() {
  return test_clock.on ? test_clock.utc : os::CurrentUtcTime();
}

void Sleep(std::uint32_t milliseconds) {
  if (test_clock.on) {
    testing::AdvanceClock(milliseconds);
    return;
  }
  os::Sleep(milliseconds);
}

bool StartSockets() {
  // The short circuit keeps the system call from running at all when a failure is injected.
  return !Injected(testing::Call::kStartSockets) && os::StartSockets();
}

std::string ResolveHost(std::string_view host_name) {
  if (Injected(testing::Call::kResolveHost)) return "";
  return os::ResolveHost(host_name);
}

Socket OpenTcpSocket() {
  if (Injected(testing::Call::kOpenTcpSocket)) return kNoSocket;
  return os::OpenTcpSocket();
}

bool SetNonBlocking(Socket socket) {
  return !Injected(testing::Call::kSetNonBlocking) && os::SetNonBlocking(socket);
}

ConnectResult Connect(Socket socket, std::string_view dotted_address, std::uint16_t port) {
  if (Injected(testing::Call::kConnect)) return ConnectResult::kFailed;
  return os::Connect(socket, dotted_address, port);
}

PollResult PollError(Socket socket) {
  if (Injected(testing::Call::kPollError)) return PollResult::kYes;
  return os::PollError(socket);
}

PollResult PollWritable(Socket socket) {
  if (Injected(testing::Call::kPollWritable)) return PollResult::kFailed;
  return os::PollWritable(socket);
}

PollResult PollReadable(Socket socket) {
  if (Injected(testing::Call::kPollReadable)) return PollResult::kFailed;
  return os::PollReadable(socket);
}

// The test clock's wait: a moment of real time, then the clock moved on when nothing came.
template <typename Wait>
PollResult TestClockWait(Wait wait, Socket socket, std::uint32_t milliseconds) {
  // Real time is capped at 2 ms, enough to let loopback traffic arrive, while the test clock moves
  // by the whole wait: an unanswered 100 ms wait costs 2 real ms and 100 test ms. Any result other
  // than kNo leaves the clock where it was.
  constexpr std::uint32_t kRealMomentMs = 2;
  const PollResult result = wait(socket, std::min(milliseconds, kRealMomentMs));
  if (result == PollResult::kNo) testing::AdvanceClock(milliseconds);
  return result;
}

PollResult WaitWritable(Socket socket, std::uint32_t milliseconds) {
  // Shares its kind with PollWritable, so an armed failure hits whichever of the two is called
  // first and CallCount gives their sum.
  if (Injected(testing::Call::kPollWritable)) return PollResult::kFailed;
  if (test_clock.on) return TestClockWait(os::WaitWritable, socket, milliseconds);
  return os::WaitWritable(socket, milliseconds);
}

PollResult WaitReadable(Socket socket, std::uint32_t milliseconds) {
  if (Injected(testing::Call::kPollReadable)) return PollResult::kFailed;
  if (test_clock.on) return TestClockWait(os::WaitReadable, socket, milliseconds);
  return os::WaitReadable(socket, milliseconds);
}

int Send(Socket socket, const void* data, std::size_t size) {
  if (Injected(testing::Call::kSend)) return -1;
  return os::Send(socket, data, size);
}

int Receive(Socket socket, void* buffer, std::size_t size) {
  if (Injected(testing::Call::kReceive)) return -1;
  return os::Receive(socket, buffer, size);
}

bool CreateFolder(std::string_view path) {
  return !Injected(testing::Call::kCreateFolder) && os::CreateFolder(path);
}

bool AppendToFile(std::string_view path, std::string_view bytes) {
  return !Injected(testing::Call::kAppendToFile) && os::AppendToFile(path, bytes);
}

void StartProcess(std::string_view command_line) {
  // Tested before recording, so a start that is made to fail leaves no entry in the list either.
  if (Injected(testing::Call::kStartProcess)) return;
  if (record_processes) {
    started_processes.emplace_back(command_line);
    return;
  }
  os::StartProcess(command_line);
}

void EndProcess(int exit_code) {
  if (trap_end) throw testing::ProcessEnded(exit_code);
  os::EndProcess(exit_code);
}

namespace testing {

void UseTestClock(std::uint32_t tick_ms, const UtcTime& utc) {
  test_clock = TestClock{true, tick_ms, utc};
}
void UseSystemClock() {
  // Only the flag changes; the stored tick count and UTC time stay.
  test_clock.on = false;
}
void AdvanceClock(std::uint32_t milliseconds) {
  test_clock.tick_ms += milliseconds;  // wraps like the real 32-bit count
  // The calendar time does not wrap with the tick count, so it runs on evenly across the wrap.
  AddMilliseconds(test_clock.utc, milliseconds);
}
// Leaves the UTC time alone, so a test can put the count just before its wrap without changing the
// date.
void SetTickCount(std::uint32_t tick_ms) {
  test_clock.tick_ms = tick_ms;
}
void SetUtcTime(const UtcTime& utc) {
  test_clock.utc = utc;
}

// Counts from this moment, not from the calls already made, and replaces a failure still armed for
// the same kind. An nth of 0 disarms it.
void FailCall(Call call, int nth) {
  faults.fail_at[static_cast<int>(call)] = nth;
}
void ClearFaults() {
  faults = Faults{};
}
int CallCount(Call call) {
  return faults.calls[static_cast<int>(call)];
}

void TrapEndProcess(bool trap) {
  trap_end = trap;
}
void RecordProcesses(bool record) {
  // Switching either way empties the list, so it must be read before recording is turned off.
  record_processes = record;
  started_processes.clear();
}
// Refers to the live list: later starts show up in it, and RecordProcesses empties it.
const std::vector<std::string>& StartedProcesses() {
  return started_processes;
}

}  // namespace testing
}  // namespace zv::platform
