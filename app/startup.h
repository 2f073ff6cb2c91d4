// The client's start-up: builds the whole user interface in its fixed order, ready for the main
// loop. The program entry, which then enters the main loop, is separate so tests can start up.
#pragma once

#include <windows.h>

namespace zv::app {

// Builds the window class and font, the client's state, the main window with its tooltips, menus,
// controls, quote board and status bar, the tray record and the log-on dialog, gives the lists
// their headers, makes the journal folders, then shows the main window. Ends the process (code 5)
// when the zv_hdr resource is missing.
void StartUp(HINSTANCE instance);

}  // namespace zv::app
