// The headless UI as strict as the tests need it: an operation on a control that does not exist,
// or one that the control's kind lacks, stops the test at once and names the control.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui/headless/headless_ui.h"
#include "ui/ui_ops.h"

namespace zv::ui {
namespace {

struct Misuse {
  const char* name;
  std::function<void()> call;
};

TEST(HeadlessUiDeathTest, MisusedControlsStopTheTest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Misuse cases[] = {
      {"list line on a label", [] { ListAppend(Control::kEquityLabel, "x"); }},
      {"list count on a drop-down", [] { ListCount(Control::kSymbolBox); }},
      {"pointer line on a button", [] { ListLineAtPointer(Control::kBuyButton); }},
      {"drop-down item on a list", [] { ComboAppend(Control::kNewsList, "x"); }},
      {"drop-down selection on a cell", [] { ComboSelection(QuoteCell(0, 0)); }},
      {"text past the last cell", [] { SetText(Control::kQuoteCellEnd, "x"); }},
      {"text on a heading past the last column", [] { GetText(Heading(kBoardColumns)); }},
      {"colour on no control", [] { SetTextColour(static_cast<Control>(0), 0); }},
  };
  for (const Misuse& m : cases) {
    EXPECT_DEATH(m.call(), "headless UI: .* on control") << m.name;
  }
}

TEST(HeadlessUi, EveryKindTakesItsOwnOperations) {
  headless::Reset();
  ListAppend(Control::kOpenOrderList, "line");
  ComboAppend(Control::kOrderTypeBox, "Limit");
  ComboSelect(Control::kOrderTypeBox, 0);
  SetText(QuoteCell(kBoardRows - 1, kBoardColumns - 1), "last");
  SetText(Heading(kBoardColumns - 1), "Volume");
  SetText(Control::kLogOnButton, "Log On");
  EXPECT_EQ(ListLine(Control::kOpenOrderList, 0), "line");
  EXPECT_EQ(ComboText(Control::kOrderTypeBox), "Limit");
  EXPECT_EQ(GetText(QuoteCell(kBoardRows - 1, kBoardColumns - 1)), "last");
  EXPECT_EQ(GetText(Heading(kBoardColumns - 1)), "Volume");
  EXPECT_EQ(GetText(Control::kOrderTypeBox), "Limit");  // a drop-down has text as well
}

}  // namespace
}  // namespace zv::ui
