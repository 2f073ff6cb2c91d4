// Tests of log-on and log-off: the log-on request's bytes and checks, account records, log-off and
// the close request with their journal saves, the dialog's keys, and handlers that run
// re-entrantly.
#include "trading/logon.h"
#include "app/client_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/connection.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/sent_records.h"
#include "trading/journals.h"
#include "trading/lists.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

using Lines = std::vector<std::string>;
using ui::Control;
namespace headless = ui::headless;
namespace fs = std::filesystem;
namespace pt = platform::testing;

// The close test adds its one-second pause to this start value, so it expects a tick of 7,001,000
// when the program ends.
constexpr std::uint32_t kStartTick = 7'000'000;
// The expected texts spell this date out: 26-12-22 in list headers and 261222 in journal names.
// Change it and those literals have to change too.
constexpr platform::UtcTime kToday = {2026, 12, 22, 14, 0, 0, 0};
constexpr std::string_view kLengthMessage = "ID and Password must be 6 to 12 characters";

// An AccountRecord as the server sends it: "01", the trader number field as given (up to 6
// bytes), and a recognisable byte pattern everywhere else.
std::string AccountBytes(std::string_view number_field) {
  std::string record(records::kAccountSize, '\0');
  // Byte i holds 'A' + i % 26, so byte 17 is 'R'. No patterned byte is zero, so a stray NUL or a
  // shifted copy shows up when whole records are compared.
  for (std::size_t i = 2; i < record.size(); ++i) record[i] = static_cast<char>('A' + i % 26);
  record.replace(0, 2, records::kAccountCode);
  // The field is cut to six bytes and then padded with NULs, so the replace below swaps six bytes
  // for six and the record keeps its size. "42" becomes 42 and four NULs, while "123456" fills the
  // field with no NUL at all.
  std::string field(number_field.substr(0, 6));
  field.resize(6, '\0');
  record.replace(records::account::kTraderNumberText, 6, field);
  return record;
}

// Runs the test in a fresh working folder with the journal folders, as the program has them.
class ScopedJournalFolder {
 public:
  // The working folder belongs to the whole process, so the old one is remembered here and
  // restored by the destructor for the tests that follow.
  ScopedJournalFolder() : old_(fs::current_path()) {
    // mkdtemp writes the chosen name over the six X's, so it needs a modifiable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "zv_logon_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    // The move comes before CreateJournalFolders, which takes no path: the folders have to land
    // under the temporary folder, where the helpers below look for them.
    fs::current_path(path_);
    CreateJournalFolders();
  }
  // A file where the Trades folder should be: no journal can be written, even by root, until the
  // folder is back.
  void BlockTrades() const {
    // Journals already written in the folder go with it, so a test that blocks the folder cannot
    // read them afterwards.
    fs::remove_all(path_ / "Trades");
    std::ofstream(path_ / "Trades") << "not a folder";
  }
  void UnblockTrades() const {
    fs::remove(path_ / "Trades");
    fs::create_directory(path_ / "Trades");
  }
  ~ScopedJournalFolder() {
    // The process leaves the folder before it is deleted. Otherwise its working folder would be
    // gone, and asking for the current path in a later test would fail.
    fs::current_path(old_);
    fs::remove_all(path_);
  }
  // An executions journal of today (trader 42's unless named), or "" when it was never written.
  std::string Journal(std::string_view name = "ex42-261222.txt") const {
    // Binary mode keeps each "\r\n" as it was written, so tests can compare exact bytes. If the
    // file cannot be opened, nothing is copied and the result is "".
    std::ifstream in(path_ / "Trades" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path old_;
  fs::path path_;
};

// Session, Link, the headless controls, the clock and the fault settings are shared by the whole
// process, so each test rebuilds them in SetUp and puts the clock and hooks back in TearDown. One
// test also calls both by itself for each round of its loop, so they have to bear being run twice
// in a row.
class LogOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    pt::UseTestClock(kStartTick, kToday);
    pt::ClearFaults();
    // With the trap on, the end of the program arrives as a pt::ProcessEnded exception.
    // EXPECT_THROW therefore means "the program ended" and EXPECT_NO_THROW means "it went on".
    pt::TrapEndProcess(true);
    StartClientState();
    Link.PassTime = kToday;
    // The headers are the first line of their lists from here on, so the list contents and
    // journals that tests expect begin with one.
    SetListHeaders();
    // The recorder is built last, once the client state is in place. Being optional, it can be
    // made anew for each SetUp and destroyed first in TearDown, while the trap and test clock are
    // still active.
    sent_.emplace();
  }
  void TearDown() override {
    sent_.reset();
    pt::TrapEndProcess(false);
    pt::ClearFaults();
    pt::UseSystemClock();
    headless::Reset();
  }

