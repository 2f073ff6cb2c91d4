// The market schedule and the end-of-day work, driven through whole nights by the test clock with
// the loop's own order of checks; the link step is left out, so no test touches the network.
#include "app/market_hours.h"
#include "app/client_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "link/connection.h"
#include "market/quote_board.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/working_directory.h"
#include "trading/journals.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

using ui::Control;
namespace fs = std::filesystem;
namespace headless = ui::headless;

// Checks how the client moves through the trading day: MarketState is 0 while open, 2 once closed,
// 1 after the journals are saved and -1 after day orders are cancelled, then 0 again at opening.
// One test runs whole nights in 50 ms passes and compares state, status bar, files and lists at
// set times. The others set MarketState and Link.ClockText by hand and call a single check
// directly. All of them work on the client's global state, so StartAt has to come first in each
// test.
constexpr const char* kClosedText = "Market Closed. Opens at 01:00:00 UTC";
constexpr const char* kOpenText = "Market Open. Closes at 23:00:00 UTC";
constexpr const char* kSavedText = "Trades and News saved to file";
constexpr const char* kCancelledText = "Day orders cancelled";
// The two orders differ in their Day and GTC fields: the cancel must take the first off the list
// and leave the second.
constexpr const char* kDayOrder = "Buy  100    ZVC Market        Day AON  4242";
constexpr const char* kGtcOrder = "Sell 100    ZVH Limit   12.34 GTC AON  4242";

// StartAt prepares a client at a chosen time and RunUntil repeats Pass up to a checkpoint.
// Journals are written to relative paths, so they land in the private directory.
class MarketHoursTest : public testing::PrivateWorkingDirectory {
 protected:
  void TearDown() override {
    MarketState = 0;  // other suites in this binary start from a fresh client
    // Faults and the test clock are set through free functions and outlive the fixture, so a later
    // suite would inherit them without these calls.
    platform::testing::ClearFaults();
    platform::testing::UseSystemClock();
    headless::Reset();
    PrivateWorkingDirectory::TearDown();
  }

  // Start-up at the given UTC time: fresh state, headers, folders, and one line in each list.
  void StartAt(const platform::UtcTime& utc) {
    headless::Reset();
    platform::testing::ClearFaults();
    // The clock is set before the start-up calls, so the dated list headers show the night under
    // test.
    platform::testing::UseTestClock(1'000'000, utc);
    StartClientState();
    Session.TraderNumber = 42;
    MarketState = 0;
    ui::ListClear(Control::kOpenOrderList);
    ui::ListClear(Control::kExecutionList);
    ui::ListClear(Control::kNewsList);
    SetListHeaders();
    CreateJournalFolders();
    ui::ListAppend(Control::kOpenOrderList, kDayOrder);
    ui::ListAppend(Control::kOpenOrderList, kGtcOrder);
    ui::ListAppend(Control::kExecutionList, "execution line");
    ui::ListAppend(Control::kNewsList, "news line");
  }

  // The market part of one main-loop pass, then the pass pause.
  static void Pass() {
    // The checks read these two fields, so they are refreshed before any check runs.
    Link.PassTime = platform::CurrentUtcTime();
    Link.ClockText = platform::FormatUtc(Link.PassTime, "HH:mm:ss") + " UTC";
    // The order matters: a close found here sets state 2, which the save can turn into 1 in the
    // same pass. That is how a start at 23:45 goes from 0 to 1 without showing 2 at a checkpoint.
    if (Now() - Link.MarketCheckedAt > 1) CheckMarketHours();
    CheckEndOfDaySave();
    CheckDayOrderCancel();
    platform::Sleep(50);
  }

  // Runs passes until the clock reads the time; the pass at that time has not run yet.
  static void RunUntil(const std::string& hh_mm_ss) {
    // At 20 passes a second the limit is two days, 3,456,000 passes, so a time that is never
    // reached fails the test instead of hanging it.
    for (int passes = 0; passes < 2 * 24 * 3600 * 20; ++passes) {
      // Only the time of day is compared, so a checkpoint may lie past midnight, but the list must
      // be in running order or the loop goes on into the next day.
      if (platform::FormatUtc(platform::CurrentUtcTime(), "HH:mm:ss") == hh_mm_ss) return;
      Pass();
    }
    FAIL() << "the clock never read " << hh_mm_ss;
  }
};

struct Checkpoint {
  const char* at;
  int state;
  // The market text replaces another only after that one has stood for more than 10 s. At 01:00:02
  // the closed text may still be up, while by 01:00:12 the open text must show.
  const char* status;  // status bar part 0; nullptr while the market text may still be held
};

struct Night {
  const char* name;
  platform::UtcTime start;
  std::vector<Checkpoint> checkpoints;
  // Six digits as in the file name, the date on which the save ran: 261222 for a save at 23:30,
  // 261223 for one at 00:30.
  const char* journal_date;  // "" when no journal is written
  const char* header_date;
};

