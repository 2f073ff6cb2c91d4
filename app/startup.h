// The client's start-up: builds the whole user interface in its fixed order, ready for the main
// loop. The program entry, which then enters the main loop, is separate so tests can start up.
#pragma once

#include <windows.h>

namespace zv::app {

// Steps 1 to 13: state, window class and fonts, main window, tooltips, menus, controls, quote
// board, status bar, tray record, log-on dialog, list headers and journal folders, then shows the
// main window. Ends the process (code 5) when the zv_hdr resource is missing.
void StartUp(HINSTANCE instance);

}  // namespace zv::app