  // Each call returns what was sent since the previous one, so a loop can check one round at a
  // time.
  std::string Sent() { return sent_->Take(); }

  // The dialog submitted with these texts, as the main loop then finds it.
  static void Submitted(std::string_view id, std::string_view password) {
    ui::SetText(Control::kIdBox, id);
    ui::SetText(Control::kPasswordBox, password);
    ui::Show(Control::kLogOnDialog, false);
    // Both flags are needed. A hidden dialog with only LogOnPending set is one that a minimise has
    // hidden, and SubmitLogOn leaves that alone.
    Session.LogOnPending = true;
    Session.LogOnSubmitted = true;
  }
  static void LogOnAsTrader42() {
    // Logging on goes through a real account record, not a flag set by hand, so the trader number
    // that names the journal is set as well.
    AccountReceived(AccountBytes("42"));
    ASSERT_TRUE(Session.LoggedOn);
  }
  // The header counts as a line here: an emptied list still returns one entry.
  static Lines ListLines(Control list) { return headless::State(list).lines; }

  std::optional<testing::SentRecords> sent_;
};

// The dialog is hidden and both boxes are filled first, so the open dialog and the emptied ID box
// can only be the command's work.
TEST_F(LogOnTest, LogOnCommandOpensTheDialogWithAnEmptyIdBox) {
  ui::Show(Control::kLogOnDialog, false);
  ui::SetText(Control::kIdBox, "earlier");
  ui::SetText(Control::kPasswordBox, "secret99");
  LogOnCommand();
  EXPECT_TRUE(ui::IsVisible(Control::kLogOnDialog));
  EXPECT_EQ(ui::GetText(Control::kIdBox), "");
  EXPECT_EQ(ui::GetText(Control::kPasswordBox), "secret99") << "the password box keeps its text";
  EXPECT_EQ(headless::Focus(), Control::kIdBox);
  EXPECT_TRUE(Session.LogOnPending);
  EXPECT_TRUE(headless::Messages().empty());
}

// The refusal must leave LogOnPending false as well as the dialog hidden. A flag left set would
// mean an attempt is under way that the trader was just denied.
TEST_F(LogOnTest, LogOnCommandWhileLoggedOnIsRefused) {
  LogOnAsTrader42();
  ui::Show(Control::kLogOnDialog, false);
  LogOnCommand();
  ASSERT_EQ(headless::Messages().size(), 1u);
  EXPECT_EQ(headless::Messages()[0].text, "You are already logged on");
  EXPECT_EQ(headless::Messages()[0].caption, "zvtrader");
  EXPECT_TRUE(headless::Messages()[0].owned);
  EXPECT_FALSE(ui::IsVisible(Control::kLogOnDialog));
  EXPECT_FALSE(Session.LogOnPending);
}

TEST_F(LogOnTest, RequestCarriesIdAndPasswordInTheirFields) {
  const struct {
    const char* id;
    const char* password;
  } cases[] = {
      {"abcdef", "pass12"},
      {"abcdefgh", "password"},
      {"abcdefghijkl", "123456789012"},
  };
  // The lengths cover both ends of the allowed range, 6 and 12, and one between. The ID starts at
  // byte 8 and the password at 20, so a 12-character ID fills bytes 8 to 19 and touches the
  // password with no NUL between them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    InitSession();  // the buffer as before any account record: "01" and zero bytes
    Submitted(c.id, c.password);
    SubmitLogOn();
    EXPECT_FALSE(Session.LogOnPending);
    std::string expected(records::kAccountSize, '\0');
    expected.replace(0, 2, "01");
    expected.replace(8, std::strlen(c.id), c.id);
    expected.replace(20, std::strlen(c.password), c.password);
    EXPECT_EQ(Sent(), expected);
  }
  EXPECT_TRUE(headless::Messages().empty());
}

