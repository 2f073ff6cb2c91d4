// The seam's operations that no test steers: the same in the program and in its tests, so they are
// defined once, beside the portable logic, whichever seam (direct or steerable) a program links.
#include "platform/os.h"
#include "platform/platform.h"

namespace zv::platform {

void Shutdown(Socket socket) {
  os::Shutdown(socket);
}
void Close(Socket socket) {
  os::Close(socket);
}

bool FolderExists(std::string_view path) {
  return os::FolderExists(path);
}
bool PathExists(std::string_view path) {
  return os::PathExists(path);
}

}  // namespace zv::platform
