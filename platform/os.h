// The system calls behind the platform seam, one implementation per platform (posix/, win32/).
// Only the seam's definitions call these: the program's direct one, the tests' one that adds the
// test clock and the failure injection on top, and the few operations that both share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zv::platform::os {

std::uint32_t TickCount();
UtcTime CurrentUtcTime();
void Sleep(std::uint32_t milliseconds);

bool StartSockets();
std::string ResolveHost(std::string_view host_name);
Socket OpenTcpSocket();
bool SetNonBlocking(Socket socket);
ConnectResult Connect(Socket socket, std::string_view dotted_address, std::uint16_t port);
PollResult PollError(Socket socket);
PollResult PollWritable(Socket socket);
PollResult PollReadable(Socket socket);
PollResult WaitWritable(Socket socket, std::uint32_t milliseconds);
PollResult WaitReadable(Socket socket, std::uint32_t milliseconds);
int Send(Socket socket, const void* data, std::size_t size);
int Receive(Socket socket, void* buffer, std::size_t size);
void Shutdown(Socket socket);
void Close(Socket socket);

bool FolderExists(std::string_view path);
bool PathExists(std::string_view path);
bool CreateFolder(std::string_view path);
bool AppendToFile(std::string_view path, std::string_view bytes);

void StartProcess(std::string_view command_line);
[[noreturn]] void EndProcess(int exit_code);

}  // namespace zv::platform::os