TEST_F(LogOnTest, RequestIsBuiltInTheLastAccountRecordReceived) {
  const std::string account = AccountBytes("42");
  AccountReceived(account);
  Submitted("trader01", "pw1234");
  SubmitLogOn();
  // The expected bytes start from the account record because the request overwrites just each text
  // and its NUL. "trader01" takes bytes 8 to 15 and its NUL byte 16, so bytes 17 to 19 keep the
  // pattern's R, S and T. The session is logged on at this point, and the request still goes out.
  std::string expected = account;
  expected.replace(8, 9, std::string("trader01") + '\0');  // three bytes of no meaning follow
  expected.replace(20, 7, std::string("pw1234") + '\0');
  EXPECT_EQ(Sent(), expected);
}

// An empty ID is missing from these cases because it ends the attempt without a message; the next
// test covers it. With both texts wrong there is still one message, not one for each box.
TEST_F(LogOnTest, TextsOutsideSixToTwelveCharactersAreRefusedWithOneMessage) {
  const struct {
    const char* name;
    const char* id;
    const char* password;
  } cases[] = {
      {"ID of 5", "abcde", "pass12"},
      {"ID of 13", "abcdefghijklm", "pass12"},
      {"empty password", "abcdef", ""},
      {"password of 5", "abcdef", "pass1"},
      {"password of 13", "abcdef", "1234567890123"},
      {"both wrong", "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless::ClearMessages();
    Submitted(c.id, c.password);
    SubmitLogOn();
    ASSERT_EQ(headless::Messages().size(), 1u);
    EXPECT_EQ(headless::Messages()[0].text, kLengthMessage);
    EXPECT_EQ(Sent(), "");
    // A refusal ends the attempt, so the main loop's next pass will not show the message again.
    // The texts in both boxes stay as typed.
    EXPECT_FALSE(Session.LogOnPending);
    EXPECT_FALSE(ui::IsVisible(Control::kLogOnDialog));
    EXPECT_EQ(ui::GetText(Control::kIdBox), c.id);
    EXPECT_EQ(ui::GetText(Control::kPasswordBox), c.password);
  }
}

TEST_F(LogOnTest, EmptyIdOrNoPendingLogOnSendsAndShowsNothing) {
  Submitted("", "pass12");
  SubmitLogOn();
  EXPECT_FALSE(Session.LogOnPending);
  Submitted("abcdef", "pass12");
  // Submitted sets both flags, so the pending one is cleared afterwards. LogOnSubmitted alone,
  // even with acceptable texts, must send nothing.
  Session.LogOnPending = false;
  SubmitLogOn();
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(headless::Messages().empty());
}

// The number is read from the front of the field as far as it makes sense: "12ab34" gives 12 and
// "abc" gives 0. A fraction is rounded, with 2.5 going to the even 2, and "9e9999" is held at the
// largest 32-bit value. Even a record whose number reads as 0 logs the trader on.
TEST_F(LogOnTest, EveryAccountRecordLogsOnAndSetsTheTraderNumber) {
  const struct {
    const char* name;
    std::string field;
    std::int32_t number;
  } cases[] = {
      {"digits and NUL", std::string("42\0", 3), 42},
      {"six digits with leading zeros", "000017", 17},
      {"six digits, no NUL: the ID behind is not read", "123456", 123456},
      {"leading spaces", "  77", 77},
      {"NUL first",
       std::string("\0"
                   "99",
                   3),
       0},
      {"not a number", "abc", 0},
      {"digits then letters", "12ab34", 12},
      {"negative", "-5", -5},
      {"half to even", "2.5", 2},
      {"too large", "9e9999", std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag and the password are put back each round, so every case has to log on and clear the
    // box by itself.
    Session.LoggedOn = false;
    ui::SetText(Control::kPasswordBox, "secret99");
    std::string record = AccountBytes(c.field);
    // Digits are placed in the ID right behind the number field. With "123456" filling all six
    // bytes, a read that ran on to the next NUL or non-digit would pick up 789 as well and give
    // 123456789.
    record.replace(records::account::kTraderId, 3, "789");
    AccountReceived(record);
    EXPECT_TRUE(Session.LoggedOn);
    EXPECT_EQ(ui::GetText(Control::kPasswordBox), "");
    EXPECT_EQ(Session.TraderNumber, c.number);
    EXPECT_EQ(std::string(Session.AccountRecord.begin(), Session.AccountRecord.end()), record);
  }
  EXPECT_EQ(Sent(), "") << "an account record is never answered";
}

TEST_F(LogOnTest, LogOffWhileLoggedOffEmptiesOrdersAndRenewsHeaders) {
  AppendLine(Control::kOpenOrderList, "an open order");
  AppendLine(Control::kNewsList, "a headline");
  Session.TraderNumber = 42;
  Session.LogOnPending = true;
  // The clock moves past midnight while the headers still show the 22nd, so a header dated the
  // 23rd proves that LogOff renewed it from the current time.
  pt::SetUtcTime({2026, 12, 23, 0, 5, 0, 0});
  LogOff();
  EXPECT_FALSE(Session.LoggedOn);
  EXPECT_EQ(ListLines(Control::kOpenOrderList), Lines{"Open Orders 26-12-23"});
  EXPECT_EQ(ListLines(Control::kExecutionList), Lines{"Executions 26-12-23"});
  // News is treated differently from the other two lists: its header is renewed but its lines
  // stay.
  EXPECT_EQ(ListLines(Control::kNewsList), (Lines{"News Headlines 26-12-23", "a headline"}));
  EXPECT_EQ(pt::CallCount(pt::Call::kAppendToFile), 0) << "only the header: no journal";
  EXPECT_EQ(Session.TraderNumber, 42);
  EXPECT_TRUE(Session.LogOnPending);
  EXPECT_EQ(Sent(), "");
}

// The whole list, header included, goes out in a single append, with "\r\n" after each line. After
// that save the list holds just a header, so a later save has nothing to repeat.
TEST_F(LogOnTest, LogOffSavesTheExecutionsOnceAndEmptiesTheList) {
  ScopedJournalFolder folder;
  LogOnAsTrader42();
  AppendLine(Control::kExecutionList, "fill one");
  AppendLine(Control::kExecutionList, "fill two");
  LogOff();
  EXPECT_EQ(folder.Journal(), "Executions 26-12-22\r\nfill one\r\nfill two\r\n");
  EXPECT_EQ(pt::CallCount(pt::Call::kAppendToFile), 1);
  EXPECT_EQ(ListLines(Control::kExecutionList), Lines{"Executions 26-12-22"});
  EXPECT_FALSE(Session.LoggedOn);
}

TEST_F(LogOnTest, LogOffKeepsTheExecutionsWhenTheSaveFails) {
  LogOnAsTrader42();
  AppendLine(Control::kExecutionList, "fill one");
  pt::FailCall(pt::Call::kAppendToFile);
  pt::SetUtcTime({2026, 12, 23, 0, 5, 0, 0});
  LogOff();
  // The unsaved line stays under a header with the new date. The failed save holds back neither
  // the emptying of the open orders nor the log-off itself.
  EXPECT_EQ(ListLines(Control::kExecutionList), (Lines{"Executions 26-12-23", "fill one"}));
  EXPECT_EQ(ListLines(Control::kOpenOrderList), Lines{"Open Orders 26-12-23"});
  EXPECT_FALSE(Session.LoggedOn);
}

TEST_F(LogOnTest, CloseWhileLoggedOnIsRefusedAndChangesNothing) {
  LogOnAsTrader42();
  AppendLine(Control::kExecutionList, "fill one");
  EXPECT_NO_THROW(CloseMainWindow());
  ASSERT_EQ(headless::Messages().size(), 1u);
  EXPECT_EQ(headless::Messages()[0].text, "Please Log Off first");
  EXPECT_TRUE(Session.LoggedOn);
  // An unmoved clock shows that the refusal comes before the one-second pause, and the checks
  // below show that it also comes before any save or shutdown of the connection.
  EXPECT_EQ(platform::TickCount(), kStartTick);
  EXPECT_EQ(pt::CallCount(pt::Call::kAppendToFile), 0);
  EXPECT_FALSE(sent_->PeerSawEnd());
}

TEST_F(LogOnTest, CloseAfterLogOffSavesLateExecutionsAndEndsOneSecondLater) {
  ScopedJournalFolder folder;
  LogOnAsTrader42();
  // The list holds just its header here, so this log-off writes no journal. The text expected at
  // the end therefore has one header and the late line.
  LogOff();
  AppendLine(Control::kExecutionList, "late fill");  // still handled while logged off
  // A try block stands in for EXPECT_THROW because the exit code carried by the exception is
  // checked too.
  try {
    CloseMainWindow();
    FAIL() << "the program did not end";
  } catch (const pt::ProcessEnded& ended) {
    EXPECT_EQ(ended.exit_code, 0);
  }
  EXPECT_EQ(platform::TickCount(), kStartTick + 1000);
  EXPECT_TRUE(sent_->PeerSawEnd()) << "the connection is shut down before the pause";
  EXPECT_EQ(folder.Journal(), "Executions 26-12-22\r\nlate fill\r\n");
}

TEST_F(LogOnTest, CloseWithOnlyTheHeaderWritesNoJournal) {
  EXPECT_THROW(CloseMainWindow(), pt::ProcessEnded);
  EXPECT_EQ(pt::CallCount(pt::Call::kAppendToFile), 0);
}

// No one has logged on in this test, so the refusal for a logged-on trader cannot be what keeps
// the program running; the failed save is.
TEST_F(LogOnTest, CloseWhoseSaveFailsKeepsTheProgramAndTheExecutions) {
  AppendLine(Control::kExecutionList, "fill one");
  pt::FailCall(pt::Call::kAppendToFile);
  EXPECT_NO_THROW(CloseMainWindow());
  EXPECT_EQ(ListLines(Control::kExecutionList), (Lines{"Executions 26-12-22", "fill one"}));
  EXPECT_FALSE(sent_->PeerSawEnd());
}

// A journal that cannot be written never traps the trader in a window that cannot close: the
// first close says what was not saved and where it was to go, and keeps the lines; a second
// close ends the program. A save that works again on the second close writes the lines.
TEST_F(LogOnTest, CloseWithAnUnwritableJournalTellsThenEndsOnTheSecondClose) {
  const std::string kNotSaved =
      "Executions could not be saved to trades\\ex42-261222.txt.\r\n"
      "They stay in the list. Close again to end without saving them.";
  for (const bool fixed_between : {false, true}) {
    SCOPED_TRACE(fixed_between ? "folder back before the second close" : "still unwritable");
    // Each round needs fresh state, so the fixture's own SetUp and TearDown are called by hand
    // inside the loop, in addition to the calls the framework makes around the test.
    SetUp();
    ScopedJournalFolder folder;
    LogOnAsTrader42();
    AppendLine(Control::kExecutionList, "fill one");
    folder.BlockTrades();
    // The save at log-off fails first. It reports in the status bar and opens no message box,
    // which is why the first close below finds exactly one message.
    LogOff();
    EXPECT_EQ(ListLines(Control::kExecutionList), (Lines{"Executions 26-12-22", "fill one"}));
    EXPECT_EQ(headless::StatusPart(0), "Could not save trades\\ex42-261222.txt");

    EXPECT_NO_THROW(CloseMainWindow());
    ASSERT_EQ(headless::Messages().size(), 1u);
    EXPECT_EQ(headless::Messages()[0].text, kNotSaved);
    EXPECT_TRUE(headless::Messages()[0].owned);
    EXPECT_EQ(ListLines(Control::kExecutionList), (Lines{"Executions 26-12-22", "fill one"}));
    EXPECT_FALSE(sent_->PeerSawEnd());

    if (fixed_between) folder.UnblockTrades();
    EXPECT_THROW(CloseMainWindow(), pt::ProcessEnded);
    EXPECT_EQ(headless::Messages().size(), 1u) << "the second close asks nothing more";
    // While Trades is still a plain file, no path below it can be opened, so Journal returns "".
    EXPECT_EQ(folder.Journal(), fixed_between ? "Executions 26-12-22\r\nfill one\r\n" : "");
    TearDown();
  }
}

// An execution in flight at log-off lands while no one is logged on: it is the trader's who
// just logged off, and goes to that trader's journal, never into the next trader's.
TEST_F(LogOnTest, ExecutionsArrivingAfterLogOffStayWithTheirTrader) {
  ScopedJournalFolder folder;
  LogOnAsTrader42();
  AppendLine(Control::kExecutionList, "fill of 42");
  LogOff();
  AppendLine(Control::kExecutionList, "late fill of 42");
  // A different trader number makes this log-on save the waiting line first, under 42's name. That
  // second save appends a full list, so 42's journal shows the header twice, and 43 starts with
  // just a header.
  AccountReceived(AccountBytes("43"));
  EXPECT_EQ(folder.Journal(),
            "Executions 26-12-22\r\nfill of 42\r\n"
            "Executions 26-12-22\r\nlate fill of 42\r\n");
  EXPECT_EQ(ListLines(Control::kExecutionList), Lines{"Executions 26-12-22"});
  AppendLine(Control::kExecutionList, "fill of 43");
  LogOff();
  EXPECT_EQ(folder.Journal("ex43-261222.txt"), "Executions 26-12-22\r\nfill of 43\r\n");

  // The same trader logging on again keeps the late line in the list, for the same journal.
  AccountReceived(AccountBytes("43"));
  // With just a header in the list this log-off saves nothing. The line added next then waits for
  // a log-on, and since the number is 43 again it is not written out but stays in the list.
  LogOff();
  AppendLine(Control::kExecutionList, "late fill of 43");
  AccountReceived(AccountBytes("43"));
  EXPECT_EQ(ListLines(Control::kExecutionList), (Lines{"Executions 26-12-22", "late fill of 43"}));
}

// Enter in the password box hides the dialog but leaves the attempt pending, since the main loop
// has yet to send it; Escape clears both. Focus stays on the ID box in those cases because
// LogOnCommand put it there.
TEST_F(LogOnTest, DialogKeysMoveFocusSubmitOrCancel) {
  const struct {
    const char* name;
    void (*handler)(ui::Key);
    ui::Key key;
    bool visible;
    bool pending;
    Control focus;
  } cases[] = {
      {"Enter in the ID box", OnIdBoxKeyUp, ui::Key::kEnter, true, true, Control::kPasswordBox},
      {"Tab in the ID box", OnIdBoxKeyUp, ui::Key::kTab, true, true, Control::kPasswordBox},
      {"Escape in the ID box", OnIdBoxKeyUp, ui::Key::kEscape, false, false, Control::kIdBox},
      {"a letter in the ID box", OnIdBoxKeyUp, ui::Key::kOther, true, true, Control::kIdBox},
      {"Enter in the password box", OnPasswordBoxKeyUp, ui::Key::kEnter, false, true,
       Control::kIdBox},
      {"Escape in the password box", OnPasswordBoxKeyUp, ui::Key::kEscape, false, false,
       Control::kIdBox},
      {"Tab in the password box", OnPasswordBoxKeyUp, ui::Key::kTab, true, true, Control::kIdBox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogOnCommand();
    c.handler(c.key);
    EXPECT_EQ(ui::IsVisible(Control::kLogOnDialog), c.visible);
    EXPECT_EQ(Session.LogOnPending, c.pending);
    EXPECT_EQ(headless::Focus(), c.focus);
    // The round's attempt is cancelled so that it cannot carry over into the next case.
    CancelLogOnDialog();
  }
}

TEST_F(LogOnTest, SubmittedDialogIsSentByTheNextStepAndACancelledOneIsNot) {
  const struct {
    const char* name;
    std::function<void()> end_dialog;
    bool sent;
    bool still_pending;
  } cases[] = {
      {"Enter in the password box", [] { OnPasswordBoxKeyUp(ui::Key::kEnter); }, true, false},
      {"the Log On button", SubmitLogOnDialog, true, false},
      {"the close box", CancelLogOnDialog, false, false},
      {"Escape in the ID box", [] { OnIdBoxKeyUp(ui::Key::kEscape); }, false, false},
      // Minimising the main window hides its owned dialog: that is no request.
      {"hidden by a minimise", [] { ui::Show(Control::kLogOnDialog, false); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogOnCommand();
    // The ID is typed after LogOnCommand, which empties that box.
    ui::SetText(Control::kIdBox, "trader01");
    ui::SetText(Control::kPasswordBox, "pass12");
    c.end_dialog();
    SubmitLogOn();  // the main loop's next pass
    EXPECT_EQ(Sent().size(), c.sent ? records::kAccountSize : 0u);
    EXPECT_EQ(Session.LogOnPending, c.still_pending);
    EXPECT_EQ(ui::GetText(Control::kIdBox), "trader01");
  }
  EXPECT_TRUE(headless::Messages().empty());
}

// The trader chooses Log On again while the refusal's box is still open (a modal box lets the
// menu's events through): that fresh attempt stands once the box is closed, and is sent when
// submitted.
TEST_F(LogOnTest, LogOnChosenDuringTheRefusalBoxStartsAFreshAttempt) {
  Submitted("short", "pass12");
  // The queued event runs once, when the message box lets events through, and so lands in the
  // middle of SubmitLogOn. The old attempt has to be finished before the box opens; clearing the
  // flag afterwards would wipe out the new one.
  headless::QueueEvent(LogOnCommand);
  SubmitLogOn();
  ASSERT_EQ(headless::Messages().size(), 1u);
  EXPECT_EQ(headless::Messages()[0].text, "ID and Password must be 6 to 12 characters");
  EXPECT_TRUE(Session.LogOnPending);
  EXPECT_TRUE(ui::IsVisible(Control::kLogOnDialog));
  EXPECT_EQ(ui::GetText(Control::kIdBox), "");
  // The new attempt must not inherit the submitted mark of the refused one, or it would go out
  // before the trader has typed anything.
  SubmitLogOn();
  EXPECT_EQ(Sent(), "") << "not submitted yet";
  ui::SetText(Control::kIdBox, "trader01");
  OnPasswordBoxKeyUp(ui::Key::kEnter);
  // The password is still "pass12" from the first attempt, because LogOnCommand empties just the
  // ID box.
  SubmitLogOn();
  EXPECT_EQ(Sent().size(), records::kAccountSize);
}

TEST_F(LogOnTest, EscapeHandledWhileTheDialogOpensIsNotUndone) {
  // The trader's keys can run in the pump right after the dialog is shown.
  headless::SetPumpHook([] {
    ui::SetText(Control::kIdBox, "trader01");
    ui::SetText(Control::kPasswordBox, "pass12");
    OnIdBoxKeyUp(ui::Key::kEscape);
  });
  // The pending flag has to be set before the dialog is shown and events run. Set afterwards, it
  // would bring the attempt that Escape has just cancelled back to life.
  LogOnCommand();
  headless::SetPumpHook(nullptr);
  EXPECT_FALSE(Session.LogOnPending);
  EXPECT_FALSE(ui::IsVisible(Control::kLogOnDialog));
  SubmitLogOn();
  EXPECT_EQ(Sent(), "");
}

TEST_F(LogOnTest, LogOffChosenWhileAnExecutionIsShownSavesItOnce) {
  ScopedJournalFolder folder;
  LogOnAsTrader42();
  int pumps = 0;
  headless::SetPumpHook([&] {
    // Counting the pumps makes the log-off happen once, even if events run again during the
    // log-off or the rest of the append.
    if (++pumps == 1) LogOff();
  });
  AppendLine(Control::kExecutionList, "fill one");
  headless::SetPumpHook(nullptr);
  EXPECT_EQ(folder.Journal(), "Executions 26-12-22\r\nfill one\r\n");
  // AppendLine carries on after the log-off inside it has emptied the list, and must not put the
  // saved line back.
  EXPECT_EQ(ListLines(Control::kExecutionList), Lines{"Executions 26-12-22"});
  EXPECT_EQ(ListLines(Control::kOpenOrderList), Lines{"Open Orders 26-12-22"});
  EXPECT_FALSE(Session.LoggedOn);
}

}  // namespace
}  // namespace zv
