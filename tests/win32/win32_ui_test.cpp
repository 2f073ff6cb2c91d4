// The Win32 client's windows as start-up leaves them, and their behaviour under real window
// messages: layout, contents, fonts, colours, status bar, log-on dialog keys, focus, tray, menus.
// The portable logic behind the handlers is tested natively; here it is reached through messages.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_loop.h"
#include "link/connection.h"
#include "link/records.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/win32/win32_test_support.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/win32/layout.h"
#include "zv_settings.h"

namespace zv::win32_test {
namespace {

using ui::Control;
using ui::win32::Box;
namespace win32 = ui::win32;

// Handles the messages waiting in the queue. Posted input has no effect until this runs, whereas a
// message sent to a window of this thread has been handled by the time SendMessage returns.
void Pump() {
  ui::PumpEvents();
}

// A key pressed and released in a control, as the keyboard would deliver it: the press is
// translated into its character, and the release reaches the control last.
void PressKey(HWND hwnd, WPARAM key) {
  // Pumping before the release is posted matters: translating the press queues a character
  // message, which would otherwise land behind a release already waiting in the queue.
  PostMessageA(hwnd, WM_KEYDOWN, key, 1);
  Pump();
  // The two top bits mark a key that was down and is now going up; the low 1 is the repeat count.
  PostMessageA(hwnd, WM_KEYUP, key, 0xC0000001);
  Pump();
}

// Posts characters with no key press or release around them, so handlers that act on a key's
// release are not exercised; PressKey is for those.
void Type(HWND hwnd, const std::string& text) {
  // Through unsigned char, because a signed char above 0x7F would be sign-extended into a huge
  // WPARAM.
  for (char c : text) PostMessageA(hwnd, WM_CHAR, static_cast<unsigned char>(c), 1);
  Pump();
}

// BM_CLICK makes the button notify its parent as a mouse click would, before SendMessage returns.
// The pump then deals with whatever the handler posted.
void Click(Control button) {
  SendMessageA(H(button), BM_CLICK, 0, 0);
  Pump();
}

void ChooseMenuItem(int item) {
  // A zero high word and a zero LPARAM are how WM_COMMAND tells a menu choice from a control's
  // notification.
  SendMessageA(H(Control::kMainWindow), WM_COMMAND, MAKEWPARAM(item, 0), 0);
  Pump();
}

// Confirms a drop-down choice the way the list does when the trader picks an item.
void ChooseItem(Control combo, int index) {
  // CB_SETCURSEL changes the selection without notifying the parent, so the notification a real
  // choice would bring has to be sent by hand afterwards. The selection comes first because the
  // handler may read it.
  SendMessageA(H(combo), CB_SETCURSEL, index, 0);
  // The control's enum value doubles as its window identifier, which is what the low word carries.
  SendMessageA(GetParent(H(combo)), WM_COMMAND, MAKEWPARAM(static_cast<int>(combo), CBN_SELENDOK),
               reinterpret_cast<LPARAM>(H(combo)));
  Pump();
}

// The trader's minimise (the minimise box, the taskbar, the system menu): the system command
// through the default window procedure, which also hides the main window's owned windows.
void Minimise() {
  SendMessageA(H(Control::kMainWindow), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Pump();
}

void RestoreFromTray() {
  // The tray message carries the mouse event in its LPARAM; the left button's release is the one
  // that restores the window.
  SendMessageA(H(Control::kMainWindow), win32::kTrayMessage, 0, WM_LBUTTONUP);
  Pump();
}

// A double-click of the left button at a point of a control's client area, as the mouse gives it:
// the pointer is there, and the messages carry the place.
void DoubleClickAt(HWND hwnd, POINT client) {
  // SetCursorPos takes screen coordinates while the mouse messages carry client ones, so the point
  // is needed in both forms.
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  SetCursorPos(screen.x, screen.y);
  const LPARAM place = MAKELPARAM(client.x, client.y);
  // The platform sends the double-click message in place of the second press, hence one
  // WM_LBUTTONDOWN but two releases. On a release the button is already up, so MK_LBUTTON is not
  // set.
  for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) {
    PostMessageA(hwnd, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, place);
  }
  Pump();
}

bool SameBox(const Box& a, const Box& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// Writes a box for failure messages as left,top widthxheight: {4, 86, 460, 40} becomes "4,86
// 460x40".
std::string BoxText(const Box& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) +
         "x" + std::to_string(b.height);
}

// Every test starts logged off, with the dialog hidden and no boxes recorded.
class Win32Ui : public ::testing::Test {
 protected:
  // The windows, Session and the box list live as long as the process, so a test inherits what
  // earlier ones left. This resets the shared state named here; texts, list lines and the clock
  // are put back by the tests that change them.
  void SetUp() override {
    Session.LoggedOn = false;
    Session.LogOnPending = false;
    ShowWindow(H(Control::kLogOnDialog), SW_HIDE);
    if (win32::InTray()) win32::OnTrayIcon(WM_LBUTTONUP);
    Pump();
    // Cleared last, so that a box raised while the reset messages are handled is not counted
    // against the test.
    ModalBoxes().clear();
  }
};

// ---- Layout arithmetic ----

TEST(Layout, CentringCutsToSmallScreens) {
  // The start is half the space left over, rounded down: 1024 - 662 = 362 gives 181, and 1023 -
  // 662 = 361 gives 180. When the size exceeds the screen, as 662 on 600, the start is 0 and the
  // size is cut to 600.
  struct Row {
    int screen, size, start, cut;
  } rows[] = {{1024, 662, 181, 662}, {1023, 662, 180, 662}, {662, 662, 0, 662},
              {600, 662, 0, 600},    {768, 396, 186, 396},  {300, 396, 0, 300}};
  for (const Row& row : rows) {
    SCOPED_TRACE("screen " + std::to_string(row.screen) + " size " + std::to_string(row.size));
    win32::Span span = win32::CentreOnAxis(row.screen, row.size);
    EXPECT_EQ(span.start, row.start);
    EXPECT_EQ(span.size, row.cut);
  }
}

TEST(Layout, OrderListWidthRoundsHalvesToEven) {
  struct Row {
    // The rows fit half of w - 4 with halves going to the even neighbour: 655 gives 325.5 and so
    // 326, 657 gives 326.5 and also 326, 659 gives 327.5 and so 328, 661 gives 328.5 and also 328.
    // Plain rounding up would fail for 657 and 661.
    int w, l;
  } rows[] = {{655, 326}, {656, 326}, {657, 326}, {658, 327}, {659, 328}, {661, 328}};
  for (const Row& row : rows) {
    SCOPED_TRACE("W = " + std::to_string(row.w));
    EXPECT_EQ(win32::OrderListWidth(row.w), row.l);
  }
}

TEST(Layout, HeadingLinesKeepTrailingSpaces) {
  // The final line break ends the third line and does not start an empty fourth one.
  auto lines = win32::HeadingLines("Symbol \r\nLast \r\n$Profit \r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"Symbol ", "Last ", "$Profit "}));
}

// ---- Start-up state ----

TEST_F(Win32Ui, MainWindowIsFixedSizeCentredAndCaptioned) {
  HWND main = H(Control::kMainWindow);
  char caption[64] = {};
  GetWindowTextA(main, caption, sizeof(caption));
  EXPECT_STREQ(caption, "Zelvar Trader 1.0a beta");
  EXPECT_TRUE(IsWindowVisible(main));
  LONG_PTR style = StyleOf(main);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  // Compared with the full mask because WS_CAPTION is made of two bits; a mere non-zero test would
  // accept a window with just a border.
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  RECT outer{};
  GetWindowRect(main, &outer);
  int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  // On a screen smaller than the window the size is cut to the screen and the position becomes 0,
  // the same rule as CentreOnAxis. On 1024 by 768 the window lies at 181, 186.
  int w = std::min(662, screen_w), h = std::min(396, screen_h);
  EXPECT_EQ(outer.right - outer.left, w);
  EXPECT_EQ(outer.bottom - outer.top, h);
  EXPECT_EQ(outer.left, (screen_w - w) / 2);
  EXPECT_EQ(outer.top, (screen_h - h) / 2);
}

TEST_F(Win32Ui, MenuBarHoldsSystemAndHelpInOrder) {
  HMENU bar = GetMenu(H(Control::kMainWindow));
  // Fatal, because the lookups below need a real menu handle.
  ASSERT_NE(bar, nullptr);
  // Reads by position, since the entries of the bar open submenus and are not found by a command
  // number. The ampersand that marks the access key is part of the text returned.
  auto caption = [](HMENU menu, int position) {
    char text[32] = {};
    GetMenuStringA(menu, position, text, sizeof(text), MF_BYPOSITION);
    return std::string(text);
  };
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(caption(bar, 0), "&System");
  EXPECT_EQ(caption(bar, 1), "&Help");
  HMENU system = GetSubMenu(bar, 0), help = GetSubMenu(bar, 1);
  ASSERT_EQ(GetMenuItemCount(system), 2);
  EXPECT_EQ(caption(system, 0), "&Log On");
  EXPECT_EQ(caption(system, 1), "Log &Off");
  ASSERT_EQ(GetMenuItemCount(help), 3);
  EXPECT_EQ(caption(help, 0), "&About");
  EXPECT_EQ(caption(help, 1), "&Program");
  EXPECT_EQ(caption(help, 2), "&Concept");
}

TEST_F(Win32Ui, ControlsHaveTheirKindPlaceAndText) {
  // Positions along the right side are computed from the real client width, which depends on how
  // wide the platform draws the window's borders. With w = 656, l is 326: the execution list
  // starts at 328 and ends at 654, which is also where the news list of width w - 2 ends.
  const int w = ClientWidth();
  const int l = win32::OrderListWidth(w);
  // These style sets serve twice: as the bits a control must have and, further down, as the mark
  // of its kind, when a row's style is compared with kDropDown or kEdit.
  constexpr LONG_PTR kButton = WS_TABSTOP | BS_PUSHBUTTON;
  constexpr LONG_PTR kFrame = WS_TABSTOP | BS_GROUPBOX | BS_LEFT | BS_NOTIFY;
  constexpr LONG_PTR kEdit = WS_TABSTOP | ES_AUTOHSCROLL | ES_NOHIDESEL;
  constexpr LONG_PTR kLabel = SS_NOTIFY | SS_CENTERIMAGE;
  constexpr LONG_PTR kDropDown =
      WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT | CBS_HASSTRINGS;
  constexpr LONG_PTR kList = WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_HASSTRINGS |
                             LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT;
  struct Row {
    const char* name;
    Control id;
    const char* window_class;
    LONG_PTR style;
    Box box;
    const char* text;  // nullptr: filled by the logic, not checked here
  } rows[] = {
      {"Order Form frame", Control::kOrderFrame, "button", kFrame, {4, 86, 460, 40}, "Order Form"},
      {"Buy button", Control::kBuyButton, "button", kButton, {9, 100, 32, 20}, "Buy  "},
      {"Sell button", Control::kSellButton, "button", kButton, {45, 100, 32, 20}, "Sell "},
      {"shares box", Control::kSharesBox, "edit", kEdit, {82, 100, 40, 20}, "100"},
      {"shares label", Control::kSharesLabel, "static", kLabel, {126, 100, 46, 20}, "shares of"},
      {"symbol box", Control::kSymbolBox, "combobox", kDropDown, {176, 100, 52, 20}, nullptr},
      {"order-type box",
       Control::kOrderTypeBox,
       "combobox",
       kDropDown,
       {232, 100, 60, 20},
       nullptr},
      {"price box", Control::kPriceBox, "edit", kEdit, {296, 100, 50, 20}, ""},
      {"time-in-force box",
       Control::kTimeInForceBox,
       "combobox",
       kDropDown,
       {350, 100, 52, 20},
       nullptr},
      {"AON box", Control::kAonBox, "combobox", kDropDown, {406, 100, 52, 20}, nullptr},
      {"account frame", Control::kAccountFrame, "button", kFrame, {468, 86, 186, 40}, "Account"},
      {"EQ label", Control::kEquityLabel, "static", kLabel, {476, 100, 85, 20}, "EQ="},
      {"PL label", Control::kProfitLossLabel, "static", kLabel, {562, 100, 85, 20}, "PL="},
      {"open-order list", Control::kOpenOrderList, "listbox", kList, {0, 130, l, 82}, nullptr},
      {"execution list", Control::kExecutionList, "listbox", kList, {l + 2, 130, l, 82}, nullptr},
      {"news list", Control::kNewsList, "listbox", kList, {0, 214, w - 2, 82}, nullptr},
      {"news box", Control::kNewsBox, "edit", kEdit, {0, 298, w - 76, 20}, ""},
      {"Send button", Control::kSendButton, "button", kButton, {w - 73, 298, 72, 20}, "Send"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HWND hwnd = H(row.id);
    // Fatal, since the remaining checks of the row would query a null window.
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetParent(hwnd), H(Control::kMainWindow));
    std::string window_class = ClassOf(hwnd);
    // The platform reports a class name in the spelling it was registered with, such as "Button"
    // or "ComboBox", so the comparison is made in lower case.
    std::transform(window_class.begin(), window_class.end(), window_class.begin(), ::tolower);
    EXPECT_EQ(window_class, row.window_class);
    // Lists show WS_VSCROLL only while there is something to scroll.
    const LONG_PTR style = (row.style | WS_CHILD) & ~WS_VSCROLL;
    // Requires the listed bits and ignores others. WS_VISIBLE is not among them, because the price
    // box is hidden at start-up.
    EXPECT_EQ(StyleOf(hwnd) & style, style);
    Box placed = PlacedBox(hwnd);
    // A closed drop-down list is as high as its font makes the selection field.
    if (row.style == kDropDown) placed.height = row.box.height;
    EXPECT_TRUE(SameBox(placed, row.box)) << BoxText(placed) << " wanted " << BoxText(row.box);
    // A null text means no check, while an empty one requires the control to be empty.
    if (row.text) {
      EXPECT_EQ(ui::GetText(row.id), row.text);
    }
    if (row.style == kEdit) {
      EXPECT_TRUE(ExStyleOf(hwnd) & WS_EX_CLIENTEDGE);
    }
  }
}

// Reads the shared windows as earlier tests left them, so it passes only while those tests put
// their own changes back, as the list and drop-down tests do.
TEST_F(Win32Ui, OrderFormStartsInItsDefaultState) {
  struct Row {
    const char* name;
    Control combo;
    // The order expected is that of insertion, not of the alphabet: "ZVN " stands before "ZVL "
    // and "Market" before "Limit " although the boxes have the sorting style. The padding spaces
    // belong to the items.
    std::vector<std::string> items;
  } rows[] = {
      {"symbol box", Control::kSymbolBox, {"ZVC ", "ZVH ", "ZVN ", "ZVL "}},
      {"order-type box", Control::kOrderTypeBox, {"Market", "Limit ", "Stop  "}},
      {"time-in-force box", Control::kTimeInForceBox, {"Day ", "GTC "}},
      {"AON box", Control::kAonBox, {"AON", "   "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HWND combo = H(row.combo);
    std::vector<std::string> items;
    for (int i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
      // CB_GETLBTEXT is not told the buffer's size, so the buffer must hold the longest item; the
      // longest expected here has six characters.
      char item[32] = {};
      SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
      items.emplace_back(item);
    }
    EXPECT_EQ(items, row.items);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
  }
  EXPECT_EQ(ui::GetText(Control::kSharesBox), "100");
  // The first order type, Market, is selected at start-up and takes no price, so the price box is
  // hidden until another type is chosen.
  EXPECT_FALSE(StyleOf(H(Control::kPriceBox)) & WS_VISIBLE);
  for (Control list : {Control::kOpenOrderList, Control::kExecutionList, Control::kNewsList})
    EXPECT_EQ(SendMessageA(H(list), LB_GETCOUNT, 0, 0), 1) << "a header line";
}

TEST_F(Win32Ui, FontsAreTheDefaultAndTheListFont) {
  HFONT default_font = win32::DefaultFont();
  HFONT list_font = win32::ListFont();
  // Returns the font handle the control was given. Comparing handles proves that the controls
  // share one font object, not merely fonts that look alike.
  auto font_of = [](Control c) {
    return reinterpret_cast<HFONT>(SendMessageA(H(c), WM_GETFONT, 0, 0));
  };
  for (Control c : {Control::kBuyButton, Control::kSymbolBox, Control::kEquityLabel,
                    Control::kSendButton, ui::QuoteCell(2, 5), ui::Heading(0), Control::kIdBox})
    EXPECT_EQ(font_of(c), default_font) << static_cast<int>(c);
  for (Control c :
       {Control::kOpenOrderList, Control::kExecutionList, Control::kNewsList, Control::kNewsBox})
    EXPECT_EQ(font_of(c), list_font) << static_cast<int>(c);

  // Readable whether or not the bitmap face is installed: never the 1-pixel scalable answer.
  HDC dc = GetDC(nullptr);
  // A font can be measured only while it is selected into a device context. The previous one is
  // selected back before the context is released.
  HGDIOBJ old = SelectObject(dc, default_font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  // Eight points in pixels at the screen's resolution: at 96 dots per inch, 8 * 96 / 72 = 10.67,
  // which MulDiv rounds to 11.
  int eight_point = MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  EXPECT_GE(metrics.tmHeight, eight_point);

  LOGFONTA list{};
  GetObjectA(list_font, sizeof(list), &list);
  EXPECT_STREQ(list.lfFaceName, "courier new");
  // The positive sign matters: it asks for a line height of 15 pixels, where a negative height
  // would ask for characters of that size without the space above them.
  EXPECT_EQ(list.lfHeight, 15);
  EXPECT_EQ(list.lfWeight, 500);
}

TEST_F(Win32Ui, QuoteBoardGridHasHeadingsAndRowColouredCells) {
  const char* headings[] = {"Symbol ", "Last ",    "Change ",  "Percent ", "High ",
                            "Low ",    "Bid ",     "Ask ",     "Open ",    "Volume ",
                            "Shares ", "Average ", "$Profit ", "%Profit "};
  const char* symbols[] = {"ZVC ", "ZVH ", "ZVN ", "ZVL "};
  // Colours are written with blue in the high byte and red in the low one, so 0x005500 is a dark
  // green. Even rows are black and odd rows green.
  const COLORREF row_colours[] = {0x000000, 0x005500, 0x000000, 0x005500};
  for (int c = 0; c < ui::kBoardColumns; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    HWND heading = H(ui::Heading(c));
    EXPECT_EQ(ui::GetText(ui::Heading(c)), headings[c]);
    // Columns repeat every 47 pixels and are 46 wide, which leaves a one-pixel gap; the last,
    // column 13, starts at 611 and ends at 657.
    EXPECT_TRUE(SameBox(PlacedBox(heading), {47 * c, 0, 46, 16}));
    EXPECT_EQ(StyleOf(heading) & SS_TYPEMASK, SS_RIGHT);
    ColourAnswer heading_colours = AskColours(ui::Heading(c));
    EXPECT_EQ(heading_colours.background, 0xFFFFFFu);
    // AskColours puts kUnsetColour into the device context before asking, so finding it again
    // means the parent set no text colour.
    EXPECT_EQ(heading_colours.text, kUnsetColour) << "the platform's text colour";
    for (int r = 0; r < ui::kBoardRows; ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      Control cell = ui::QuoteCell(r, c);
      // Rows repeat every 17 pixels below the 16-pixel headings: row 3 starts at 67 and ends at
      // 83, just above the order form's frame at 86.
      EXPECT_TRUE(SameBox(PlacedBox(H(cell)), {47 * c, 16 + 17 * r, 46, 16}));
      EXPECT_EQ(StyleOf(H(cell)) & SS_TYPEMASK, SS_RIGHT);
      ColourAnswer colours = AskColours(cell);
      EXPECT_EQ(colours.background, row_colours[r]);
      // Background and brush are checked apart because the first is painted behind the characters
      // and the second fills the rest of the cell; if they differed, the text would stand in a
      // strip of another colour.
      EXPECT_EQ(colours.brush, row_colours[r]);
      EXPECT_EQ(colours.text, 0xFFFFFFu);
      if (c == 0) {
        EXPECT_EQ(ui::GetText(cell), symbols[r]);
      }
    }
  }
  // ZVN and ZVL get no quote in these tests.
  EXPECT_EQ(ui::GetText(ui::QuoteCell(2, 1)), "    0.00 ");
  // Both number formats fill nine characters, the last a space, so a volume of 0 gets seven spaces
  // in front and 0.00 gets four.
  EXPECT_EQ(ui::GetText(ui::QuoteCell(3, 9)), "       0 ");
}

TEST_F(Win32Ui, StatusBarPartsFollowTheClientWidth) {
  HWND bar = win32::TheWindows().status_bar;
  const int w = ClientWidth();
  int edges[6] = {};
  ASSERT_EQ(SendMessageA(bar, SB_GETPARTS, 6, reinterpret_cast<LPARAM>(edges)), 6);
  // Values are the right edges of the parts, not their widths; -1 lets the last part run to the
  // end of the bar. With w = 656 the edges are 268, 336, 428, 504 and 580.
  const int expected[6] = {w - 388, w - 320, w - 228, w - 152, w - 76, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(edges[i], expected[i]) << "part " << i;
  const char* texts[6] = {"", "", "BP=", "Rx:", "Tx:", ""};
  for (int i = 0; i < 6; ++i) {
    // SB_GETTEXTA copies without a size limit, so the buffer has to be larger than the longest
    // part text.
    char text[64] = {};
    SendMessageA(bar, SB_GETTEXTA, i, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, texts[i]) << "part " << i;
  }
  ui::SetStatusPart(0, "Market is open");
  char text[64] = {};
  SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Market is open");
  // Part 0 is expected to be empty by the loop above, so it is emptied again in case the test is
  // repeated in the same process.
  ui::SetStatusPart(0, "");
}

TEST_F(Win32Ui, LogOnDialogIsAHiddenOwnedToolWindow) {
  HWND dialog = H(Control::kLogOnDialog);
  EXPECT_FALSE(IsWindowVisible(dialog));
  // Ownership is what hides the dialog when the main window is minimised and brings it back on
  // restore; the tray tests depend on it.
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), H(Control::kMainWindow));
  EXPECT_EQ(ExStyleOf(dialog) & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
            WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  EXPECT_FALSE(StyleOf(dialog) & WS_THICKFRAME);
  EXPECT_EQ(ui::GetText(Control::kLogOnDialog), "Zelvar Trader Log On");
  RECT outer{};
  GetWindowRect(dialog, &outer);
  EXPECT_EQ(outer.right - outer.left, 170);
  EXPECT_EQ(outer.bottom - outer.top, 118);
  // Centred by the same halving as the main window, but with no cut for small screens: on 1024 by
  // 768 the dialog lies at 427, 325.
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 170) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 118) / 2);
  struct Row {
    const char* name;
    Control id;
    Box box;
    const char* text;
  } rows[] = {{"ID label", Control::kIdLabel, {25, 8, 48, 20}, "ID:"},
              {"ID box", Control::kIdBox, {77, 8, 60, 20}, ""},
              {"password label", Control::kPasswordLabel, {25, 36, 48, 20}, "Password:"},
              {"password box", Control::kPasswordBox, {77, 36, 60, 20}, ""},
              {"Log On button", Control::kLogOnButton, {77, 64, 60, 20}, "Log On"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // These controls are children of the dialog, so their boxes are relative to the dialog's
    // client area and not to the main window's.
    EXPECT_EQ(GetParent(H(row.id)), dialog);
    EXPECT_TRUE(SameBox(PlacedBox(H(row.id)), row.box)) << BoxText(PlacedBox(H(row.id)));
    EXPECT_EQ(ui::GetText(row.id), row.text);
  }
  EXPECT_EQ(SendMessageA(H(Control::kPasswordBox), EM_GETPASSWORDCHAR, 0, 0), '*');
}

// The text the one tooltip control holds for a control, "" when it has none.
std::string HoverText(Control control) {
  // Zeroed, so that when the tooltip control knows no such tool and writes nothing, the result is
  // the empty string.
  char text[96] = {};
  TOOLINFOA tool{};
  tool.cbSize = sizeof(tool);
  // A tool is looked up by the pair of parent window and identifier, here the control's own
  // handle; both must match what was registered or nothing is found.
  tool.hwnd = GetParent(H(control));
  tool.uId = reinterpret_cast<UINT_PTR>(H(control));
  tool.lpszText = text;
  SendMessageA(win32::TheWindows().tooltips, TTM_GETTEXTA, sizeof(text),
               reinterpret_cast<LPARAM>(&tool));
  return text;
}

TEST_F(Win32Ui, HoverTextsBelongToTheirControlsOnly) {
  struct Row {
    Control id;
    const char* text;
  } rows[] = {
      {Control::kBuyButton, "Submit buy order"},
      {Control::kSellButton, "Submit sell order"},
      {Control::kSharesBox, "Edit number shares"},
      {Control::kSymbolBox, "Select symbol"},
      {Control::kOrderTypeBox, "Select order type"},
      {Control::kPriceBox, "Edit price"},
      {Control::kTimeInForceBox, "GTC = Good 'till Cancel"},
      {Control::kAonBox, "AON = All or None"},
      {Control::kEquityLabel, "Account equity"},
      {Control::kProfitLossLabel, "Unrealized profit/loss"},
      {Control::kOpenOrderList, "Delete or Double-click cancels order"},
      {Control::kNewsList, "News, commentary"},
      {Control::kNewsBox, "Enter your news, commentary"},
      {Control::kSendButton, "Send news to all traders"},
      {ui::QuoteCell(0, 0), "Zelvar Composite"},
      {ui::QuoteCell(1, 0), "Zelvar House"},
      {ui::QuoteCell(2, 0), "Zelvar Nationals"},
      {ui::QuoteCell(3, 0), "Zelvar Locals"},
      {Control::kIdBox, "Write down your trader ID"},
      {Control::kPasswordBox, "Write down your password"},
      {Control::kOrderFrame, ""},
      {Control::kSharesLabel, ""},
      {Control::kAccountFrame, ""},
      {Control::kExecutionList, ""},
      {ui::QuoteCell(0, 1), ""},
      {ui::QuoteCell(3, 13), ""},
      {ui::Heading(0), ""},
      {Control::kIdLabel, ""},
      {Control::kLogOnButton, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HoverText(row.id), row.text) << "control " << static_cast<int>(row.id);
}

// ---- UI operations over real controls, as the logic relies on them ----

TEST_F(Win32Ui, ListOperationsKeepOrderAndSelection) {
  const Control list = Control::kExecutionList;
  // Starts from an empty list so that the indexes below are exact; the header line this removes is
  // put back at the end.
  ui::ListClear(list);
  ui::ListAppend(list, "b");
  ui::ListAppend(list, "c");
  ui::ListInsertTop(list, "a");
  ASSERT_EQ(ui::ListCount(list), 3);
  EXPECT_EQ(ui::ListLine(list, 0), "a");
  EXPECT_EQ(ui::ListLine(list, 2), "c");
  EXPECT_EQ(ui::ListLine(list, 3), "") << "outside the list";
  EXPECT_EQ(ui::ListSelection(list), -1);
  ui::ListSelect(list, 1);
  ui::ListInsertTop(list, "header");
  EXPECT_EQ(ui::ListSelection(list), 2) << "the selected line moves down with an insert";
  // The lines are now header, a, b, c, so index 2 is the selected b. Deleting it moves c up to
  // index 2.
  ui::ListDelete(list, 2);
  EXPECT_EQ(ui::ListSelection(list), -1) << "deleting the selected line leaves none";
  EXPECT_EQ(ui::ListLine(list, 2), "c");
  ui::ListClear(list);
  EXPECT_EQ(ui::ListCount(list), 0);
  // Restores the header line that the start-up test counts on finding.
  SetListHeaders();
}

TEST_F(Win32Ui, DropDownItemsStayWhereInsertedDespiteSorting) {
  const Control combo = Control::kAonBox;
  // In sorted order "aa" would come first, so finding it at index 1 shows that the given position
  // wins over the sorting style.
  ui::ComboInsert(combo, 0, "zz");
  ui::ComboInsert(combo, 1, "aa");
  ui::ComboSelect(combo, 1);
  EXPECT_EQ(ui::ComboSelection(combo), 1);
  EXPECT_EQ(ui::ComboText(combo), "aa");
  ui::ComboSelect(combo, 0);
  EXPECT_EQ(ui::ComboText(combo), "zz");
  // Deletes index 1 before index 0, because removing the first would shift the second down to 0.
  // The selected item is among those deleted, which leaves no selection, so the original first
  // item is selected again.
  SendMessageA(H(combo), CB_DELETESTRING, 1, 0);
  SendMessageA(H(combo), CB_DELETESTRING, 0, 0);
  ui::ComboSelect(combo, 0);
  EXPECT_EQ(ui::ComboText(combo), "AON");
}

TEST_F(Win32Ui, TextAndVisibilityOperations) {
  ui::SetText(Control::kPriceBox, " 12.5 ");
  EXPECT_EQ(ui::GetText(Control::kPriceBox), " 12.5 ");
  // Counts the spaces at both ends: one, four characters of number and one more make 6. The text
  // is stored as given, without trimming.
  EXPECT_EQ(ui::TextLength(Control::kPriceBox), 6);
  ui::Show(Control::kPriceBox, true);
  EXPECT_TRUE(ui::IsVisible(Control::kPriceBox));
  ui::Show(Control::kPriceBox, false);
  EXPECT_FALSE(ui::IsVisible(Control::kPriceBox));
  // The box ends hidden and empty, as start-up leaves it.
  ui::SetText(Control::kPriceBox, "");
}

// ---- Colours ----

TEST_F(Win32Ui, ColourChangeReplacesTheBrushAndDeletesTheOld) {
  ui::SetBackground(Control::kSharesLabel, 0x00BBFFBB);
  ui::SetTextColour(Control::kSharesLabel, 0x00102030);
  ColourAnswer first = AskColours(Control::kSharesLabel);
  EXPECT_EQ(first.background, 0x00BBFFBBu);
  EXPECT_EQ(first.text, 0x00102030u);
  ui::SetBackground(Control::kSharesLabel, 0x00BBBBFF);
  ColourAnswer second = AskColours(Control::kSharesLabel);
  EXPECT_EQ(second.brush, 0x00BBBBFFu);
  EXPECT_NE(second.handle, first.handle);
  // GetObjectType answers 0 for a handle that no longer names a graphics object. Without the
  // deletion, each colour change would leave a brush behind until the process ends.
  EXPECT_EQ(GetObjectType(first.handle), 0u) << "the old brush is deleted";
  // Text colour 0 stands for the platform's colour.
  ui::SetTextColour(Control::kSharesLabel, 0);
  EXPECT_EQ(AskColours(Control::kSharesLabel).text, kUnsetColour);
}

// The record starts zeroed, so the change, percent, open and volume fields, which are not written,
// hold zero. The two leading characters differ by record kind: 00 here and 01 in Account below.
records::QuoteRecord Quote(const char* symbol, double last, double high, double low) {
  records::QuoteRecord q{};
  q[0] = '0';
  q[1] = '0';
  records::WriteText(q.data(), records::quote::kSymbol, records::kSymbolSize, symbol);
  records::WriteDouble(q.data(), records::quote::kLast, last);
  records::WriteDouble(q.data(), records::quote::kHigh, high);
  records::WriteDouble(q.data(), records::quote::kLow, low);
  return q;
}

TEST_F(Win32Ui, QuoteHighlightEndsAfterThreeSecondsOnTheTestClock) {
  // A clock moved by hand makes the three-second limit exact and free of waiting. Time stands
  // still until AdvanceClock is called.
  platform::testing::UseTestClock(5'000'000, {});
  ApplyQuote(Quote("ZVH", 12.5, 12.5, 11.0));
  Pump();
  Control last = ui::QuoteCell(1, 1);
  EXPECT_EQ(ui::GetText(last), "   12.50 ");
  EXPECT_EQ(AskColours(last).background, 0x009900u) << "green on a rise";
  platform::testing::AdvanceClock(3000);
  // The highlight is taken back by a scan and not by the passing of time alone, so each step
  // forward needs a scan before the colour is read.
  ScanHighlights();
  EXPECT_EQ(AskColours(last).background, 0x009900u) << "still within 3 s";
  // The limit itself still counts as within: at 3000 ms the highlight stays, at 3001 ms it ends.
  platform::testing::AdvanceClock(1);
  ScanHighlights();
  EXPECT_EQ(AskColours(last).background, 0x005500u) << "back to the row colour";
  // The new price is compared with the 12.5 shown before, so 12.0 is a fall.
  ApplyQuote(Quote("ZVH", 12.0, 12.5, 11.0));
  EXPECT_EQ(AskColours(last).background, 0x000099u) << "red on a fall";
  // Ends the second highlight while the test clock is still in use, so that none is left running
  // when the system clock takes over.
  platform::testing::AdvanceClock(3001);
  ScanHighlights();
  platform::testing::UseSystemClock();
}

// Holds 100 shares at the given average in the first position, which belongs to the first row of
// the board, ZVC. The remaining positions stay zero and add nothing to the profit or loss.
records::AccountRecord Account(double average0, double balance) {
  records::AccountRecord a{};
  a[0] = '0';
  a[1] = '1';
  records::WriteText(a.data(), records::account::kTraderNumberText,
                     records::account::kTraderNumberTextSize, "42");
  records::WriteInt32(a.data(), records::account::kShares0, 100);
  records::WriteDouble(a.data(), records::account::kAverage0, average0);
  records::WriteDouble(a.data(), records::account::kBalance, balance);
  return a;
}

TEST_F(Win32Ui, ProfitLossColourReachesThePaintAnswer) {
  platform::testing::UseTestClock(7'000'000, {});
  // The quote must come before the account, since the profit is worked out from the last price.
  ApplyQuote(Quote("ZVC", 10.5, 10.5, 10.0));
  ApplyAccount(Account(10.0, 100000));
  Pump();
  // 100 shares * (10.50 - 10.00) = 50.00. With the average at 20.00 below, the same quote gives
  // 100 * (10.50 - 20.00) = -950.00 and the label turns from green to red.
  EXPECT_EQ(ui::GetText(Control::kProfitLossLabel), "PL=         50.00");
  ColourAnswer gain = AskColours(Control::kProfitLossLabel);
  EXPECT_EQ(gain.background, 0xBBFFBBu);
  EXPECT_EQ(gain.brush, 0xBBFFBBu);
  ApplyAccount(Account(20.0, 100000));
  Pump();
  ColourAnswer loss = AskColours(Control::kProfitLossLabel);
  EXPECT_EQ(loss.background, 0xBBBBFFu);
  EXPECT_EQ(loss.brush, 0xBBBBFFu);
  ChooseMenuItem(win32::kLogOffItem);  // back to the start-up account display
  EXPECT_EQ(ui::GetText(Control::kProfitLossLabel), "PL=");
  platform::testing::AdvanceClock(3001);  // the quote's highlights end, for the tests after
  ScanHighlights();
  platform::testing::UseSystemClock();
}

// ---- Keys and focus ----

TEST_F(Win32Ui, TabNeverMovesTheFocusAndEnterPressesNothing) {
  for (Control c :
       {Control::kSharesBox, Control::kBuyButton, Control::kSymbolBox, Control::kOpenOrderList,
        Control::kNewsList, Control::kNewsBox, Control::kSendButton}) {
    SCOPED_TRACE(static_cast<int>(c));
    HWND hwnd = H(c);
    // Keys are posted straight to the control, but the test is about where the focus goes, so the
    // control must really hold it first. The fatal check below stops the test if it does not.
    SetFocus(hwnd);
    Pump();
    ASSERT_EQ(GetFocus(), hwnd);
    std::string before = ui::GetText(c);
    PressKey(hwnd, VK_TAB);
    EXPECT_EQ(GetFocus(), hwnd);
    EXPECT_EQ(ui::GetText(c), before) << "no Tab character typed";
  }
  // The session is logged off, so a Buy or Sell pressed by Enter would raise the box asking to log
  // on; an empty list of boxes therefore shows that neither was pressed.
  SetFocus(H(Control::kSharesBox));
  PressKey(H(Control::kSharesBox), VK_RETURN);
  EXPECT_TRUE(ModalBoxes().empty()) << "no button was pressed";
}

TEST_F(Win32Ui, LogOnDialogKeysMoveSubmitAndCancel) {
  HWND dialog = H(Control::kLogOnDialog);
  HWND id_box = H(Control::kIdBox), password_box = H(Control::kPasswordBox);
  // Choosing Log On sets the pending flag as soon as the dialog opens, before anything is
  // submitted. The flag alone therefore does not mean that the trader has pressed Log On.
  auto open = [&] {
    ChooseMenuItem(win32::kLogOnItem);
    ASSERT_TRUE(IsWindowVisible(dialog));
    ASSERT_EQ(GetFocus(), id_box);
    ASSERT_TRUE(Session.LogOnPending);
  };
  // The second round opens the dialog again while it is still showing. The ID box must be emptied
  // by that, or the text would read "trader1trader1".
  for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_TAB}}) {
    SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Tab");
    open();
    Type(id_box, "trader1");
    PressKey(id_box, key);
    EXPECT_EQ(GetFocus(), password_box);
    EXPECT_EQ(ui::GetText(Control::kIdBox), "trader1");
  }
  PressKey(password_box, VK_TAB);  // Tab in the password box does nothing
  EXPECT_EQ(GetFocus(), password_box);
  EXPECT_TRUE(IsWindowVisible(dialog));
  Type(password_box, "secret1");
  PressKey(password_box, VK_RETURN);
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_TRUE(Session.LogOnPending) << "submitted: the main loop sends it";

  // The ways of giving up must hide the dialog and clear the pending flag, whereas submitting
  // hides it and leaves the flag set; that difference is how the main loop knows whether to send.
  struct Cancel {
    const char* name;
    std::function<void()> act;
  } cancels[] = {
      {"Escape in the ID box", [&] { PressKey(id_box, VK_ESCAPE); }},
      {"Escape in the password box",
       [&] {
         SetFocus(password_box);
         PressKey(password_box, VK_ESCAPE);
       }},
      {"close box",
       [&] {
         // By default WM_CLOSE destroys a window. The dialog is built once at start-up, so it has
         // to be hidden instead, or it could not be opened again.
         SendMessageA(dialog, WM_CLOSE, 0, 0);
         Pump();
       }},
  };
  for (const Cancel& cancel : cancels) {
    SCOPED_TRACE(cancel.name);
    open();
    EXPECT_EQ(ui::GetText(Control::kIdBox), "") << "emptied on opening";
    EXPECT_EQ(ui::GetText(Control::kPasswordBox), "secret1") << "kept on opening";
    cancel.act();
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_TRUE(IsWindow(dialog)) << "never destroyed";
    EXPECT_FALSE(Session.LogOnPending);
  }
  open();
  Click(Control::kLogOnButton);
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_TRUE(Session.LogOnPending);
  EXPECT_TRUE(ModalBoxes().empty());
  // The password survives both cancelling and opening, so it has to be removed here for the tests
  // that follow. The ID box needs no such care, as opening empties it.
  ui::SetText(Control::kPasswordBox, "");
}

// ---- Events reaching the logic ----

TEST_F(Win32Ui, MenuCommandsReachTheirHandlers) {
  // Sets the flag directly, without a connection, which is enough to make Log On refuse and Log
  // Off clear it.
  Session.LoggedOn = true;
  ChooseMenuItem(win32::kLogOnItem);
  ASSERT_EQ(ModalBoxes().size(), 1u);
  EXPECT_EQ(ModalBoxes()[0].text, "You are already logged on");
  EXPECT_EQ(ModalBoxes()[0].caption, "zvtrader");
  EXPECT_FALSE(IsWindowVisible(H(Control::kLogOnDialog)));

  ChooseMenuItem(win32::kLogOffItem);
  EXPECT_FALSE(Session.LoggedOn);

  ModalBoxes().clear();
  ChooseMenuItem(win32::kAboutItem);
  ASSERT_EQ(ModalBoxes().size(), 1u);
  const win32::ModalBox& about = ModalBoxes()[0];
  EXPECT_TRUE(about.about);
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // caption begins with the text, whatever follows the sign.
  EXPECT_EQ(about.caption.rfind("Zelvar Trader#", 0), 0u) << about.caption;
  EXPECT_NE(about.text.find("\r\n"), std::string::npos) << "two lines";

  platform::testing::ClearFaults();
  // The record of started processes grows over the whole run, so the two new entries are looked
  // for behind the number already there.
  std::size_t started = platform::testing::StartedProcesses().size();
  ChooseMenuItem(win32::kProgramItem);
  ChooseMenuItem(win32::kConceptItem);
  const auto& processes = platform::testing::StartedProcesses();
  ASSERT_EQ(processes.size(), started + 2);
  EXPECT_EQ(processes[started],
            std::string("rundll32.exe url.dll,FileProtocolHandler ") + settings::kHelpProgramUrl);
  EXPECT_EQ(processes[started + 1],
            std::string("rundll32.exe url.dll,FileProtocolHandler ") + settings::kHelpConceptUrl);
}

TEST_F(Win32Ui, ControlEventsReachOrderEntry) {
  // SetUp left the session logged off, so a click ends in this refusal; the box proves that the
  // button's event reached order entry without an order being sent.
  for (Control button : {Control::kBuyButton, Control::kSellButton}) {
    ModalBoxes().clear();
    Click(button);
    ASSERT_EQ(ModalBoxes().size(), 1u);
    EXPECT_EQ(ModalBoxes()[0].text, "Please log on to place orders");
    EXPECT_TRUE(ModalBoxes()[0].owned);
  }
  // Index 1 is Limit and index 0 is Market, so the price box appears and then goes away.
  ChooseItem(Control::kOrderTypeBox, 1);
  EXPECT_TRUE(IsWindowVisible(H(Control::kPriceBox)));
  ChooseItem(Control::kOrderTypeBox, 0);
  EXPECT_FALSE(IsWindowVisible(H(Control::kPriceBox)));
  ui::SetText(Control::kPriceBox, "");  // choosing Limit filled it in
}

TEST_F(Win32Ui, ControlEventsReachNewsPublishing) {
  Click(Control::kSendButton);
  ASSERT_EQ(ModalBoxes().size(), 1u);
  EXPECT_EQ(ModalBoxes()[0].text, "Please log on to publish news");

  // The key that types the 79th character is checked on its release.
  ModalBoxes().clear();
  HWND news_box = H(Control::kNewsBox);
  // 78 characters is the longest text accepted. The key adds one, making 79; its release raises
  // the box and brings the text back to 78. Typing through Type would not do, since that delivers
  // no release.
  ui::SetText(Control::kNewsBox, std::string(78, 'x'));
  SetFocus(news_box);
  PressKey(news_box, 'A');
  ASSERT_EQ(ModalBoxes().size(), 1u);
  EXPECT_EQ(ModalBoxes()[0].text, "Text too long");
  EXPECT_EQ(ui::TextLength(Control::kNewsBox), 78);
  ui::SetText(Control::kNewsBox, "");
}

TEST_F(Win32Ui, CloseWhileLoggedOnKeepsTheWindow) {
  // The flag alone makes the window refuse to close; SetUp clears it before the next test.
  Session.LoggedOn = true;
  SendMessageA(H(Control::kMainWindow), WM_CLOSE, 0, 0);
  Pump();
  ASSERT_EQ(ModalBoxes().size(), 1u);
  EXPECT_EQ(ModalBoxes()[0].text, "Please Log Off first");
  EXPECT_TRUE(IsWindowVisible(H(Control::kMainWindow)));
}

// A double-click on the blank part below the lines reaches the list as a double-click too (and
// its first click selects the newest line); only one on the selected line asks for a cancel. A
// cancel with no connection shows the send error, so a box tells that one was tried.
TEST_F(Win32Ui, DoubleClickBelowTheOrdersCancelsNothing) {
  HWND list = H(Control::kOpenOrderList);
  ui::ListAppend(Control::kOpenOrderList, "Buy  100    ZVC Market        Day AON    17");
  ui::ListAppend(Control::kOpenOrderList, "Sell 100    ZVC Market        GTC AON    17");
  ui::ListSelect(Control::kOpenOrderList, 1);
  RECT last{};
  SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&last));
  RECT client{};
  GetClientRect(list, &client);
  // The click lands 8 pixels below the last line; a margin of 10 keeps that point inside the list.
  // Without it the click could miss the list and the test would pass for the wrong reason.
  ASSERT_GT(client.bottom, last.bottom + 10) << "room below the lines";

