// The notification-area icon: minimising the main window parks it there, and releasing the left
// mouse button over the icon brings the window back and removes the icon.

// windows.h must come first: the shell and common-control headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

struct Tray {
  NOTIFYICONDATAA record{};
  bool in_tray = false;
  int adds = 0;
};

Tray& TheTray() {
  static Tray tray;
  return tray;
}

}  // namespace

void PrepareTrayIcon() {
  NOTIFYICONDATAA& record = TheTray().record;
  // The first-version layout (88 bytes): every shell accepts it, and the program needs nothing
  // that later versions added.
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = TheWindows().main;
  // Any identifier fixed for the run will do; the module handle's value serves.
  record.uID = static_cast<UINT>(reinterpret_cast<UINT_PTR>(TheWindows().instance));
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = kTrayMessage;
  std::strncpy(record.szTip, "Zelvar Trader", 63);  // at most 64 bytes with the NUL
}

bool DockInTray() {
  Tray& tray = TheTray();
  if (tray.in_tray) return false;
  tray.record.hIcon = reinterpret_cast<HICON>(GetClassLongPtrA(TheWindows().main, GCLP_HICONSM));
  // The result is not looked at: without an icon the window is hidden all the same.
  Shell_NotifyIconA(NIM_ADD, &tray.record);
  ++tray.adds;
  ShowWindow(TheWindows().main, SW_HIDE);
  tray.in_tray = true;
  return true;
}

void OnTrayIcon(UINT mouse_event) {
  if (mouse_event != WM_LBUTTONUP) return;  // a right click has no handler bound
  Tray& tray = TheTray();
  tray.in_tray = false;
  ShowWindow(TheWindows().main, SW_SHOWNORMAL);
  // The minimise hid the owned windows (an open log-on dialog); coming back from hidden, the
  // window does not show them again by itself. Only those the minimise hid come back.
  ShowOwnedPopups(TheWindows().main, TRUE);
  SetForegroundWindow(TheWindows().main);
  Shell_NotifyIconA(NIM_DELETE, &tray.record);
}

bool InTray() {
  return TheTray().in_tray;
}
int TrayIconAdds() {
  return TheTray().adds;
}

}  // namespace zv::ui::win32
