// The Win32 system calls behind the platform seam: Windows Sockets 1.1, the kernel's clocks,
// files and folders, and processes. The POSIX equivalents are beside this, with the same names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock 2 must come before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"

namespace zv::platform::os {
namespace {

// kNoSocket (0) and INVALID_SOCKET (-1 as a signed value) are never handed to Winsock: a zero
// handle is no socket, and select would only fail on it with a less telling error.
bool IsSocketValue(Socket socket) {
  return socket != kNoSocket && socket != -1;
}

SOCKET Handle(Socket socket) {
  return static_cast<SOCKET>(socket);
}

enum class Set { kRead, kWrite, kExcept };

// One select on one set, with a zero timeout unless a wait is given. 1: in the set, 0: not, -1:
// the select failed.
int SelectNow(Socket socket, Set set, std::uint32_t timeout_ms = 0) {
  if (!IsSocketValue(socket)) return -1;
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(Handle(socket), &fds);
  timeval wait{static_cast<long>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000};
  // The first argument is ignored by Winsock; it is there for Berkeley sockets.
  const int n = ::select(0, set == Set::kRead ? &fds : nullptr, set == Set::kWrite ? &fds : nullptr,
                         set == Set::kExcept ? &fds : nullptr, &wait);
  if (n == SOCKET_ERROR) return -1;
  return FD_ISSET(Handle(socket), &fds) ? 1 : 0;
}

// Winsock's exception set holds a failed non-blocking connect but not a connection the peer has
// closed or reset: that shows only as "readable", and the receive then gives 0 or an error. The
// one-byte peek tells that apart from data still waiting, which is received first.
bool PeerClosed(Socket socket) {
  char byte;
  const int n = ::recv(Handle(socket), &byte, 1, MSG_PEEK);
  if (n == 0) return true;
  return n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK;
}

// Strict dotted decimal: four parts of one to three digits, each at most 255, no leading zeros
// (as inet_pton reads it). inet_addr would also take "127.1", hex and octal forms.
bool ParseDotted(std::string_view text, unsigned char (&bytes)[4]) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
    const std::size_t start = at;
    int value = 0;
    while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + (text[at++] - '0');
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  return at == text.size();
}

// Backslashes are native; forward slashes are turned into them so both spellings work.
std::string NativePath(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

}  // namespace

// ---- Time ----

std::uint32_t TickCount() {
  return ::GetTickCount();
}

UtcTime CurrentUtcTime() {
  SYSTEMTIME st;
  ::GetSystemTime(&st);
  return UtcTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

void Sleep(std::uint32_t milliseconds) {
  ::SleepEx(milliseconds, FALSE);
}

// ---- Sockets ----

bool StartSockets() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

std::string ResolveHost(std::string_view host_name) {
  const hostent* host = ::gethostbyname(std::string(host_name).c_str());
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) return "";
  in_addr address;
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  const char* text = ::inet_ntoa(address);
  return text != nullptr ? text : "";
}

Socket OpenTcpSocket() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  return static_cast<Socket>(s);
}

bool SetNonBlocking(Socket socket) {
  if (!IsSocketValue(socket)) return false;
  u_long on = 1;
  return ::ioctlsocket(Handle(socket), FIONBIO, &on) == 0;
}

ConnectResult Connect(Socket socket, std::string_view dotted_address, std::uint16_t port) {
  unsigned char bytes[4];
  if (!ParseDotted(dotted_address, bytes) || !IsSocketValue(socket)) return ConnectResult::kFailed;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  std::memcpy(&address.sin_addr, bytes, sizeof bytes);
  if (::connect(Handle(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return ConnectResult::kConnected;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectResult::kInProgress
                                               : ConnectResult::kFailed;
}

PollResult PollError(Socket socket) {
  const int except = SelectNow(socket, Set::kExcept);
  if (except < 0) return PollResult::kFailed;
  if (except > 0) return PollResult::kYes;
  const int readable = SelectNow(socket, Set::kRead);
  if (readable < 0) return PollResult::kFailed;
  return readable > 0 && PeerClosed(socket) ? PollResult::kYes : PollResult::kNo;
}

PollResult PollWritable(Socket socket) {
  return WaitWritable(socket, 0);
}

PollResult PollReadable(Socket socket) {
  return WaitReadable(socket, 0);
}

PollResult WaitWritable(Socket socket, std::uint32_t milliseconds) {
  const int n = SelectNow(socket, Set::kWrite, milliseconds);
  return n < 0 ? PollResult::kFailed : n > 0 ? PollResult::kYes : PollResult::kNo;
}

PollResult WaitReadable(Socket socket, std::uint32_t milliseconds) {
  const int n = SelectNow(socket, Set::kRead, milliseconds);
  return n < 0 ? PollResult::kFailed : n > 0 ? PollResult::kYes : PollResult::kNo;
}

int Send(Socket socket, const void* data, std::size_t size) {
  if (!IsSocketValue(socket)) return -1;
  const int n = ::send(Handle(socket), static_cast<const char*>(data), static_cast<int>(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int Receive(Socket socket, void* buffer, std::size_t size) {
  if (!IsSocketValue(socket)) return -1;
  const int n = ::recv(Handle(socket), static_cast<char*>(buffer), static_cast<int>(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void Shutdown(Socket socket) {
  if (IsSocketValue(socket)) ::shutdown(Handle(socket), SD_BOTH);
}

void Close(Socket socket) {
  if (IsSocketValue(socket)) ::closesocket(Handle(socket));
}

// ---- Files and folders ----

bool FolderExists(std::string_view path) {
  const DWORD attributes = ::GetFileAttributesA(NativePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(std::string_view path) {
  return ::GetFileAttributesA(NativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(std::string_view path) {
  return ::CreateDirectoryA(NativePath(path).c_str(), nullptr) != 0;
}

// FILE_APPEND_DATA alone makes every write land at the end, and OPEN_ALWAYS creates a missing
// file; FILE_SHARE_READ lets others read the journal while it is written.
bool AppendToFile(std::string_view path, std::string_view bytes) {
  const HANDLE file = ::CreateFileA(NativePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file, bytes);
  ok = ::FlushFileBuffers(file) != 0 && ok;
  ok = ::CloseHandle(file) != 0 && ok;
  return ok;
}

// ---- Processes ----

void StartProcess(std::string_view command_line) {
  std::string command(command_line);  // CreateProcessA may write into its command line
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &process))
    return;
  // Not waited for: the handles are let go at once so the process is not kept by them.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

void EndProcess(int exit_code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(exit_code));
}

}  // namespace zv::platform::os
