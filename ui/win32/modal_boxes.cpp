// Modal boxes: the trader's message boxes and the About box, or the hook that records them while a
// test runs (a real modal box would stop the test until someone closed it).

// windows.h must come first: the shell and common-control headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

std::function<void(const ModalBox&)>& Hook() {
  static std::function<void(const ModalBox&)> hook;
  return hook;
}

}  // namespace

void SetModalBoxHook(std::function<void(const ModalBox&)> hook) {
  Hook() = std::move(hook);
}

void ShowModalBox(const ModalBox& box) {
  if (Hook()) {
    Hook()(box);
    return;
  }
  // The log-on dialog is top-most: a box owned by the main window, or by no window, would open
  // beneath it, out of the trader's sight, and the program would seem to hang. While the dialog
  // shows, every box is owned by it instead: an owned window always lies above its owner and
  // shares its top-most place. (MB_TOPMOST is not enough: Wine leaves such a box beneath.)
  HWND owner = box.owned ? TheWindows().main : nullptr;
  if (IsWindowVisible(TheWindows().dialog)) owner = TheWindows().dialog;
  if (box.about) {
    ShellAboutA(owner, box.caption.c_str(), box.text.c_str(), TheWindows().large_icon);
    return;
  }
  // Brought to the foreground: the trader may be in another program when a notice arrives.
  MessageBoxA(owner, box.text.c_str(), box.caption.c_str(), MB_OK | MB_SETFOREGROUND);
}

}  // namespace zv::ui::win32
