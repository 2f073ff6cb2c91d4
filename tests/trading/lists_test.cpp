// Tests of the order and activity lists: headers, arrival order and selection, cancel requests
// and their confirmations, and the day-order removal. Saving lists is tested with the journals.
#include "trading/lists.h"
#include "app/client_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/connection.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/sent_records.h"
#include "ui/headless/headless_ui.h"
#include "ui/ui_events.h"

namespace zv {
namespace {

using Lines = std::vector<std::string>;
using ui::Control;
namespace headless = ui::headless;

// Headers show the date part alone, as 26-12-22.
constexpr platform::UtcTime kToday = {2026, 12, 22, 9, 30, 0, 0};

// A 43-character order line as the server echoes it.
std::string OrderLine(std::string_view side, std::string_view time_in_force, int trader = 17) {
  // The widths add up to 43: 5 for the side, 25 for the fixed middle, 4 for the time in force, 3
  // spaces and a 6-wide trader number. Sides and times in force must therefore be passed padded,
  // as "Buy  " and "Day ".
  std::string line = std::string(side) + "100    ZVC Market        ";
  // Right-aligns the number: 17 gets four spaces before it. More than six digits would make the
  // unsigned subtraction wrap.
  line += std::string(time_in_force) + "   " + std::string(6 - std::to_string(trader).size(), ' ');
  return line + std::to_string(trader);
}

class ListsTest : public ::testing::Test {
 protected:
  // The clock must be set before the headers, which take their date from it.
  void SetUp() override {
    headless::Reset();
    platform::testing::UseTestClock(5'000'000, kToday);
    StartClientState();
    SetListHeaders();
  }
  void TearDown() override {
    platform::testing::UseSystemClock();
    headless::Reset();
  }

