// The main window: its frame, place on the screen, its 18 controls (the order row, the account
// frame, the lists and the news box) and the status bar. The quote board grid and the menus are
// built elsewhere.

// windows.h must come first: the shell and common-control headers build on its types.
#include <windows.h>

#include <commctrl.h>

#include "ui/win32/controls.h"
#include "ui/win32/layout.h"
#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

constexpr int kStatusBarId = 90;

enum class Kind { kButton, kFrame, kEdit, kLabel, kDropDown };

struct ControlRow {
  Control id;
  Kind kind;
  Box box;
  const char* text;
  const char* hover;  // nullptr: none
};

// Controls 1 to 13: the order row and the account frame, frames first. The order row shares the
// Buy button's top, 14 below the Order Form frame's.
constexpr ControlRow kOrderRow[] = {
    {Control::kOrderFrame, Kind::kFrame, {4, 86, 460, 40}, "Order Form", nullptr},
    {Control::kBuyButton, Kind::kButton, {9, 100, 32, 20}, "Buy  ", "Submit buy order"},
    {Control::kSellButton, Kind::kButton, {45, 100, 32, 20}, "Sell ", "Submit sell order"},
    {Control::kSharesBox, Kind::kEdit, {82, 100, 40, 20}, "100", "Edit number shares"},
    {Control::kSharesLabel, Kind::kLabel, {126, 100, 46, 20}, "shares of", nullptr},
    {Control::kSymbolBox, Kind::kDropDown, {176, 100, 52, 20}, "", "Select symbol"},
    {Control::kOrderTypeBox, Kind::kDropDown, {232, 100, 60, 20}, "", "Select order type"},
    {Control::kPriceBox, Kind::kEdit, {296, 100, 50, 20}, "", "Edit price"},
    {Control::kTimeInForceBox, Kind::kDropDown, {350, 100, 52, 20}, "", "GTC = Good 'till Cancel"},
    {Control::kAonBox, Kind::kDropDown, {406, 100, 52, 20}, "", "AON = All or None"},
    {Control::kAccountFrame, Kind::kFrame, {468, 86, 186, 40}, "Account", nullptr},
    {Control::kEquityLabel, Kind::kLabel, {476, 100, 85, 20}, "EQ=", "Account equity"},
    {Control::kProfitLossLabel, Kind::kLabel, {562, 100, 85, 20}, "PL=", "Unrealized profit/loss"},
};

HWND CreateOfKind(HWND parent, const ControlRow& row) {
  switch (row.kind) {
    case Kind::kButton:
      return CreatePushButton(parent, row.id, row.box, row.text);
    case Kind::kFrame:
      return CreateFrame(parent, row.id, row.box, row.text);
    case Kind::kEdit:
      return CreateEditBox(parent, row.id, row.box, row.text);
    case Kind::kLabel:
      return CreateLabel(parent, row.id, row.box, row.text);
    case Kind::kDropDown:
      return CreateDropDown(parent, row.id, row.box);
  }
  return nullptr;
}

int ClientWidth() {
  RECT client{};
  GetClientRect(TheWindows().main, &client);
  return client.right;
}

int PlacedWidth(HWND control) {
  RECT placed{};
  GetWindowRect(control, &placed);
  return placed.right - placed.left;
}

HWND CreateListWithFont(HWND parent, Control id, Box box, const char* hover) {
  HWND list = CreateListBox(parent, id, box);
  UseListFont(list);
  if (hover) AddHoverText(list, hover);
  return list;
}

// Controls 14 to 18, whose widths follow from the client width W.
void CreateListsAndNews(HWND main) {
  int w = ClientWidth();
  HWND open_orders =
      CreateListWithFont(main, Control::kOpenOrderList, {0, 130, OrderListWidth(w), 82},
                         "Delete or Double-click cancels order");
  // The execution list sits right of the open-order list as the platform placed it.
  int l = PlacedWidth(open_orders);
  CreateListWithFont(main, Control::kExecutionList, {l + 2, 130, l, 82}, nullptr);
  CreateListWithFont(main, Control::kNewsList, {0, 214, w - 2, 82}, "News, commentary");
  HWND news_box = CreateEditBox(main, Control::kNewsBox, {0, 298, w - 76, 20}, "");
  UseListFont(news_box);
  AddHoverText(news_box, "Enter your news, commentary");
  HWND send = CreatePushButton(main, Control::kSendButton, {w - 73, 298, 72, 20}, "Send");
  AddHoverText(send, "Send news to all traders");
}

}  // namespace

HWND CreateMainWindow() {
  // An overlapped window without maximise box and sizing border: the trader can move and
  // minimise it, never resize it. Created hidden; start-up shows it when everything is in place.
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW & ~(WS_MAXIMIZEBOX | WS_THICKFRAME);
  HWND main = CreateWindowExA(0, WindowClassName(), "Zelvar Trader 1.0a beta", kStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, kMainWidth, kMainHeight, nullptr,
                              nullptr, TheWindows().instance, nullptr);
  TheWindows().main = main;
  Bind(Control::kMainWindow, main);
  return main;
}

void CentreMainWindow() {
  Span x = CentreOnAxis(GetSystemMetrics(SM_CXSCREEN), kMainWidth);
  Span y = CentreOnAxis(GetSystemMetrics(SM_CYSCREEN), kMainHeight);
  MoveWindow(TheWindows().main, x.start, y.start, x.size, y.size, FALSE);
}

void CreateMainControls() {
  HWND main = TheWindows().main;
  for (const ControlRow& row : kOrderRow) {
    HWND control = CreateOfKind(main, row);
    if (row.hover) AddHoverText(control, row.hover);
  }
  CreateListsAndNews(main);
}

void CreateStatusBar() {
  // No size grip: the window cannot be resized.
  HWND bar = CreateStatusWindowA(WS_CHILD | WS_VISIBLE, "", TheWindows().main, kStatusBarId);
  SendMessageA(bar, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
  TheWindows().status_bar = bar;
  std::array<int, 6> edges = StatusPartEdges(ClientWidth());
  SendMessageA(bar, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
  SetStatusPart(2, "BP=");
  SetStatusPart(3, "Rx:");
  SetStatusPart(4, "Tx:");
}

void ShowMainWindow() {
  DrawMenuBar(TheWindows().main);
  ShowWindow(TheWindows().main, SW_SHOWNORMAL);
  UpdateWindow(TheWindows().main);
}

}  // namespace zv::ui::win32
