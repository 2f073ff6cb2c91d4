// The program entry of zvtrader.exe: start-up, then the main loop, which never returns. The
// program ends only through the main window's close request.
#include <windows.h>

#include "app/main_loop.h"
#include "app/startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  zv::app::StartUp(instance);
  zv::MainLoop();
}
