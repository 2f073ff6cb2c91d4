// The menu bar (System and Help) and what its items do: log on and off through the logic, the
// About box, and the two help pages opened in the default browser.
#include <string>

#include "platform/platform.h"
#include "ui/ui_events.h"
#include "ui/win32/win32_ui.h"
#include "zv_settings.h"

namespace zv::ui::win32 {
namespace {

struct Item {
  int id;
  const char* caption;
};

HMENU AppendPopup(HMENU bar, const char* caption, std::initializer_list<Item> items) {
  HMENU popup = CreatePopupMenu();
  AppendMenuA(bar, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), caption);
  for (const Item& item : items) AppendMenuA(popup, MF_STRING, item.id, item.caption);
  return popup;
}

void ShowAboutBox() {
  // The part before "#" is the About box's title, the part after it its first line.
  ShowModalBox(
      {"Copyright (C) the Zelvar Trader developers. All rights reserved.\r\n"
       "Web: " +
           std::string(settings::kHelpProgramUrl) + "  Mail: trader@zelvar.example",
       "Zelvar Trader#Zelvar Trader 1.0a beta, the client of the Zelvar Exchange", true, true});
}

// The URL handler opens the page in the default browser; nothing waits for it or looks at the
// outcome.
void OpenHelpPage(const char* url) {
  platform::StartProcess(std::string("rundll32.exe url.dll,FileProtocolHandler ") + url);
}

}  // namespace

void BuildMenuBar() {
  HMENU bar = CreateMenu();
  AppendPopup(bar, "&System", {{kLogOnItem, "&Log On"}, {kLogOffItem, "Log &Off"}});
  SetMenu(TheWindows().main, bar);
  AppendPopup(bar, "&Help",
              {{kAboutItem, "&About"}, {kProgramItem, "&Program"}, {kConceptItem, "&Concept"}});
}

void RunMenuCommand(int item) {
  switch (item) {
    case kLogOnItem:
      HandleEvent(Control::kMainWindow, Event::kLogOnChosen);
      break;
    case kLogOffItem:
      HandleEvent(Control::kMainWindow, Event::kLogOffChosen);
      break;
    case kAboutItem:
      ShowAboutBox();
      break;
    case kProgramItem:
      OpenHelpPage(settings::kHelpProgramUrl);
      break;
    case kConceptItem:
      OpenHelpPage(settings::kHelpConceptUrl);
      break;
    default:
      break;
  }
}

}  // namespace zv::ui::win32
