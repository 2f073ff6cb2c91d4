// Runs the Win32 UI tests against one set of real windows: the start-up routine builds them once
// (the window class and controls exist once per process), with modal boxes and started processes
// recorded instead of shown or run. The tests themselves are the suite beside this entry.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/win32/win32_test_support.h"
#include "ui/ui_ops.h"
#include "ui/win32/win32_ui.h"

namespace zv::win32_test {

std::vector<ui::win32::ModalBox>& ModalBoxes() {
  static std::vector<ui::win32::ModalBox> boxes;
  return boxes;
}

}  // namespace zv::win32_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zv::ui::win32::SetModalBoxHook(
      [](const zv::ui::win32::ModalBox& box) { zv::win32_test::ModalBoxes().push_back(box); });
  zv::platform::testing::RecordProcesses(true);
  zv::app::StartUp(GetModuleHandleA(nullptr));
  zv::ui::PumpEvents();
  return RUN_ALL_TESTS();
}
