// The in-memory user interface for tests and native builds: every control's state, the status
// bar's texts and a log of message boxes, with hooks that run a test's events wherever the logic
// lets pending window events run or a message box is open. Real windows live in ui/win32.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui_ops.h"

namespace zv::ui::headless {

struct ControlState {
  std::string text;
  std::vector<std::string> lines;  // list box lines or drop-down items
  int selection = -1;
  int line_at_pointer = -1;  // a test puts the pointer on a line before a double-click
  bool visible = true;
  Colour text_colour = 0;
  Colour background = 0;
  bool has_background = false;  // false: the platform's default background
  int repaints = 0;
};

struct MessageBoxShown {
  std::string text;
  std::string caption;
  bool owned = true;  // owned by the main window
};

// Back to the start state: every control empty and visible, no messages, no hooks.
void Reset();

ControlState& State(Control control);
const std::string& StatusPart(int part);
const std::vector<MessageBoxShown>& Messages();
void ClearMessages();
Control Focus();

// Runs at every PumpEvents (not recursively: a pump inside the hook does nothing more).
void SetPumpHook(std::function<void()> hook);
// Queues an event (a click, a key, a menu command: any handler call) for the pumps to deliver, as
// a real message queue does: each PumpEvents takes the waiting events off the front one by one and
// runs them, and a pump inside a handler delivers the events still waiting, so a second click can
// arrive in the middle of the first one's handler. Queued events run before the pump hook.
void QueueEvent(std::function<void()> event);
// Runs while a message box is "open", after it has been logged.
void SetMessageHook(std::function<void(const MessageBoxShown&)> hook);

}  // namespace zv::ui::headless
