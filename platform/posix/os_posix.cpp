// The POSIX system calls behind the platform seam: clocks, IPv4 TCP sockets with Winsock's poll
// meanings, Windows-style paths over a case-sensitive file system, and spawning commands.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/os.h"

extern char** environ;

namespace zv::platform::os {
namespace {

// kNoSocket is 0, so a socket must never sit on descriptor 0; this also keeps every call made
// with kNoSocket (or a negative value) away from whatever the process has on standard input.
bool IsSocketValue(Socket socket) {
  return socket > 0 && socket <= 0x7fffffff;
}

int Fd(Socket socket) {
  return static_cast<int>(socket);
}

// One poll, zero-timeout unless a wait is given. Returns the revents, or -1 when the descriptor
// is not open.
int PollNow(Socket socket, short events, int timeout_ms = 0) {
  if (!IsSocketValue(socket)) return -1;
  pollfd p{Fd(socket), events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || (p.revents & POLLNVAL)) return -1;
  return p.revents;
}

#ifdef POLLRDHUP
constexpr short kHangUp = POLLHUP | POLLRDHUP;
#else
constexpr short kHangUp = POLLHUP;
#endif

int PendingSocketError(Socket socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

bool IsConnected(Socket socket) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  return ::getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

ConnectResult FinishInterruptedConnect(Socket socket) {
  pollfd p{Fd(socket), POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return PendingSocketError(socket) == 0 && IsConnected(socket) ? ConnectResult::kConnected
                                                                : ConnectResult::kFailed;
}

// The link expects the error poll to notice a server that has gone away, but poll() shows the
// peer's close only as readable (and a hang-up): a one-byte peek that gives 0 bytes is the end of
// the stream, while data still waiting is received before the close counts.
bool PeerClosed(Socket socket) {
  char byte;
  ssize_t n;
  do {
    n = ::recv(Fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

// ---- Paths ----

// Finds an entry of the folder whose name matches regardless of case; the exact name wins.
std::string MatchEntry(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return name;
  const std::string probe = folder.empty() ? name : folder + "/" + name;
  struct stat st;
  if (::lstat(probe.c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Turns "trades\ex7-261222.txt" into "Trades/ex7-261222.txt" when a folder "Trades" exists:
// backslashes become slashes, and each component is matched without case against what is already
// there, so the folders made as "Trades" and "News" are found whatever case the caller writes.
std::string NativePath(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string out = !text.empty() && text[0] == '/' ? "/" : "";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (!part.empty()) {
      const std::string matched = MatchEntry(out, part);
      if (!out.empty() && out.back() != '/') out += '/';
      out += matched;
    }
    start = end + 1;
  }
  if (!text.empty() && text.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---- Time ----

std::uint32_t TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps like GetTickCount
}

UtcTime CurrentUtcTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::gmtime_r(&ts.tv_sec, &tm);
  return UtcTime{tm.tm_year + 1900,
                 tm.tm_mon + 1,
                 tm.tm_mday,
                 tm.tm_hour,
                 tm.tm_min,
                 tm.tm_sec,
                 static_cast<int>(ts.tv_nsec / 1000000)};
}

void Sleep(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---- Sockets ----

// Nothing to start on POSIX. SIGPIPE is left alone: every send passes MSG_NOSIGNAL instead.
bool StartSockets() {
  return true;
}

std::string ResolveHost(std::string_view host_name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(std::string(host_name).c_str(), nullptr, &hints, &result) != 0) return "";
  std::string dotted;
  if (result != nullptr && result->ai_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) dotted = text;
  }
  ::freeaddrinfo(result);
  return dotted;
}

Socket OpenTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == 0) {
    // Standard input was closed, so the socket took descriptor 0, which reads as "no socket".
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  return fd > 0 ? fd : kNoSocket;
}

bool SetNonBlocking(Socket socket) {
  if (!IsSocketValue(socket)) return false;
  const int flags = ::fcntl(Fd(socket), F_GETFL);
  return flags >= 0 && ::fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

ConnectResult Connect(Socket socket, std::string_view dotted_address, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(dotted_address).c_str(), &address.sin_addr) != 1)
    return ConnectResult::kFailed;
  if (!IsSocketValue(socket)) return ConnectResult::kFailed;
  if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return ConnectResult::kConnected;
  if (errno == EINPROGRESS) return ConnectResult::kInProgress;
  // A signal cut a blocking connect short; the kernel carries on with it, so wait for the end.
  if (errno == EINTR) return FinishInterruptedConnect(socket);
  return ConnectResult::kFailed;
}

// Winsock puts a failed connect and a broken connection in the exception set. Here a reset shows
// as POLLERR, a failed connect as a pending SO_ERROR, and a peer's close as readable with nothing
// to read: the peek tells the end of the stream apart from data still waiting, so records that
// arrived before the close are received before the close is noticed.
PollResult PollError(Socket socket) {
  const int revents = PollNow(socket, POLLIN | kHangUp);
  if (revents < 0) return PollResult::kFailed;
  if (revents & POLLERR) return PollResult::kYes;
  if (PendingSocketError(socket) != 0) return PollResult::kYes;
  if ((revents & (POLLIN | kHangUp)) && PeerClosed(socket)) return PollResult::kYes;
  return PollResult::kNo;
}

PollResult PollWritable(Socket socket) {
  return WaitWritable(socket, 0);
}

PollResult PollReadable(Socket socket) {
  return WaitReadable(socket, 0);
}

PollResult WaitWritable(Socket socket, std::uint32_t milliseconds) {
  const int revents = PollNow(socket, POLLOUT, static_cast<int>(milliseconds));
  if (revents < 0) return PollResult::kFailed;
  return (revents & POLLOUT) && IsConnected(socket) ? PollResult::kYes : PollResult::kNo;
}

PollResult WaitReadable(Socket socket, std::uint32_t milliseconds) {
  const int revents = PollNow(socket, POLLIN, static_cast<int>(milliseconds));
  if (revents < 0) return PollResult::kFailed;
  return revents & (POLLIN | POLLHUP | POLLERR) ? PollResult::kYes : PollResult::kNo;
}

int Send(Socket socket, const void* data, std::size_t size) {
  if (!IsSocketValue(socket)) return -1;
  ssize_t n;
  do {
    n = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int Receive(Socket socket, void* buffer, std::size_t size) {
  if (!IsSocketValue(socket)) return -1;
  ssize_t n;
  do {
    n = ::recv(Fd(socket), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

void Shutdown(Socket socket) {
  if (IsSocketValue(socket)) ::shutdown(Fd(socket), SHUT_RDWR);
}

void Close(Socket socket) {
  if (IsSocketValue(socket)) ::close(Fd(socket));
}

// ---- Files and folders ----

bool FolderExists(std::string_view path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(std::string_view path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0;
}

bool CreateFolder(std::string_view path) {
  return ::mkdir(NativePath(path).c_str(), 0755) == 0;
}

bool AppendToFile(std::string_view path, std::string_view bytes) {
  const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  ok = ::fsync(fd) == 0 && ok;  // the journal must be on disk before the file is closed
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// ---- Processes ----

void StartProcess(std::string_view command_line) {
  // The command is never waited for, yet must not stay behind as a zombie, and the process's
  // SIGCHLD handling is left as it is: a short-lived shell starts the command in the background
  // and ends at once, so the command is handed to init and only the shell is reaped here.
  const std::string command(command_line);
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char script[] = "eval \"$1\" &";
  char name[] = "sh";
  char* argv[] = {sh, dash_c, script, name, const_cast<char*>(command.c_str()), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void EndProcess(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace zv::platform::os
