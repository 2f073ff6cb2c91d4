// The UI operations the logic calls, mapped onto the real controls: text, list box and drop-down
// messages, visibility, focus, colours, the status bar, message boxes and the message pump. This is
// the one place where an intent of the logic becomes a Win32 call.

// windows.h must come first: the shell and common-control headers build on its types.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "ui/ui_ops.h"
#include "ui/win32/win32_ui.h"

namespace zv::ui {
namespace {

using win32::Handle;

// Win32 wants NUL-terminated text; the logic hands over views.
std::string Terminated(std::string_view text) {
  return std::string(text);
}

LRESULT Send(Control control, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  return SendMessageA(Handle(control), message, wparam, lparam);
}

LPARAM TextParam(const std::string& text) {
  return reinterpret_cast<LPARAM>(text.c_str());
}

bool IsTopLevel(Control control) {
  return control == Control::kMainWindow || control == Control::kLogOnDialog;
}

}  // namespace

void SetText(Control control, std::string_view text) {
  SetWindowTextA(Handle(control), Terminated(text).c_str());
}

std::string GetText(Control control) {
  HWND hwnd = Handle(control);
  std::string text(GetWindowTextLengthA(hwnd) + 1, '\0');
  text.resize(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size())));
  return text;
}

int TextLength(Control control) {
  return GetWindowTextLengthA(Handle(control));
}

void ListAppend(Control list, std::string_view line) {
  Send(list, LB_ADDSTRING, 0, TextParam(Terminated(line)));
}

void ListInsertTop(Control list, std::string_view line) {
  Send(list, LB_INSERTSTRING, 0, TextParam(Terminated(line)));
}

void ListDelete(Control list, int index) {
  Send(list, LB_DELETESTRING, index);
}
void ListClear(Control list) {
  Send(list, LB_RESETCONTENT);
}
int ListCount(Control list) {
  return static_cast<int>(Send(list, LB_GETCOUNT));
}

std::string ListLine(Control list, int index) {
  LRESULT length = Send(list, LB_GETTEXTLEN, index);
  if (length == LB_ERR) return "";
  std::string line(length + 1, '\0');
  LRESULT copied = Send(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()));
  line.resize(copied == LB_ERR ? 0 : copied);
  return line;
}

int ListSelection(Control list) {
  return static_cast<int>(Send(list, LB_GETCURSEL));
}

void ListSelect(Control list, int index) {
  Send(list, LB_SETCURSEL, index);
}

// The place of the message being handled (the double-click's), not where the mouse is now. The
// list box answers with the nearest line and a high word of 1 when the point lies on none.
int ListLineAtPointer(Control list) {
  const DWORD place = GetMessagePos();
  POINT point{static_cast<short>(LOWORD(place)), static_cast<short>(HIWORD(place))};
  ScreenToClient(Handle(list), &point);
  const LRESULT item = Send(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
  if (HIWORD(item) != 0) return -1;
  return LOWORD(item);
}

void ComboInsert(Control combo, int index, std::string_view item) {
  // A fixed position: the item lands there whatever CBS_SORT would do.
  Send(combo, CB_INSERTSTRING, index, TextParam(Terminated(item)));
}

void ComboAppend(Control combo, std::string_view item) {
  Send(combo, CB_ADDSTRING, 0, TextParam(Terminated(item)));
}

void ComboSelect(Control combo, int index) {
  Send(combo, CB_SETCURSEL, index);
}
int ComboSelection(Control combo) {
  return static_cast<int>(Send(combo, CB_GETCURSEL));
}

std::string ComboText(Control combo) {
  int index = ComboSelection(combo);
  LRESULT length = index < 0 ? CB_ERR : Send(combo, CB_GETLBTEXTLEN, index);
  if (length == CB_ERR) return "";
  std::string item(length + 1, '\0');
  LRESULT copied = Send(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(item.data()));
  item.resize(copied == CB_ERR ? 0 : copied);
  return item;
}

void Show(Control control, bool visible) {
  // Top-level windows come back in their normal state, from minimised too.
  int how = !visible ? SW_HIDE : IsTopLevel(control) ? SW_SHOWNORMAL : SW_SHOW;
  ShowWindow(Handle(control), how);
}

bool IsVisible(Control control) {
  // The control's own WS_VISIBLE bit: a box in the hidden main window still counts as shown.
  return (GetWindowLongPtrA(Handle(control), GWL_STYLE) & WS_VISIBLE) != 0;
}

void SetFocus(Control control) {
  ::SetFocus(Handle(control));
}

void SetTextColour(Control control, Colour colour) {
  win32::SetControlTextColour(control, colour);
}
void SetBackground(Control control, Colour colour) {
  win32::SetControlBackground(control, colour);
}
void Repaint(Control control) {
  InvalidateRect(Handle(control), nullptr, TRUE);
}

void SetStatusPart(int part, std::string_view text) {
  if (part < 0 || part >= kStatusParts) return;
  // Part number alone as wParam: the default drawing type, a sunken part.
  SendMessageA(win32::TheWindows().status_bar, SB_SETTEXTA, part, TextParam(Terminated(text)));
}

void ShowMessage(std::string_view text) {
  win32::ShowModalBox({std::string(text), "zvtrader", true, false});
}

void ShowUnownedMessage(std::string_view text) {
  win32::ShowModalBox({std::string(text), "zvtrader", false, false});
}

void PumpEvents() {
  // Never waits: only what is already queued runs. No dialog navigation (IsDialogMessage) takes
  // part, so Tab moves no focus and Enter presses no default button.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace zv::ui
