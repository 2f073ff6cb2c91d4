// The start-up routine: the window class and the client's state first, then every window in its
// fixed order, so that each step finds what it builds on. The steps themselves live in the Win32
// UI and the modules.
#include "app/startup.h"

#include "app/client_state.h"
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
  win32::RegisterWindowClass(instance);  // the class of both windows, with the program's icons
  win32::CreateDefaultFont();
  StartClientState();  // the state that needs no window
  // The list font is made when the first list asks for it.
  win32::CreateMainWindow();
  win32::CreateTooltips();  // before the controls, which add their hover texts to it
  win32::CentreMainWindow();
  win32::BuildMenuBar();
  win32::CreateMainControls();  // then the order form's items and selections
  BuildOrderForm();
  win32::BuildQuoteBoardGrid();  // the headings from the resources, then the cells' texts
  StartQuoteBoardCells();
  win32::CreateStatusBar();
  win32::PrepareTrayIcon();  // the tray record only: the icon appears when the window docks
  win32::CreateLogOnDialog();
  SetListHeaders();  // the lists exist now: each gets its dated header line
  CreateJournalFolders();
  win32::ShowMainWindow();
}

}  // namespace zv::app
