// The table from ui::Control to window handles, each control's text colour and background brush,
// the WM_CTLCOLOR* answer built from them, and the two shared fonts. The UI operations that read
// and write the controls are kept apart.
#include <array>

#include "ui/win32/handles.h"
#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

struct Entry {
  HWND hwnd = nullptr;
  Colour text_colour = 0;  // 0: the platform's text colour
  Colour background = 0;
  Brush brush;  // none: the platform's background
};

constexpr int kTableSize = static_cast<int>(Control::kQuoteCellEnd);

std::array<Entry, kTableSize>& Table() {
  static std::array<Entry, kTableSize> table;
  return table;
}

Entry* Find(Control control) {
  int index = static_cast<int>(control);
  return index > 0 && index < kTableSize ? &Table()[index] : nullptr;
}

Font& DefaultFontObject() {
  static Font font;
  return font;
}

HFONT MakeFont(const char* face, int height, int weight) {
  return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

int CellHeight(HFONT font) {
  ScreenDc dc(font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc.Get(), &metrics);
  return metrics.tmHeight;
}

}  // namespace

Windows& TheWindows() {
  static Windows windows;
  return windows;
}

void Bind(Control control, HWND hwnd) {
  if (Entry* entry = Find(control)) entry->hwnd = hwnd;
}

HWND Handle(Control control) {
  Entry* entry = Find(control);
  return entry ? entry->hwnd : nullptr;
}

Control ControlOf(HWND hwnd) {
  auto control = static_cast<Control>(GetDlgCtrlID(hwnd));
  return hwnd && Handle(control) == hwnd ? control : Control::kMainWindow;
}

void SetControlTextColour(Control control, Colour colour) {
  if (Entry* entry = Find(control)) entry->text_colour = colour;
}

void SetControlBackground(Control control, Colour colour) {
  Entry* entry = Find(control);
  if (!entry) return;
  entry->background = colour;
  entry->brush.Reset(CreateSolidBrush(colour));  // the old brush is deleted
}

bool AnswerControlColour(HWND control, HDC dc, HBRUSH* brush) {
  Entry* entry = Find(ControlOf(control));
  if (!entry || !entry->brush || entry->hwnd != control) return false;
  if (entry->text_colour != 0) SetTextColor(dc, entry->text_colour);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, entry->background);
  *brush = entry->brush.Get();
  return true;
}

void CreateDefaultFont() {
  // Height 1 gets the face's smallest size: the bitmap "MS Sans Serif" answers with its 8-point
  // size. Where only a scalable face of that name exists (a Wine prefix without sserife.fon) the
  // same request gives a 1-pixel font, so ask for the 8-point size outright when we got less.
  DefaultFontObject().Reset(MakeFont("MS Sans Serif", 1, FW_NORMAL));
  ScreenDc screen;
  int eight_point = MulDiv(8, GetDeviceCaps(screen.Get(), LOGPIXELSY), 72);
  if (CellHeight(DefaultFontObject().Get()) < eight_point)
    DefaultFontObject().Reset(MakeFont("MS Sans Serif", -eight_point, FW_NORMAL));
}

HFONT DefaultFont() {
  return DefaultFontObject().Get();
}

HFONT ListFont() {
  static Font font(MakeFont("courier new", 15, FW_MEDIUM));
  return font.Get();
}

}  // namespace zv::ui::win32
