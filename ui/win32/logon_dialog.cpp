// The log-on dialog: a small owned tool window with the ID and password boxes and the Log On
// button, created hidden at start-up. Its keys and its closing are handled by the log-on logic.
#include "ui/win32/controls.h"
#include "ui/win32/layout.h"
#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

HWND CreateDialogWindow() {
  // Owned by the main window: it stays above it and has no taskbar button. A tool window shows
  // only a close box; no sizing border.
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME;
  Span x = CentreOnAxis(GetSystemMetrics(SM_CXSCREEN), kDialogWidth);
  Span y = CentreOnAxis(GetSystemMetrics(SM_CYSCREEN), kDialogHeight);
  HWND dialog = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WindowClassName(),
                                "Zelvar Trader Log On", kStyle, x.start, y.start, x.size, y.size,
                                TheWindows().main, nullptr, TheWindows().instance, nullptr);
  TheWindows().dialog = dialog;
  Bind(Control::kLogOnDialog, dialog);
  return dialog;
}

}  // namespace

void CreateLogOnDialog() {
  HWND dialog = CreateDialogWindow();
  CreateLabel(dialog, Control::kIdLabel, {25, 8, 48, 20}, "ID:");
  HWND id_box = CreateEditBox(dialog, Control::kIdBox, {77, 8, 60, 20}, "");
  AddHoverText(id_box, "Write down your trader ID");
  CreateLabel(dialog, Control::kPasswordLabel, {25, 36, 48, 20}, "Password:");
  HWND password_box = CreateEditBox(dialog, Control::kPasswordBox, {77, 36, 60, 20}, "");
  SendMessageA(password_box, EM_SETPASSWORDCHAR, '*', 0);
  AddHoverText(password_box, "Write down your password");
  CreatePushButton(dialog, Control::kLogOnButton, {77, 64, 60, 20}, "Log On");
}

}  // namespace zv::ui::win32
