// The Win32 side of the UI: the table from ui::Control to window handles with each control's
// colours, the steps that build the windows, and the switches tests use. The portable operations
// are the seam's; the order in which start-up calls these steps is the app's.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "ui/ui_ops.h"

namespace zv::ui::win32 {

// ---- The program's top-level windows and shared resources ----
struct Windows {
  HINSTANCE instance = nullptr;
  HWND main = nullptr;
  HWND dialog = nullptr;
  HWND status_bar = nullptr;
  HWND tooltips = nullptr;
  HICON large_icon = nullptr;  // AppIco at 32 x 32
  HICON small_icon = nullptr;  // AppIco at 16 x 16
};
Windows& TheWindows();

// ---- Control table ----
// Children carry their ui::Control value as control identifier, so a WM_COMMAND or WM_CTLCOLOR*
// names its control directly.
void Bind(Control control, HWND hwnd);
HWND Handle(Control control);
// The control a child window stands for, or kMainWindow when it is none of ours.
Control ControlOf(HWND hwnd);

// A control's colours as the WM_CTLCOLOR* answer uses them; a new background replaces the brush
// and deletes the old one.
void SetControlTextColour(Control control, Colour colour);
void SetControlBackground(Control control, Colour colour);

// The WM_CTLCOLOR* answer for a child: true with *brush set when the control has a background
// brush (text colour when set, opaque background in the brush's colour); false means the
// platform paints it in its own colours.
bool AnswerControlColour(HWND control, HDC dc, HBRUSH* brush);

// ---- Fonts ----
// "MS Sans Serif" asked at height 1, or at its 8-point size where that gave a smaller font.
void CreateDefaultFont();
HFONT DefaultFont();
// "courier new" 15 medium, made on the first call.
HFONT ListFont();

// ---- Start-up steps, in the order the app calls them ----
bool RegisterWindowClass(HINSTANCE instance);
const char* WindowClassName();
HWND CreateMainWindow();
void CreateTooltips();
void CentreMainWindow();
void BuildMenuBar();
void CreateMainControls();
// Builds the heading row and the 4 x 14 cells; without the zv_hdr resource it tells the trader
// and ends the process with exit code 5.
void BuildQuoteBoardGrid();
void CreateStatusBar();
void PrepareTrayIcon();
void CreateLogOnDialog();
void ShowMainWindow();

// ---- Helpers shared by the builders ----
struct Box {
  int left, top, width, height;
};
// Hover text shown by the one tooltip control while the mouse rests on the control.
void AddHoverText(HWND control, const char* text);
// Key-up events reach the logic, and a Tab typed into the control goes nowhere.
void WatchKeys(HWND control);

// ---- Events: what each window message turns into ----
LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void OnControlCommand(Control control, int notification);
void OnControlKeyUp(Control control, int virtual_key);

// Menu item identifiers; the program refers to them only here and in the menu builder.
enum MenuCommand : int {
  kLogOnItem = 1001,
  kLogOffItem,
  kAboutItem,
  kProgramItem,
  kConceptItem,
};
void RunMenuCommand(int item);

// ---- Tray icon ----
inline constexpr UINT kTrayMessage = WM_USER + 400;
// WM_SIZE with SIZE_MINIMIZED: true when the window went into the tray (the message is handled).
bool DockInTray();
// The tray callback's mouse event (its lParam).
void OnTrayIcon(UINT mouse_event);
bool InTray();
int TrayIconAdds();  // icons added since start: Wine's tray cannot be asked what it shows

// ---- Test switches ----
// A modal box the program would show: a message box, or the About box (about = true, caption
// holding the title text and text the further lines).
struct ModalBox {
  std::string text;
  std::string caption;
  bool owned = true;
  bool about = false;
};
// While set, modal boxes are handed to the hook instead of being shown.
void SetModalBoxHook(std::function<void(const ModalBox&)> hook);
// Shows the box, or hands it to the hook.
void ShowModalBox(const ModalBox& box);

}  // namespace zv::ui::win32