TEST_F(MarketHoursTest, NightsFromEachStartTime) {
  // The start times cover both sides of the half hour before and after midnight, plus a normal
  // day. From 00:10 the client waits in state 2 until 00:30, then saves and cancels at once, so
  // only the cancel text is left to see.
  const Night nights[] = {
      {"start 23:10",
       {2026, 12, 22, 23, 10, 0, 0},
       {{"23:10:02", 2, ""},
        {"23:10:12", 2, kClosedText},
        {"23:29:59", 2, kClosedText},
        {"23:30:01", 1, kSavedText},
        {"23:59:59", 1, kClosedText},
        {"00:00:01", -1, kCancelledText},
        {"00:59:59", -1, kClosedText},
        {"01:00:02", 0, nullptr},
        {"01:00:12", 0, kOpenText}},
       "261222",
       "26-12-22"},
      {"start 23:45",
       {2026, 12, 22, 23, 45, 0, 0},
       {{"23:45:01", 0, ""},
        {"23:45:02", 1, kSavedText},
        {"23:59:59", 1, kClosedText},
        {"00:00:01", -1, kCancelledText},
        {"01:00:02", 0, nullptr},
        {"01:00:12", 0, kOpenText}},
       "261222",
       "26-12-22"},
      {"start 00:10",
       {2026, 12, 23, 0, 10, 0, 0},
       {{"00:10:02", 2, ""},
        {"00:29:59", 2, kClosedText},
        {"00:30:01", -1, kCancelledText},
        {"01:00:02", 0, nullptr},
        {"01:00:12", 0, kOpenText}},
       "261223",
       "26-12-23"},
      {"start 00:40",
       {2026, 12, 23, 0, 40, 0, 0},
       {{"00:40:02", -1, kCancelledText},
        {"00:59:59", -1, kClosedText},
        {"01:00:02", 0, nullptr},
        {"01:00:12", 0, kOpenText}},
       "261223",
       "26-12-23"},
      {"start 01:30",
       {2026, 12, 22, 1, 30, 0, 0},
       {{"01:30:02", 0, ""},
        {"01:30:12", 0, kOpenText},
        {"22:59:59", 0, kOpenText},
        {"23:00:02", 2, nullptr},
        {"23:00:12", 2, kClosedText}},
       "",
       "26-12-22"},
  };
  for (const Night& night : nights) {
    SCOPED_TRACE(night.name);
    StartAt(night.start);
    for (const Checkpoint& point : night.checkpoints) {
      RunUntil(point.at);
      EXPECT_EQ(MarketState, point.state) << point.at;
      if (point.status) {
        EXPECT_EQ(headless::StatusPart(0), point.status) << point.at;
      }
    }
    const std::string trades = std::string("Trades/ex42-") + night.journal_date + ".txt";
    const std::string news = std::string("News/news-") + night.journal_date + ".txt";
    // On the normal day the run ends at 23:00:12, before any save or cancel, so the folders are
    // empty and the header and both orders remain.
    if (*night.journal_date == '\0') {
      EXPECT_TRUE(fs::is_directory("Trades") && fs::is_empty("Trades"));
      EXPECT_TRUE(fs::is_directory("News") && fs::is_empty("News"));
      EXPECT_EQ(ui::ListCount(Control::kOpenOrderList), 3);
      continue;
    }
    EXPECT_EQ(testing::FileText(trades),
              std::string("Executions ") + night.header_date + "\r\nexecution line\r\n");
    EXPECT_EQ(testing::FileText(news),
              std::string("News Headlines ") + night.header_date + "\r\nnews line\r\n");
    EXPECT_EQ(ui::ListCount(Control::kExecutionList), 1) << "a fresh header only";
    EXPECT_EQ(ui::ListCount(Control::kNewsList), 1);
    ASSERT_EQ(ui::ListCount(Control::kOpenOrderList), 2);
    EXPECT_EQ(ui::ListLine(Control::kOpenOrderList, 1), kGtcOrder);
    // All nights share one directory. The first two use the same date, and the last expects empty
    // folders, so files left behind would spoil later checks.
    fs::remove(trades);
    fs::remove(news);
  }
}

