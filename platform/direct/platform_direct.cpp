// The platform seam as the shipped program has it: each operation goes straight to its system
// call. The test programs link a steerable seam in its place, with a settable clock and injected
// failures; none of that is built into the program.
#include "platform/os.h"
#include "platform/platform.h"

namespace zv::platform {

std::uint32_t TickCount() {
  return os::TickCount();
}
UtcTime CurrentUtcTime() {
  return os::CurrentUtcTime();
}
void Sleep(std::uint32_t milliseconds) {
  os::Sleep(milliseconds);
}

bool StartSockets() {
  return os::StartSockets();
}
std::string ResolveHost(std::string_view host_name) {
  return os::ResolveHost(host_name);
}
Socket OpenTcpSocket() {
  return os::OpenTcpSocket();
}
bool SetNonBlocking(Socket socket) {
  return os::SetNonBlocking(socket);
}
ConnectResult Connect(Socket socket, std::string_view dotted_address, std::uint16_t port) {
  return os::Connect(socket, dotted_address, port);
}

PollResult PollError(Socket socket) {
  return os::PollError(socket);
}
PollResult PollWritable(Socket socket) {
  return os::PollWritable(socket);
}
PollResult PollReadable(Socket socket) {
  return os::PollReadable(socket);
}
PollResult WaitWritable(Socket socket, std::uint32_t milliseconds) {
  return os::WaitWritable(socket, milliseconds);
}
PollResult WaitReadable(Socket socket, std::uint32_t milliseconds) {
  return os::WaitReadable(socket, milliseconds);
}

int Send(Socket socket, const void* data, std::size_t size) {
  return os::Send(socket, data, size);
}
int Receive(Socket socket, void* buffer, std::size_t size) {
  return os::Receive(socket, buffer, size);
}
bool CreateFolder(std::string_view path) {
  return os::CreateFolder(path);
}
bool AppendToFile(std::string_view path, std::string_view bytes) {
  return os::AppendToFile(path, bytes);
}

void StartProcess(std::string_view command_line) {
  os::StartProcess(command_line);
}
void EndProcess(int exit_code) {
  os::EndProcess(exit_code);
}

}  // namespace zv::platform
