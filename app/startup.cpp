// The start-up routine: the portable state first, then every window in its fixed order, so that
// each step finds what it builds on. The steps themselves live in the Win32 UI.
#include "app/startup.h"

#include "link/connection.h"
#include "market/account.h"
#include "market/quote_board.h"
#include "trading/journals.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "trading/order_entry.h"
#include "ui/win32/win32_ui.h"

namespace zv::app {

namespace win32 = ui::win32;

void StartUp(HINSTANCE instance) {
  win32::RegisterWindowClass(instance);  // 1
  win32::CreateDefaultFont();
  InitLink();  // the state that needs no window
  InitQuoteBoard();
  InitAccount();
  InitSession();
  // 2: the list font is made when the first list asks for it.
  win32::CreateMainWindow();    // 3
  win32::CreateTooltips();      // 4
  win32::CentreMainWindow();    // 5
  win32::BuildMenuBar();        // 6
  win32::CreateMainControls();  // 7, then the order form's items and selections
  BuildOrderForm();
  win32::BuildQuoteBoardGrid();  // 8
  StartQuoteBoardCells();
  win32::CreateStatusBar();    // 9
  win32::PrepareTrayIcon();    // 10
  win32::CreateLogOnDialog();  // 11
  SetListHeaders();            // 12
  CreateJournalFolders();
  win32::ShowMainWindow();  // 13
}

}  // namespace zv::app
