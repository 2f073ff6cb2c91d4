// The POSIX system calls behind the platform seam (placeholder bodies until they land).
#include <ctime>
#include <cstdlib>
#include <thread>

#include "platform/os.h"

namespace zv::platform::os {

std::uint32_t TickCount() { return 0; }
UtcTime CurrentUtcTime() { return {}; }
void Sleep(std::uint32_t) {}
bool StartSockets() { return true; }
std::string ResolveHost(std::string_view) { return ""; }
Socket OpenTcpSocket() { return kNoSocket; }
bool SetNonBlocking(Socket) { return false; }
ConnectResult Connect(Socket, std::string_view, std::uint16_t) { return ConnectResult::kFailed; }
PollResult PollError(Socket) { return PollResult::kFailed; }
PollResult PollWritable(Socket) { return PollResult::kFailed; }
PollResult PollReadable(Socket) { return PollResult::kFailed; }
int Send(Socket, const void*, std::size_t) { return -1; }
int Receive(Socket, void*, std::size_t) { return -1; }
void Shutdown(Socket) {}
void Close(Socket) {}
bool FolderExists(std::string_view) { return false; }
bool PathExists(std::string_view) { return false; }
bool CreateFolder(std::string_view) { return false; }
bool AppendToFile(std::string_view, std::string_view) { return false; }
void StartProcess(std::string_view) {}
void EndProcess(int exit_code) { std::exit(exit_code); }

}  // namespace zv::platform::os
