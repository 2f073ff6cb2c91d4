// The user-interface operations the logic calls, over controls named by a portable enum. The
// logic never sees a window handle; ui/win32 maps these onto real controls and ui/headless keeps
// them in memory for tests. Building the windows themselves belongs to ui/win32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::ui {

// Every control the logic touches. Quote board cells and heading labels are numbered: use
// QuoteCell(row, col) and Heading(col).
enum class Control : int {
  kMainWindow = 1,
  // Order row.
  kOrderFrame,
  kBuyButton,
  kSellButton,
  kSharesBox,
  kSharesLabel,
  kSymbolBox,
  kOrderTypeBox,
  kPriceBox,
  kTimeInForceBox,
  kAonBox,
  // Account frame.
  kAccountFrame,
  kEquityLabel,
  kProfitLossLabel,
  // Lists and news.
  kOpenOrderList,
  kExecutionList,
  kNewsList,
  kNewsBox,
  kSendButton,
  // Log-on dialog.
  kLogOnDialog,
  kIdLabel,
  kIdBox,
  kPasswordLabel,
  kPasswordBox,
  kLogOnButton,
  // Numbered ranges.
  kHeadingFirst = 100,    // 14 heading labels, columns 0..13
  kQuoteCellFirst = 200,  // 4 x 14 cells: kQuoteCellFirst + row * 14 + col
  kQuoteCellEnd = kQuoteCellFirst + 56,
};

inline constexpr int kBoardRows = 4;
inline constexpr int kBoardColumns = 14;
inline constexpr int kStatusParts = 6;

constexpr Control QuoteCell(int row, int col) {
  return static_cast<Control>(static_cast<int>(Control::kQuoteCellFirst) + row * kBoardColumns +
                              col);
}
constexpr Control Heading(int col) {
  return static_cast<Control>(static_cast<int>(Control::kHeadingFirst) + col);
}

// Colours are COLORREF values, 0x00BBGGRR.
using Colour = std::uint32_t;

// ---- Text of any control (caption, label, edit box, frame, window) ----
void SetText(Control control, std::string_view text);
std::string GetText(Control control);
int TextLength(Control control);

// ---- List boxes ----
void ListAppend(Control list, std::string_view line);     // adds at the end
void ListInsertTop(Control list, std::string_view line);  // inserts as line 0
void ListDelete(Control list, int index);
void ListClear(Control list);
int ListCount(Control list);
std::string ListLine(Control list, int index);  // "" outside the list
int ListSelection(Control list);                // -1 when nothing is selected
void ListSelect(Control list, int index);       // also scrolls the line into view
// The line under the mouse pointer as the last input event found it (a double-click's place), or
// -1 when it lay on no line: a list box reports a double-click on its blank part too.
int ListLineAtPointer(Control list);

// ---- Drop-down lists ----
void ComboInsert(Control combo, int index, std::string_view item);
void ComboAppend(Control combo, std::string_view item);
void ComboSelect(Control combo, int index);
int ComboSelection(Control combo);     // -1 when nothing is selected
std::string ComboText(Control combo);  // the selected item's text, "" when none

// ---- Visibility, focus ----
void Show(Control control, bool visible);
bool IsVisible(Control control);
void SetFocus(Control control);

// ---- Colours: a label's text colour and background; both take effect when it repaints ----
void SetTextColour(Control control, Colour colour);
void SetBackground(Control control, Colour colour);
// Invalidates the control with its background erased, so it repaints in its current colours.
void Repaint(Control control);

// ---- Status bar ----
void SetStatusPart(int part, std::string_view text);

// ---- Message boxes: modal, captioned "zvtrader", brought to the foreground; they return when
// the trader has closed them. Owned by the main window, or with no owner. ----
void ShowMessage(std::string_view text);
void ShowUnownedMessage(std::string_view text);

// Processes every window event that is waiting, without blocking. Handlers run inside.
void PumpEvents();

}  // namespace zv::ui
