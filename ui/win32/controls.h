// Helpers that make one control of each kind the program uses, with its style and the default
// font, and register it in the control table. The builders decide which controls exist and where.
#pragma once

#include <windows.h>

#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {

struct ChildSpec {
  HWND parent;
  Control id;
  const char* window_class;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
  DWORD ex_style;
  Box box;
  const char* text;
};
HWND CreateChild(const ChildSpec& spec);

HWND CreatePushButton(HWND parent, Control id, Box box, const char* text);
HWND CreateFrame(HWND parent, Control id, Box box, const char* text);
// Edit boxes and list boxes deliver their key-up events.
HWND CreateEditBox(HWND parent, Control id, Box box, const char* text);
HWND CreateLabel(HWND parent, Control id, Box box, const char* text, DWORD extra_style = 0);
HWND CreateDropDown(HWND parent, Control id, Box box);
HWND CreateListBox(HWND parent, Control id, Box box);

// The fixed-pitch list font, given after creation.
void UseListFont(HWND control);

}  // namespace zv::ui::win32