  DoubleClickAt(list, {last.left + 20, last.bottom + 8});
  EXPECT_TRUE(ModalBoxes().empty()) << "a double-click on no line sent a cancel";

  ui::ListSelect(Control::kOpenOrderList, 2);
  DoubleClickAt(list, {last.left + 20, (last.top + last.bottom) / 2});
  EXPECT_EQ(ModalBoxes().size(), 1u) << "a double-click on the selected line sends its cancel";

  // From the bottom up, so that the first deletion does not change the index of the second. The
  // header line stays.
  ui::ListDelete(Control::kOpenOrderList, 2);
  ui::ListDelete(Control::kOpenOrderList, 1);
  // Leaves no retry wait behind for the tests that follow.
  Link.RetryWaiting = false;
}

// ---- Modal boxes in front of the log-on dialog ----

// What the timer found while a real modal box was open: whether the box lay above the log-on
// dialog in the z-order. The timer then closes the box, so the test never waits on a person.
struct OpenBoxCheck {
  bool found = false;
  bool above_dialog = false;
  // Counts the timer calls that found no box, so that the check gives up after the hundredth,
  // about ten seconds at 100 ms each.
  int ticks = 0;
};
// At namespace scope because a timer callback is given no pointer to data of its caller.
OpenBoxCheck open_box_check;

