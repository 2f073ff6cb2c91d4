// What the Win32 UI tests share: the modal boxes recorded since start-up, and small readers of
// real window state (placement, class, style, colours answered by the parent).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/ui_ops.h"
#include "ui/win32/win32_ui.h"

namespace zv::win32_test {

std::vector<ui::win32::ModalBox>& ModalBoxes();

inline HWND H(ui::Control control) {
  return ui::win32::Handle(control);
}

// A child's box relative to its parent's client area, as the platform placed it.
inline ui::win32::Box PlacedBox(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

inline std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof(name));
  return name;
}

inline LONG_PTR StyleOf(HWND hwnd) {
  return GetWindowLongPtrA(hwnd, GWL_STYLE);
}
inline LONG_PTR ExStyleOf(HWND hwnd) {
  return GetWindowLongPtrA(hwnd, GWL_EXSTYLE);
}

inline int ClientWidth() {
  RECT r{};
  GetClientRect(H(ui::Control::kMainWindow), &r);
  return r.right;
}

// The parent's answer to WM_CTLCOLORSTATIC for a control, read back from a memory DC.
// Text and background the DC holds before the answer: left alone means the platform's colours.
inline constexpr COLORREF kUnsetColour = 0x00123456;

struct ColourAnswer {
  COLORREF brush = 0;
  COLORREF background = 0;
  COLORREF text = 0;
  HBRUSH handle = nullptr;
};

inline ColourAnswer AskColours(ui::Control control) {
  HWND hwnd = H(control);
  HDC dc = CreateCompatibleDC(nullptr);
  SetTextColor(dc, kUnsetColour);
  SetBkColor(dc, kUnsetColour);
  auto brush = reinterpret_cast<HBRUSH>(SendMessageA(GetParent(hwnd), WM_CTLCOLORSTATIC,
                                                     reinterpret_cast<WPARAM>(dc),
                                                     reinterpret_cast<LPARAM>(hwnd)));
  ColourAnswer answer;
  answer.handle = brush;
  LOGBRUSH logical{};
  GetObjectA(brush, sizeof(logical), &logical);
  answer.brush = logical.lbColor;
  answer.background = GetBkColor(dc);
  answer.text = GetTextColor(dc);
  DeleteDC(dc);
  return answer;
}

}  // namespace zv::win32_test
