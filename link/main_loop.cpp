// The main loop and the connection (placeholder bodies until the link lands).
#include "link/main_loop.h"

namespace zv {

LinkState Link;

double Now() { return platform::TickCount() / 1000.0; }
void InitLink() { Link = LinkState{}; }
void RunPass() {}
void MainLoop() {
  for (;;) {
    RunPass();
    platform::Sleep(50);
  }
}
void SendRecord(std::string_view) {}
void DropConnection() {}
void ShowStatusMessage() {}
void ShowMarketStatus(std::string_view) {}

}  // namespace zv
