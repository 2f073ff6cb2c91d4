// The one window class of both top-level windows and its window procedure: each message goes to
// its own handler, and control notifications and keys become the program's own events for the
// logic. What the menu items do and the tray icon's life are kept apart.
#include "ui/ui_events.h"
#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

constexpr char kClassName[] = "ZelvarTrader";

// A notification's number means something else for each kind of control. Those the logic has no
// event for (a focus change, an edit box's change) go nowhere.
bool EventOf(Control control, int notification, Event* event) {
  switch (control) {
    case Control::kOpenOrderList:
    case Control::kExecutionList:
    case Control::kNewsList:
      if (notification == LBN_DBLCLK) *event = Event::kDoubleClicked;
      if (notification == LBN_SELCHANGE) *event = Event::kClicked;
      return notification == LBN_DBLCLK || notification == LBN_SELCHANGE;
    case Control::kSymbolBox:
    case Control::kOrderTypeBox:
    case Control::kTimeInForceBox:
    case Control::kAonBox:
      *event = Event::kChosen;
      return notification == CBN_SELENDOK;
    default:
      *event = Event::kClicked;
      return notification == BN_CLICKED;
  }
}

Key KeyOf(int virtual_key) {
  switch (virtual_key) {
    case VK_TAB:
      return Key::kTab;
    case VK_RETURN:
      return Key::kEnter;
    case VK_ESCAPE:
      return Key::kEscape;
    case VK_DELETE:
      return Key::kDelete;
    default:
      return Key::kOther;
  }
}

LRESULT OnCommand(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  int id = LOWORD(wparam);
  int code = HIWORD(wparam);
  if (lparam == 0 && code == 0) {
    RunMenuCommand(id);  // a menu item (accelerators, code 1, the program has none)
    return 0;
  }
  Control control = ControlOf(reinterpret_cast<HWND>(lparam));
  if (control != Control::kMainWindow) OnControlCommand(control, code);
  return DefWindowProcA(hwnd, WM_COMMAND, wparam, lparam);
}

LRESULT OnControlColour(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  HBRUSH brush = nullptr;
  if (AnswerControlColour(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam), &brush))
    return reinterpret_cast<LRESULT>(brush);
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Neither window is ever destroyed by the platform: the handlers decide what closing means.
LRESULT OnClose(HWND hwnd) {
  if (hwnd == TheWindows().main) {
    HandleEvent(Control::kMainWindow, Event::kCloseAsked);
  } else if (hwnd == TheWindows().dialog) {
    HandleEvent(Control::kLogOnDialog, Event::kCloseAsked);
  }
  return 0;
}

LRESULT OnSize(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  if (hwnd == TheWindows().main) {
    if (wparam == SIZE_MINIMIZED && DockInTray()) return 0;
    // Moving the bar to 0, 0 with no size makes it lay itself out again along the bottom edge.
    if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED)
      MoveWindow(TheWindows().status_bar, 0, 0, 0, 0, TRUE);
  }
  return DefWindowProcA(hwnd, WM_SIZE, wparam, lparam);
}

}  // namespace

bool RegisterWindowClass(HINSTANCE instance) {
  TheWindows().instance = instance;
  // AppIco holds one 16 x 16 picture; it is stretched for the 32 x 32 large icon.
  TheWindows().large_icon =
      static_cast<HICON>(LoadImageA(instance, "AppIco", IMAGE_ICON, 32, 32, 0));
  TheWindows().small_icon =
      static_cast<HICON>(LoadImageA(instance, "AppIco", IMAGE_ICON, 16, 16, 0));
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hIcon = TheWindows().large_icon;
  window_class.hIconSm = TheWindows().small_icon;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  return RegisterClassExA(&window_class) != 0;
}

const char* WindowClassName() {
  return kClassName;
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(hwnd, wparam, lparam);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      return OnControlColour(hwnd, message, wparam, lparam);
    case WM_CLOSE:
      return OnClose(hwnd);
    case WM_SIZE:
      return OnSize(hwnd, wparam, lparam);
    case kTrayMessage:
      OnTrayIcon(static_cast<UINT>(lparam));
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

void OnControlCommand(Control control, int notification) {
  Event event;
  if (EventOf(control, notification, &event)) HandleEvent(control, event);
}

void OnControlKeyUp(Control control, int virtual_key) {
  HandleEvent(control, Event::kKeyReleased, KeyOf(virtual_key));
}

}  // namespace zv::ui::win32
