// The daily journals: folders at start-up, the dated names, the bytes written, appending on the
// same day, and the failure path that keeps the lines for the next save.
#include "trading/journals.h"
#include "app/client_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "link/connection.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/working_directory.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

using ui::Control;
namespace fs = std::filesystem;
namespace headless = ui::headless;

// Journal names are relative paths, so the private working directory decides where the files land.
// It is entered before anything else is set up and left after everything else is reset.
class JournalsTest : public testing::PrivateWorkingDirectory {
 protected:
  void SetUp() override {
    PrivateWorkingDirectory::SetUp();
    headless::Reset();
    platform::testing::ClearFaults();
    // The clock is set before PassTime is copied from it and before the headers are written, so
    // names and headers agree on 22 December 2026.
    platform::testing::UseTestClock(100000, {2026, 12, 22, 23, 30, 0, 0});
    StartClientState();
    Link.PassTime = platform::CurrentUtcTime();
    Session.TraderNumber = 42;
    SetListHeaders();
  }
  void TearDown() override {
    platform::testing::ClearFaults();
    platform::testing::UseSystemClock();
    headless::Reset();
    PrivateWorkingDirectory::TearDown();
  }
};

TEST_F(JournalsTest, FoldersAreCreatedOnceAndAFileIsLeftAlone) {
  CreateJournalFolders();
  EXPECT_TRUE(fs::is_directory("News"));
  EXPECT_TRUE(fs::is_directory("Trades"));
  std::ofstream("Trades/keep.txt") << "x";
  CreateJournalFolders();
  EXPECT_TRUE(fs::exists("Trades/keep.txt")) << "a second start changes nothing";

  fs::remove_all("Trades");
  fs::remove_all("News");
  // Both folders now fail for different reasons: News through the injected fault, Trades because a
  // regular file has its name. That file must survive.
  std::ofstream("Trades") << "a file";
  platform::testing::FailCall(platform::testing::Call::kCreateFolder);  // News cannot be made
  CreateJournalFolders();
  EXPECT_FALSE(fs::exists("News"));
  EXPECT_TRUE(fs::is_regular_file("Trades"));
  EXPECT_EQ(headless::StatusPart(0), "") << "failures are not reported";
  EXPECT_TRUE(headless::Messages().empty());
}

TEST_F(JournalsTest, NamesCarryTraderNumberAndPassDate) {
  struct Case {
    std::int32_t trader;
    const char* name;
  };
  // The number is written as a plain signed decimal without padding, so the extremes of the type
  // set the longest name: INT32_MIN gives 31 characters, folder included.
  const Case cases[] = {
      {42, "trades\\ex42-261222.txt"},
      {7, "trades\\ex7-261222.txt"},
      {0, "trades\\ex0-261222.txt"},
      {-5, "trades\\ex-5-261222.txt"},
      {INT32_MAX, "trades\\ex2147483647-261222.txt"},
      {INT32_MIN, "trades\\ex-2147483648-261222.txt"},
  };
  for (const Case& c : cases) {
    Session.TraderNumber = c.trader;
    EXPECT_EQ(ExecutionJournalName(), c.name);
  }
  EXPECT_EQ(NewsJournalName(), "news\\news-261222.txt");
  Link.PassTime = {2027, 1, 1, 0, 0, 1, 0};  // past midnight: the new date, whatever the header
  // Month and day keep two digits: 1 January 2027 becomes 270101.
  EXPECT_EQ(NewsJournalName(), "news\\news-270101.txt");
}

TEST_F(JournalsTest, SaveWritesEveryLineWithCrLfAndAppendsOnTheSameDay) {
  CreateJournalFolders();
  AppendLine(Control::kExecutionList, "first execution");
  AppendLine(Control::kExecutionList, "second execution");
  ASSERT_TRUE(SaveAndClearList(Control::kExecutionList, ExecutionJournalName()));
  // Clearing takes the header as well, which is why the headers are set again before the next line
  // is appended.
  EXPECT_EQ(ui::ListCount(Control::kExecutionList), 0);
  const std::string first_save = "Executions 26-12-22\r\nfirst execution\r\nsecond execution\r\n";
  // The journal name has a backslash and a lower-case folder, yet the file is expected under
  // Trades, so the check also covers how the name is mapped to the disk.
  EXPECT_EQ(testing::FileText("Trades/ex42-261222.txt"), first_save);

  SetListHeaders();
  AppendLine(Control::kExecutionList, "third execution");
  ASSERT_TRUE(SaveList(Control::kExecutionList, ExecutionJournalName()));
  // The second save adds its own header after the first block, so a file saved twice in a day
  // holds the header twice.
  EXPECT_EQ(testing::FileText("Trades/ex42-261222.txt"),
            first_save + "Executions 26-12-22\r\nthird execution\r\n");
  EXPECT_EQ(headless::StatusPart(0), "");
}

TEST_F(JournalsTest, HeaderOnlyListWritesNothing) {
  CreateJournalFolders();
  // Having nothing to save counts as success, but the list is not cleared: its header is still
  // there afterwards.
  EXPECT_TRUE(SaveAndClearList(Control::kNewsList, NewsJournalName()));
  EXPECT_FALSE(fs::exists("News/news-261222.txt"));
  EXPECT_EQ(ui::ListCount(Control::kNewsList), 1);
}

// Whether the write is refused by the system or the folder is really a file, the trader is told
// which file, the lines stay in the list, and the next save writes them all.
TEST_F(JournalsTest, FailedSaveKeepsLinesForTheNextSave) {
  struct Case {
    const char* name;
    bool trades_is_a_file;
  };
  for (const Case c : {Case{"injected failure", false}, Case{"Trades is a file", true}}) {
    SCOPED_TRACE(c.name);
    // Removes the folder or file left by the previous pass, so each case starts without old
    // journal bytes.
    fs::remove_all("Trades");
    if (c.trades_is_a_file) {
      std::ofstream("Trades") << "not a folder";
    } else {
      CreateJournalFolders();
      // Set after the folders are made, so the append is what fails. The later save succeeds
      // without ClearFaults, so the fault must be used up by one call.
      platform::testing::FailCall(platform::testing::Call::kAppendToFile);
    }
    ui::ListClear(Control::kExecutionList);
    SetListHeaders();
    AppendLine(Control::kExecutionList, "kept execution");
    EXPECT_FALSE(SaveAndClearList(Control::kExecutionList, ExecutionJournalName()));
    EXPECT_EQ(headless::StatusPart(0), "Could not save trades\\ex42-261222.txt");
    EXPECT_EQ(Link.StatusMessage, "Could not save trades\\ex42-261222.txt");
    ASSERT_EQ(ui::ListCount(Control::kExecutionList), 2);
    EXPECT_EQ(ui::ListLine(Control::kExecutionList, 1), "kept execution");

    // Takes away the blocking file of the second case; the bytes compared below then come from the
    // retry alone, with both executions under a single header.
    fs::remove_all("Trades");
    CreateJournalFolders();
    AppendLine(Control::kExecutionList, "later execution");
    EXPECT_TRUE(SaveAndClearList(Control::kExecutionList, ExecutionJournalName()));
    EXPECT_EQ(testing::FileText("Trades/ex42-261222.txt"),
              "Executions 26-12-22\r\nkept execution\r\nlater execution\r\n");
  }
}

}  // namespace
}  // namespace zv
