// Start-up in a program built without the zv_hdr resource: the trader is told which resource is
// missing, and the process ends with exit code 5 before any board cell exists.
#include <gtest/gtest.h>

#include <vector>

#include "app/startup.h"
#include "tests/hooks/platform_hooks.h"
#include "ui/win32/win32_ui.h"

namespace zv {
namespace {

TEST(MissingHeadings, StartUpStopsWithExitCodeFive) {
  std::vector<ui::win32::ModalBox> boxes;
  ui::win32::SetModalBoxHook([&](const ui::win32::ModalBox& box) { boxes.push_back(box); });
  platform::testing::TrapEndProcess(true);
  int exit_code = -1;
  try {
    app::StartUp(GetModuleHandleA(nullptr));
  } catch (const platform::testing::ProcessEnded& ended) {
    exit_code = ended.exit_code;
  }
  EXPECT_EQ(exit_code, 5);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Resource not found zv_hdr");
  EXPECT_EQ(boxes[0].caption, "zvtrader");
  EXPECT_EQ(ui::win32::Handle(ui::QuoteCell(0, 0)), nullptr);
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