TEST_F(MarketHoursTest, OpenAndClosedAtTheHourBoundaries) {
  // Between 01:00 and 23:00 every starting state listed becomes 0. Outside those hours only 0
  // changes, to 2; 1 and -1 stay, or the save and cancel would run again.
  struct Case {
    const char* clock;
    int from_state, to_state;
    const char* status;
  };
  const Case cases[] = {
      {"22:59:59 UTC", 0, 0, kOpenText},   {"23:00:00 UTC", 0, 2, kClosedText},
      {"00:59:59 UTC", 0, 2, kClosedText}, {"01:00:00 UTC", -1, 0, kOpenText},
      {"23:40:00 UTC", 1, 1, kClosedText}, {"00:20:00 UTC", -1, -1, kClosedText},
      {"12:00:00 UTC", 2, 0, kOpenText},
  };
  StartAt({2026, 12, 22, 12, 0, 0, 0});
  for (const Case& c : cases) {
    MarketState = c.from_state;
    // The test clock stays near noon, so the outcome depends on this text alone.
    Link.ClockText = c.clock;
    Link.StatusShownAt = Now() - 11;  // no status message held
    // Moves the time on for each case, so the MarketCheckedAt comparison below proves that this
    // very call set the stamp.
    platform::testing::AdvanceClock(1500);
    CheckMarketHours();
    EXPECT_EQ(MarketState, c.to_state) << c.clock;
    EXPECT_EQ(headless::StatusPart(0), c.status) << c.clock;
    EXPECT_EQ(Link.MarketCheckedAt, Now()) << c.clock;
  }
}

TEST_F(MarketHoursTest, SaveWithOnlyHeadersWritesNoFile) {
  StartAt({2026, 12, 22, 23, 30, 0, 0});
  ui::ListDelete(Control::kExecutionList, 1);
  ui::ListDelete(Control::kNewsList, 1);
  MarketState = 2;
  Link.ClockText = "23:30:00 UTC";
  CheckEndOfDaySave();
  // The state moves on even with nothing to write.
  EXPECT_EQ(MarketState, 1);
  EXPECT_EQ(headless::StatusPart(0), kSavedText);
  EXPECT_TRUE(fs::is_directory("Trades") && fs::is_empty("Trades"));
  EXPECT_TRUE(fs::is_directory("News") && fs::is_empty("News"));
  EXPECT_EQ(ui::ListLine(Control::kExecutionList, 0), "Executions 26-12-22");
  EXPECT_EQ(ui::ListLine(Control::kNewsList, 0), "News Headlines 26-12-22");
}

// The trader must not read "saved" when a journal could not be written; its lines stay listed
// and the other journal is still written.
TEST_F(MarketHoursTest, FailedSaveIsReportedAndKeepsItsLines) {
  StartAt({2026, 12, 22, 23, 30, 0, 0});
  // Pass normally stamps this; here the save is called without a pass.
  Link.PassTime = platform::CurrentUtcTime();
  // The fault hits one append only, and the executions are saved first, so the news journal still
  // succeeds.
  platform::testing::FailCall(platform::testing::Call::kAppendToFile);  // the executions journal
  MarketState = 2;
  Link.ClockText = "23:30:00 UTC";
  CheckEndOfDaySave();
  // A failed save also ends in state 1; only the status text and the kept line tell it apart.
  EXPECT_EQ(MarketState, 1);
  EXPECT_EQ(headless::StatusPart(0), "Could not save trades\\ex42-261222.txt");
  ASSERT_EQ(ui::ListCount(Control::kExecutionList), 2);
  EXPECT_EQ(ui::ListLine(Control::kExecutionList, 1), "execution line");
  EXPECT_EQ(ui::ListLine(Control::kExecutionList, 0), "Executions 26-12-22");
  EXPECT_TRUE(fs::exists("News/news-261222.txt"));
  EXPECT_EQ(ui::ListCount(Control::kNewsList), 1);
}

TEST_F(MarketHoursTest, MidnightCancelResetsDayFiguresOnly) {
  StartAt({2026, 12, 23, 0, 0, 0, 0});
  for (int row = 0; row < ui::kBoardRows; ++row) {
    // Each column gets its own non-zero value, so a wrongly cleared or shifted column shows up.
    for (int col = 1; col < ui::kBoardColumns; ++col) QuoteBoard.Values[row][col] = 10 + col;
  }
  MarketState = 1;
  Link.ClockText = "00:00:00 UTC";
  CheckDayOrderCancel();
  EXPECT_EQ(MarketState, -1);
  EXPECT_EQ(headless::StatusPart(0), kCancelledText);
  for (int row = 0; row < ui::kBoardRows; ++row) {
    for (int col = 1; col < ui::kBoardColumns; ++col) {
      // Columns 2 to 5, 8 and 9 go to zero and the rest keep their value: column 5 turns from 15
      // to 0, column 6 stays 16.
      const bool day_figure = (col >= 2 && col <= 5) || col == 8 || col == 9;
      EXPECT_EQ(QuoteBoard.Values[row][col], day_figure ? 0 : 10 + col) << row << "," << col;
    }
  }
  ASSERT_EQ(ui::ListCount(Control::kOpenOrderList), 2);
  // The header is rewritten with the new day's date as part of the cancel.
  EXPECT_EQ(ui::ListLine(Control::kOpenOrderList, 0), "Open Orders 26-12-23");
  EXPECT_EQ(ui::ListLine(Control::kOpenOrderList, 1), kGtcOrder);
}

}  // namespace
}  // namespace zv
