// The platform seam: time, sockets, files, folders and processes, as the client's logic needs them.
// Each operation has two definitions: a direct one that the shipped program links, and one that the
// test programs link and can steer; the system calls behind both have one implementation per
// platform. Nothing here knows about windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

// ---- Time -----------------------------------------------------------------------------------

// Milliseconds since system start as a 32-bit count: it wraps to 0 after about 49.7 days.
std::uint32_t TickCount();

struct UtcTime {
  int year = 2000;  // full year, e.g. 2026
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

UtcTime CurrentUtcTime();

// Renders a time or date through one of the pictures the client uses: "HH:mm:ss" (24-hour),
// "yy-MM-dd" and "-yyMMdd". Letters H, m, s, y, M and d, doubled, are fields; any other character
// is copied as it stands.
std::string FormatUtc(const UtcTime& time, std::string_view picture);

// Blocks the thread for the given time. Under a test clock it advances that clock instead.
void Sleep(std::uint32_t milliseconds);

// ---- Sockets --------------------------------------------------------------------------------

// An IPv4 TCP socket; kNoSocket means none (the link's "none (0)").
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = 0;

enum class ConnectResult { kConnected, kInProgress, kFailed };

// Result of a zero-timeout poll: the condition holds, does not hold, or the poll itself failed
// (as it does for kNoSocket or a closed socket).
enum class PollResult { kYes, kNo, kFailed };

// Starts the socket library (Windows Sockets 1.1); harmless to call repeatedly.
bool StartSockets();

// The first IPv4 address of a host name as dotted text, or "" when it cannot be resolved.
std::string ResolveHost(std::string_view host_name);

// A new blocking IPv4 stream socket, or kNoSocket.
Socket OpenTcpSocket();
bool SetNonBlocking(Socket socket);

// Connects to a dotted IPv4 address. A non-blocking socket gives kInProgress while the outcome is
// unknown. Text that is not a dotted IPv4 address gives kFailed without touching the network.
ConnectResult Connect(Socket socket, std::string_view dotted_address, std::uint16_t port);

// Zero-timeout polls with Winsock's meaning. Error: a non-blocking connect has failed, or the
// connection is broken (reset, or closed by the peer). Writable: connected and able to send.
// Readable: data is waiting, or a receive would return at once (end of stream, error).
PollResult PollError(Socket socket);
PollResult PollWritable(Socket socket);
PollResult PollReadable(Socket socket);

// The same conditions, waited for up to the given time: kNo once it has passed. Under a test
// clock the real wait is cut to a moment (a loopback peer that answers does so within it) and
// the clock is moved on by the whole time when nothing came, so a silent peer costs no real time.
PollResult WaitWritable(Socket socket, std::uint32_t milliseconds);
PollResult WaitReadable(Socket socket, std::uint32_t milliseconds);

// Bytes sent or received, or -1 on error; Receive gives 0 at the end of the stream.
int Send(Socket socket, const void* data, std::size_t size);
int Receive(Socket socket, void* buffer, std::size_t size);

// Shuts the connection down in both directions; Close releases the socket.
void Shutdown(Socket socket);
void Close(Socket socket);

// ---- Files and folders ----------------------------------------------------------------------

// Paths may be written the Windows way ("trades\ex42-261222.txt"): a backslash separates folders,
// and folder names match regardless of case, on every platform.
bool FolderExists(std::string_view path);
bool PathExists(std::string_view path);
bool CreateFolder(std::string_view path);

// Appends the bytes to the file, creating it when missing, flushes them to disk and closes it.
// Others may read the file meanwhile. False when any step fails.
bool AppendToFile(std::string_view path, std::string_view bytes);

// ---- Processes ------------------------------------------------------------------------------

// Starts a command line as a new process without waiting for it; the outcome is not reported.
void StartProcess(std::string_view command_line);

// Ends the process with the exit code. Under a test hook the code is recorded instead.
[[noreturn]] void EndProcess(int exit_code);

}  // namespace zv::platform