BOOL CALLBACK FindDialogBox(HWND hwnd, LPARAM found) {
  // "#32770" is the platform's class for dialog boxes, message boxes among them. Returning FALSE
  // ends the enumeration at the first visible one, whose handle goes out through the LPARAM.
  if (ClassOf(hwnd) != "#32770" || !IsWindowVisible(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

// Above means: the dialog comes after the box when walking the z-order down from the box.
bool LiesAbove(HWND upper, HWND lower) {
  for (HWND w = GetWindow(upper, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w == lower) return true;
  }
  return false;
}

// Runs inside the modal box's own message loop while ShowModalBox is still waiting, which is the
// only time the box and the dialog can be compared.
void CALLBACK CheckOpenBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindDialogBox, reinterpret_cast<LPARAM>(&box));
  // Waits for the next tick while the box is not up yet. The count goes up only when no box was
  // found.
  if (box == nullptr && ++open_box_check.ticks < 100) return;
  // Stopped before the box is closed, so that a later tick cannot act on the box of the next case.
  KillTimer(nullptr, timer);
  if (box == nullptr) return;
  open_box_check.found = true;
  open_box_check.above_dialog = LiesAbove(box, H(Control::kLogOnDialog));
  // Posted, so the callback returns before the box is torn down. The OK command and the close
  // request are two ways out, and either is enough to end the wait.
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  PostMessageA(box, WM_CLOSE, 0, 0);
}

// The log-on dialog is a topmost window, so an ordinary box would open beneath it and could be
// covered while it blocks the program. The unowned case matters as well, because such a box has no
// owner to keep it in front.
TEST_F(Win32Ui, MessageBoxesOpenInFrontOfTheLogOnDialog) {
  const struct {
    const char* name;
    win32::ModalBox box;
  } cases[] = {
      {"owned message", {"Please Log Off first", "zvtrader", true, false}},
      {"unowned message", {"ERROR connect 127.0.0.1", "zvtrader", false, false}},
      {"About", {"Zelvar Trader#Zelvar Trader", "version\r\nsimulated", true, true}},
  };
  ChooseMenuItem(win32::kLogOnItem);
  ASSERT_TRUE(IsWindowVisible(H(Control::kLogOnDialog)));
  // With no hook set, ShowModalBox opens a real box instead of recording it.
  win32::SetModalBoxHook(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_box_check = {};
    // Started before the box opens, because ShowModalBox does not return until the box is closed.
    // Without a window the platform picks the timer's number and passes it to the callback.
    SetTimer(nullptr, 0, 100, CheckOpenBox);
    win32::ShowModalBox(c.box);  // returns once the timer has closed it
    EXPECT_TRUE(open_box_check.found);
    EXPECT_TRUE(open_box_check.above_dialog);
  }
  // Puts back the recording that the test program set at start-up; without it a later test's box
  // would open for real and wait for a person.
  win32::SetModalBoxHook([](const win32::ModalBox& box) { ModalBoxes().push_back(box); });
  CancelLogOnDialog();
}

// ---- Tray ----

// Minimising with the log-on dialog open hides the dialog with its owner; that is no log-on. The
// restore from the tray brings the dialog back with what was typed, and the request still waits
// for Log On.
TEST_F(Win32Ui, MinimiseWhileTheLogOnDialogIsOpenSendsNothing) {
  HWND dialog = H(Control::kLogOnDialog);
  ChooseMenuItem(win32::kLogOnItem);
  ASSERT_TRUE(IsWindowVisible(dialog));
  Type(H(Control::kIdBox), "trader1");
  // Enter moves the focus to the password box, so the dialog is left half filled in, with nothing
  // submitted.
  PressKey(H(Control::kIdBox), VK_RETURN);
  Type(H(Control::kPasswordBox), "half");

  Minimise();
  ASSERT_TRUE(win32::InTray());
  // Hidden dialog and pending flag are the same two facts that a submitted log-on leaves behind.
  // The pass below must tell them apart, or minimising would send a half-typed password.
  EXPECT_FALSE(IsWindowVisible(dialog)) << "the owner's minimise hides it";
  StartRetryWait();  // the pass must not dial out
  RunPass();
  EXPECT_TRUE(Session.LogOnPending);
  EXPECT_TRUE(ModalBoxes().empty()) << "no log-on record was sent";

  RestoreFromTray();
  EXPECT_TRUE(IsWindowVisible(dialog)) << "back with its owner";
  EXPECT_EQ(ui::GetText(Control::kIdBox), "trader1");
  EXPECT_EQ(ui::GetText(Control::kPasswordBox), "half");
  // A second pass with the dialog showing again checks that the restore did not turn the request
  // into a submission either.
  RunPass();
  EXPECT_TRUE(Session.LogOnPending);
  EXPECT_TRUE(ModalBoxes().empty());

  PressKey(H(Control::kPasswordBox), VK_ESCAPE);
  EXPECT_FALSE(Session.LogOnPending);
  // Escape keeps the password, so the typed part is removed by hand.
  ui::SetText(Control::kPasswordBox, "");
  Link.RetryWaiting = false;
}

TEST_F(Win32Ui, MinimiseParksInTrayAndIconClickRestores) {
  HWND main = H(Control::kMainWindow);
  HWND bar = win32::TheWindows().status_bar;
  // Several rounds show that parking and restoring leave nothing behind that would add a second
  // icon or block the next minimise.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The count runs over the whole process, so it is compared with its value at the start of the
    // round.
    int adds = win32::TrayIconAdds();
    Minimise();
    EXPECT_TRUE(win32::InTray());
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_EQ(win32::TrayIconAdds(), adds + 1);
    SendMessageA(main, WM_SIZE, SIZE_MINIMIZED, 0);  // reported again while parked
    SendMessageA(main, win32::kTrayMessage, 0, WM_RBUTTONDOWN);
    SendMessageA(main, win32::kTrayMessage, 0, WM_LBUTTONDOWN);
    EXPECT_EQ(win32::TrayIconAdds(), adds + 1) << "exactly one icon";
    EXPECT_TRUE(win32::InTray()) << "only the left button's release restores";
    SendMessageA(main, win32::kTrayMessage, 0, WM_LBUTTONUP);
    Pump();
    EXPECT_FALSE(win32::InTray());
    EXPECT_TRUE(IsWindowVisible(main));
    // A minimised window still counts as visible, so the check above does not prove that it was
    // really restored.
    EXPECT_FALSE(IsIconic(main));
    // The status bar docks along the bottom edge again, over the full width.
    RECT client{}, placed{};
    GetClientRect(main, &client);
    GetWindowRect(bar, &placed);
    // Turns screen coordinates into the main window's client ones, treating the rectangle as two
    // points, so that the bar's edges can be compared with the client area's.
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.bottom, client.bottom);
    EXPECT_EQ(placed.right - placed.left, client.right);
  }
}

}  // namespace
}  // namespace zv::win32_test