  // Goes through AppendLine, so the last line filled in is left selected; tests that need another
  // selection set it afterwards.
  static void Fill(Control list, const Lines& lines) {
    for (const std::string& line : lines) AppendLine(list, line);
  }
  static Lines DataLines(Control list) {
    const Lines& all = headless::State(list).lines;
    // A cleared list has no header either, and stepping past begin() would then be invalid.
    return all.empty() ? Lines{} : Lines(all.begin() + 1, all.end());
  }
};

TEST_F(ListsTest, EachListStartsWithItsDatedHeader) {
  const struct {
    Control list;
    const char* header;
  } cases[] = {
      {Control::kOpenOrderList, "Open Orders 26-12-22"},
      {Control::kExecutionList, "Executions 26-12-22"},
      {Control::kNewsList, "News Headlines 26-12-22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // Comparing all the lines also proves that the header is the sole line.
    EXPECT_EQ(headless::State(c.list).lines, Lines{c.header});
  }
}

TEST_F(ListsTest, RenewingHeadersOfFilledListsChangesOnlyLineZero) {
  Fill(Control::kOpenOrderList, {"a", "b"});
  Fill(Control::kExecutionList, {"x"});
  Fill(Control::kNewsList, {"n1", "n2", "n3"});
  // Moves the clock to another day, so a header that was kept or inserted a second time would show
  // up in the comparisons.
  platform::testing::SetUtcTime({2027, 1, 3, 0, 0, 1, 0});
  SetListHeaders();
  EXPECT_EQ(headless::State(Control::kOpenOrderList).lines,
            (Lines{"Open Orders 27-01-03", "a", "b"}));
  EXPECT_EQ(headless::State(Control::kExecutionList).lines, (Lines{"Executions 27-01-03", "x"}));
  EXPECT_EQ(headless::State(Control::kNewsList).lines,
            (Lines{"News Headlines 27-01-03", "n1", "n2", "n3"}));
}

TEST_F(ListsTest, ClearedListGetsOnlyItsHeaderBack) {
  Fill(Control::kExecutionList, {"x", "y"});
  ClearList(Control::kExecutionList);
  EXPECT_EQ(ui::ListCount(Control::kExecutionList), 0) << "the header goes too";
  SetListHeaders();
  EXPECT_EQ(headless::State(Control::kExecutionList).lines, Lines{"Executions 26-12-22"});
}

TEST_F(ListsTest, LinesKeepArrivalOrderAndTheNewestIsSelected) {
  for (Control list : {Control::kOpenOrderList, Control::kExecutionList, Control::kNewsList}) {
    SCOPED_TRACE(static_cast<int>(list));
    Fill(list, {"first", "second", "third"});
    EXPECT_EQ(DataLines(list), (Lines{"first", "second", "third"}));
    EXPECT_EQ(ui::ListSelection(list), 3);
  }
}

TEST_F(ListsTest, AppendedTextEndsAtItsFirstNul) {
  // The explicit length of 13 (8 + 1 + 4) carries the NUL and the text after it into the call; a
  // plain literal would already stop at the NUL.
  AppendLine(Control::kNewsList, std::string_view("headline\0junk", 13));
  EXPECT_EQ(DataLines(Control::kNewsList), Lines{"headline"});
}

TEST_F(ListsTest, ConfirmationRemovesTheFirstExactlyEqualLine) {
  const std::string day = OrderLine("Buy  ", "Day ");
  const std::string gtc = OrderLine("Sell ", "GTC ");
  // Forty characters and three NULs fill the 43-character text, as in a received record. It has to
  // match the 40-character line, so the padding does not count, whereas trailing spaces do.
  const std::string padded = day.substr(0, 40) + std::string(3, '\0');
  const struct {
    const char* name;
    Lines lines;
    std::string confirmation;
    Lines expected;
  } cases[] = {
      {"exact match", {day, gtc}, gtc, {day}},
      {"of two equal lines the upper goes", {day, gtc, day}, day, {gtc, day}},
      {"NUL-padded confirmation", {day.substr(0, 40), gtc}, padded, {gtc}},
      {"case differs", {day}, "buy" + day.substr(3), {day}},
      {"trailing space differs", {"abc "}, "abc", {"abc "}},
      {"prefix only", {day}, day.substr(0, 20), {day}},
      {"header is never a data line", {day}, "Open Orders 26-12-22", {day}},
      {"empty confirmation", {day}, "", {day}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a list with just its header, whatever the previous one left behind.
    ClearList(Control::kOpenOrderList);
    SetListHeaders();
    Fill(Control::kOpenOrderList, c.lines);
    RemoveOpenOrder(c.confirmation);
    EXPECT_EQ(DataLines(Control::kOpenOrderList), c.expected);
    EXPECT_EQ(ui::ListLine(Control::kOpenOrderList, 0), "Open Orders 26-12-22");
  }
}

TEST_F(ListsTest, DayOrdersGoAndGtcOrdersStayInOrder) {
  const std::string gtc1 = OrderLine("Buy  ", "GTC ", 1);
  const std::string gtc2 = OrderLine("Sell ", "GTC ", 2);
  // The mixed case has two day orders next to each other, which catches a loop that skips the line
  // moving up into a removed one's place. The match needs "Day" with the space after it, so
  // "Dayton" and a line ending in "Day" stay.
  const struct {
    const char* name;
    Lines lines;
    Lines expected;
  } cases[] = {
      {"mixed",
       {OrderLine("Buy  ", "Day "), gtc1, OrderLine("Sell ", "Day "), OrderLine("Buy  ", "Day "),
        gtc2},
       {gtc1, gtc2}},
      {"only day orders", {OrderLine("Buy  ", "Day "), OrderLine("Buy  ", "Day ")}, {}},
      {"Day without its space stays", {"Dayton", "x Day"}, {"Dayton", "x Day"}},
      {"header only", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearList(Control::kOpenOrderList);
    SetListHeaders();
    Fill(Control::kOpenOrderList, c.lines);
    RemoveDayOrders();
    EXPECT_EQ(DataLines(Control::kOpenOrderList), c.expected);
    EXPECT_EQ(ui::ListLine(Control::kOpenOrderList, 0), "Open Orders 26-12-22");
  }
  ClearList(Control::kOpenOrderList);
  RemoveDayOrders();  // an empty list, header gone too: nothing to do
  EXPECT_EQ(ui::ListCount(Control::kOpenOrderList), 0);
}

// Adds a socket pair as the exchange connection, so a test can read the bytes a cancel request
// sends.
class CancelTest : public ListsTest {
 protected:
  // Made after the link's start state, which has no socket.
  void SetUp() override {
    ListsTest::SetUp();
    sent_.emplace();
  }
  void TearDown() override {
    // Closes the pair and clears the link's socket before the shared state is reset.
    sent_.reset();
    ListsTest::TearDown();
  }
  // Reading empties the socket, so each check sees just what was sent since the one before.
  std::string Sent() { return sent_->Take(); }

  std::optional<testing::SentRecords> sent_;
};

TEST_F(CancelTest, DoubleClickOrDeleteSendsTheSelectedLine) {
  const std::string first = OrderLine("Buy  ", "Day ", 1);
  const std::string second = OrderLine("Sell ", "GTC ", 2);
  const struct {
    const char* name;
    void (*act)();
  } cases[] = {
      {"double-click on the line", [] { OnOpenOrderListDoubleClick(); }},
      {"Delete key", [] { OnOpenOrderListKeyUp(ui::Key::kDelete); }},
  };
  Fill(Control::kOpenOrderList, {first, second});
  // Filling left the second order selected. Selecting the first shows that the selection, not the
  // newest line, decides what is sent.
  ui::ListSelect(Control::kOpenOrderList, 1);
  // A double-click counts when the line under the pointer is the selected one, so both are set to
  // 1.
  headless::State(Control::kOpenOrderList).line_at_pointer = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    // The record is the code 02 followed by the text of the line. Since the line stays in the
    // list, the second case can send the same one again.
    EXPECT_EQ(Sent(), "02" + first);
    EXPECT_EQ(DataLines(Control::kOpenOrderList), (Lines{first, second}))
        << "only the server's confirmation removes the line";
  }
}

TEST_F(CancelTest, DeleteRightAfterAnEchoCancelsTheNewestOrder) {
  Fill(Control::kOpenOrderList, {OrderLine("Buy  ", "Day ", 1), OrderLine("Buy  ", "Day ", 2)});
  const std::string newest = OrderLine("Sell ", "GTC ", 3);
  AppendLine(Control::kOpenOrderList, newest);
  // No line is selected by hand here: appending the echo has already moved the selection to it.
  OnOpenOrderListKeyUp(ui::Key::kDelete);
  const std::string sent = Sent();
  // Two characters of code and 43 of text, so a full order line needs no padding.
  EXPECT_EQ(sent.size(), 45u);
  EXPECT_EQ(sent, "02" + newest);
}

// The list box reports a double-click wherever it lands; one that lands on no line, or on a line
// that is not the selected one (the selection moved to a new line meanwhile), cancels nothing.
TEST_F(CancelTest, DoubleClickOffTheSelectedLineCancelsNothing) {
  const std::string older = OrderLine("Buy  ", "Day ", 1);
  const std::string newest = OrderLine("Sell ", "GTC ", 2);
  const struct {
    const char* name;
    int pointer;
  } cases[] = {
      {"blank part below the lines", -1},
      {"past the last line", 3},
      {"the header", 0},
      {"another line", 1},
  };
  Fill(Control::kOpenOrderList, {older, newest});
  ui::ListSelect(Control::kOpenOrderList, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless::State(Control::kOpenOrderList).line_at_pointer = c.pointer;
    OnOpenOrderListDoubleClick();
    EXPECT_EQ(Sent(), "");
  }

  // A double-click on the selected line, handled while a new order's line is being added (and
  // selected), lands on a line that is no longer the selected one.
  headless::State(Control::kOpenOrderList).line_at_pointer = 2;
  headless::QueueEvent([] { OnOpenOrderListDoubleClick(); });
  AppendLine(Control::kOpenOrderList, OrderLine("Buy  ", "GTC ", 3));
  EXPECT_EQ(Sent(), "");
  // With pointer and selection both on 3 the same handler sends, so the silence before came from
  // the mismatch.
  headless::State(Control::kOpenOrderList).line_at_pointer = 3;
  OnOpenOrderListDoubleClick();
  EXPECT_EQ(Sent(), "02" + OrderLine("Buy  ", "GTC ", 3));
}

TEST_F(CancelTest, NothingIsSentForHeaderNoSelectionOrOtherEvents) {
  Fill(Control::kOpenOrderList, {OrderLine("Buy  ", "Day ")});
  // The last two cases have a real order selected, so it is the kind of event alone that keeps
  // them from sending.
  const struct {
    const char* name;
    int selection;
    void (*act)();
  } cases[] = {
      {"double-click on the header", 0, [] { OnOpenOrderListDoubleClick(); }},
      {"Delete on the header", 0, [] { OnOpenOrderListKeyUp(ui::Key::kDelete); }},
      {"nothing selected", -1, [] { OnOpenOrderListKeyUp(ui::Key::kDelete); }},
      {"a single click", 1, [] { ui::HandleEvent(Control::kOpenOrderList, ui::Event::kClicked); }},
      {"another key", 1, [] { OnOpenOrderListKeyUp(ui::Key::kEnter); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written straight into the headless state, which also allows -1 for no selection.
    headless::State(Control::kOpenOrderList).selection = c.selection;
    c.act();
    EXPECT_EQ(Sent(), "");
  }
  // Ignored events are silent for the trader too: no message box.
  EXPECT_TRUE(headless::Messages().empty());
}

TEST_F(CancelTest, ShortLineIsSentAsAFullRecordPaddedWithNul) {
  AppendLine(Control::kOpenOrderList, "short line");
  CancelSelectedOrder();
  // Ten characters of text are filled up with 33 NULs to 43, which makes 45 with the code.
  EXPECT_EQ(Sent(), "02short line" + std::string(33, '\0'));
}

TEST_F(CancelTest, DeleteArrivingWhileANewLineIsShownCancelsThatLine) {
  // The echo's pump lets the trader's Delete run before AppendLine returns: the new line must
  // already be in the list and selected, and a confirmation in the same pump must find it.
  const std::string line = OrderLine("Buy  ", "Day ", 9);
  int pumps = 0;
  headless::SetPumpHook([&] {
    // Acts on the first pump alone, so a later or nested pump cannot send a second cancel or
    // remove another line.
    if (++pumps > 1) return;
    OnOpenOrderListKeyUp(ui::Key::kDelete);
    // The confirmation takes the line away while AppendLine is still running, so AppendLine must
    // cope with its new line being gone when the pump returns.
    RemoveOpenOrder(line);
  });
  AppendLine(Control::kOpenOrderList, line);
  EXPECT_EQ(Sent(), "02" + line);
  // No data line is left, and the check that follows shows that the removal did not reach the
  // header.
  EXPECT_EQ(DataLines(Control::kOpenOrderList), Lines{});
  EXPECT_EQ(ui::ListLine(Control::kOpenOrderList, 0), "Open Orders 26-12-22");
}

}  // namespace
}  // namespace zv
