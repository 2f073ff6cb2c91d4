// Small helpers that make the program's kinds of control (push button, frame, edit box, label,
// drop-down list, list box) with their styles and font, register them in the control table, add
// hover texts, and watch a control's keys. Which controls exist and where is the builders' part.

// windows.h must come first: the shell and common-control headers build on its types.
#include <windows.h>

#include <commctrl.h>

#include "ui/win32/controls.h"

namespace zv::ui::win32 {
namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr UINT_PTR kKeyWatchId = 1;

// Key-up reaches the logic after the control has handled the key itself, so a handler sees the
// text as changed by it. A Tab character is dropped: focus never moves by Tab, and an edit box
// must not take it as text either.
LRESULT CALLBACK KeyWatch(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR) {
  if (message == WM_CHAR && wparam == VK_TAB) return 0;
  LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
  if (message == WM_KEYUP) OnControlKeyUp(ControlOf(hwnd), static_cast<int>(wparam));
  return result;
}

}  // namespace

HWND CreateChild(const ChildSpec& spec) {
  HWND hwnd = CreateWindowExA(spec.ex_style, spec.window_class, spec.text, kChild | spec.style,
                              spec.box.left, spec.box.top, spec.box.width, spec.box.height,
                              spec.parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)),
                              TheWindows().instance, nullptr);
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
  Bind(spec.id, hwnd);
  return hwnd;
}

HWND CreatePushButton(HWND parent, Control id, Box box, const char* text) {
  return CreateChild({parent, id, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, box, text});
}

HWND CreateFrame(HWND parent, Control id, Box box, const char* text) {
  return CreateChild(
      {parent, id, "BUTTON", WS_TABSTOP | BS_GROUPBOX | BS_LEFT | BS_NOTIFY, 0, box, text});
}

HWND CreateEditBox(HWND parent, Control id, Box box, const char* text) {
  HWND hwnd = CreateChild({parent, id, "EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_NOHIDESEL,
                           WS_EX_CLIENTEDGE, box, text});
  WatchKeys(hwnd);
  return hwnd;
}

HWND CreateLabel(HWND parent, Control id, Box box, const char* text, DWORD extra_style) {
  return CreateChild(
      {parent, id, "STATIC", SS_NOTIFY | SS_CENTERIMAGE | extra_style, 0, box, text});
}

HWND CreateDropDown(HWND parent, Control id, Box box) {
  return CreateChild({parent, id, "COMBOBOX",
                      WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT | CBS_HASSTRINGS, 0,
                      box, ""});
}

HWND CreateListBox(HWND parent, Control id, Box box) {
  HWND hwnd = CreateChild({parent, id, "LISTBOX",
                           WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_HASSTRINGS |
                               LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT,
                           0, box, ""});
  WatchKeys(hwnd);
  return hwnd;
}

void UseListFont(HWND control) {
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(ListFont()), FALSE);
}

void WatchKeys(HWND control) {
  SetWindowSubclass(control, KeyWatch, kKeyWatchId, 0);
}

void CreateTooltips() {
  // No owner, so the tips also show over the log-on dialog; TTS_ALWAYSTIP shows them while the
  // window is inactive too.
  HWND tips = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOANIMATE,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, TheWindows().instance, nullptr);
  SendMessageA(tips, TTM_ACTIVATE, TRUE, 0);
  TheWindows().tooltips = tips;
}

void AddHoverText(HWND control, const char* text) {
  TOOLINFOA tool{};
  tool.cbSize = sizeof(tool);
  // The tool is the control itself, and the tooltip watches its mouse by subclassing it.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(control);
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<char*>(text);  // copied by the tooltip control
  SendMessageA(TheWindows().tooltips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace zv::ui::win32
