// The window events the logic handles, in the program's own terms. ui/win32 turns the platform's
// notifications, key codes and menu items into these; the application routes each one to the
// handler of the module it concerns. No platform number reaches the logic.
#pragma once

#include "ui/ui_ops.h"

namespace zv::ui {

enum class Event {
  kClicked,        // a button pressed, or a single click on a list
  kChosen,         // a drop-down's selection confirmed (not merely moved over)
  kDoubleClicked,  // a double-click on a list, on a line or below them
  kKeyReleased,    // a key released while the control has the focus: the key says which
  kCloseAsked,     // the close box (or Alt+F4) of the main window or the log-on dialog
  kLogOnChosen,    // the System menu's items, on the main window
  kLogOffChosen,
};

// The keys the handlers tell apart; every other key is kOther.
enum class Key { kOther, kTab, kEnter, kEscape, kDelete };

// Runs the handler of an event on a control. Defined by the application, which alone knows every
// module; the UI calls it from its window procedure, inside a pump or a message box's loop.
void HandleEvent(Control control, Event event, Key key = Key::kOther);

}  // namespace zv::ui
