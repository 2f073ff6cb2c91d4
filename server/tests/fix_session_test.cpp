// The FIX gateway's session layer through real sockets: log-on and log-out, the refusals and
// what their Text tells, the lock after repeated failures, one session per trader, a reset flag
// that counts only after the password passed, and the password kept out of the server's store
// and log. Orders are the order tests'; market data and restarts have files of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

constexpr std::string_view kRefusedText = "Log-on refused: unknown ID or wrong password.";

// Every byte of the files under a folder, for looking for what must not be there.
std::string AllBytesUnder(const std::string& folder) {
  std::string bytes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bytes;
}

TEST_F(FixTest, LogOnIsAnsweredAndLogoutEndsTheSession) {
  Start();
  FixClient& fix = Fix(1);
  const FixMessage logon = fix.WaitFor(OfType("A"));
  EXPECT_EQ(logon.Get(49), "ZVE");
  EXPECT_EQ(logon.Get(56), "trader01");
  EXPECT_EQ(logon.Get(98), "0");
  EXPECT_EQ(logon.Get(tag::kHeartBtInt), "30");
  ASSERT_TRUE(fix.Send("1", {{112, "ping-1"}}));
  EXPECT_FALSE(fix.WaitFor(OfType("0", 112, "ping-1")).empty()) << "a TestRequest's Heartbeat";
  const std::size_t before = fix.ReceivedCount();
  fix.Stop();
  EXPECT_FALSE(fix.WaitFor(OfType("5"), 1000, before).empty()) << "the Logout's answer";
}

// A session with a one-second HeartBtInt that sends nothing gets the server's Heartbeats.
TEST_F(FixTest, QuietSessionGetsHeartbeatsAtItsInterval) {
  Start();
  FixOptions options = OptionsFor(1);
  options.heartbeat_seconds = 1;
  FixClient& fix = FixWith(options);
  ASSERT_TRUE(fix.WaitLoggedOn());
  EXPECT_EQ(fix.WaitFor(OfType("A")).Get(tag::kHeartBtInt), "1");
  const std::size_t from = fix.ReceivedCount();
  EXPECT_FALSE(fix.WaitFor(OfType("0"), 3000, from).empty()) << "no Heartbeat in 3 s";
  EXPECT_TRUE(fix.LoggedOn());
}

// A refused log-on gets a Logout whose Text says why without saying which field was wrong, and
// the connection ends; each case comes from an address of its own so that no lock is involved.
TEST_F(FixTest, RefusedLogOnsGetALogoutWithTheReasonAndTheConnectionEnds) {
  struct Case {
    const char* name;
    const char* id;
    const char* password;
    const char* from;
    std::string_view text;
  };
  const Case cases[] = {
      {"wrong password", "trader02", "wrong2", "127.0.0.11", kRefusedText},
      {"unknown ID", "nobody99", "pass02", "127.0.0.12", kRefusedText},
      {"no password", "trader02", "", "127.0.0.13", kRefusedText},
      {"disabled account", "trader04", "pass04", "127.0.0.14",
       "Log-on refused: this account is disabled."},
  };
  {
    accounts::Store store(dir.Path("zve.db"));
    ASSERT_TRUE(store.SetDisabled(numbers[3], true));
  }
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixOptions options = OptionsFor(2);
    options.sender = c.id;
    options.password = c.password;
    options.source_host = c.from;
    options.store_folder = dir.Path(std::string("refused-") + c.from);
    FixClient& fix = FixWith(options);
    const FixMessage logout = fix.WaitFor(OfType("5"));
    EXPECT_EQ(logout.Get(tag::kText), c.text) << logout.Text();
    EXPECT_TRUE(fix.WaitEnded()) << "the connection stays open";
    EXPECT_TRUE(fix.WaitFor(OfType("A"), 0).empty()) << "a Logon came back";
    fix.Drop();
  }
}

// Three wrong passwords for one ID from one address lock that pair: the right password is then
// refused with the wait, and taken once the wait is over.
TEST_F(FixTest, RepeatedFailuresLockTheLogOnUntilTheWaitIsOver) {
  Start();
  FixOptions options = OptionsFor(3);
  options.source_host = "127.0.0.21";
  FixOptions wrong = options;
  wrong.password = "wrong3";
  for (int i = 0; i < 3; ++i) {
    FixClient& fix = FixWith(wrong);
    EXPECT_EQ(fix.WaitFor(OfType("5")).Get(tag::kText), kRefusedText) << "attempt " << i + 1;
    fix.Drop();
  }
  FixClient& locked = FixWith(options);
  const std::string text = locked.WaitFor(OfType("5")).Get(tag::kText);
  EXPECT_NE(text.find("locked"), std::string::npos) << text;
  EXPECT_NE(text.find("try again in"), std::string::npos) << text;
  EXPECT_FALSE(locked.LoggedOn());
  locked.Drop();
  server->TickAt(kNoon + 10 * 60'000);
  FixClient& fix = FixWith(options);
  EXPECT_TRUE(fix.WaitLoggedOn()) << "still locked after the wait";
}

TEST_F(FixTest, SecondLogOnOfALoggedOnSessionIsRefusedAndTheFirstGoesOn) {
  Start();
  FixClient& fix = Fix(1);
  RawFix second(server->fix_port());
  second.Send("A", "trader01", 1, LogonFields("trader01", "pass01"));
  const FixMessage logout = second.Next();
  EXPECT_EQ(logout.type, "5") << logout.Text();
  EXPECT_NE(logout.Get(tag::kText).find("already in use"), std::string::npos) << logout.Text();
  EXPECT_TRUE(second.ClosedByServer());
  ASSERT_TRUE(fix.Send("1", {{112, "still-there"}}));
  EXPECT_FALSE(fix.WaitFor(OfType("0", 112, "still-there")).empty());
  EXPECT_TRUE(fix.LoggedOn());
}

// ResetSeqNumFlag in a Logon whose password is wrong must not reset the session: afterwards the
// trader's own client logs on with the numbers it had, and the server's Logon continues them
// (past the refusal's Logout, which may take a number of the session).
TEST_F(FixTest, ResetFlagOfARefusedLogOnLeavesTheSequenceNumbersAlone) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("1", {{112, "before"}}));
  ASSERT_FALSE(fix.WaitFor(OfType("0", 112, "before")).empty());
  fix.Stop();
  const int expected = fix.NextTargetSeq();
  ASSERT_GT(expected, 2);
  {
    RawFix intruder(server->fix_port());
    intruder.Send("A", "trader01", 1, LogonFields("trader01", "guess1", true));
    EXPECT_EQ(intruder.Next().Get(tag::kText), kRefusedText);
  }
  const std::size_t from = fix.ReceivedCount();
  ASSERT_TRUE(fix.Start());
  ASSERT_TRUE(fix.WaitLoggedOn());
  const FixMessage logon = fix.WaitFor(OfType("A"), 1000, from);
  EXPECT_GE(Num(logon, tag::kMsgSeqNum), expected) << logon.Text();
  EXPECT_FALSE(logon.Has(tag::kResetSeqNumFlag)) << logon.Text();
}

// ResetSeqNumFlag with the right password starts both sides again at 1.
TEST_F(FixTest, ResetFlagOfAGoodLogOnStartsTheNumbersAgain) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("1", {{112, "first"}}));
  ASSERT_FALSE(fix.WaitFor(OfType("0", 112, "first")).empty());
  fix.Stop();
  FixOptions options = OptionsFor(1);
  options.reset_on_logon = true;
  FixClient& reset = FixWith(options);
  ASSERT_TRUE(reset.WaitLoggedOn());
  const FixMessage logon = reset.WaitFor(OfType("A"));
  EXPECT_EQ(logon.Get(tag::kMsgSeqNum), "1") << logon.Text();
  EXPECT_EQ(logon.Get(tag::kResetSeqNumFlag), "Y") << logon.Text();
}

// The password reaches neither the gateway's message store nor the server's log, after a good
// log-on and a wrong one.
TEST_F(FixTest, PasswordsStayOutOfTheStoreAndTheLog) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("1", {{112, "stored"}}));
  ASSERT_FALSE(fix.WaitFor(OfType("0", 112, "stored")).empty());
  FixOptions wrong = OptionsFor(2);
  wrong.password = "Wr0ngPw";
  wrong.source_host = "127.0.0.31";
  FixClient& refused = FixWith(wrong);
  ASSERT_FALSE(refused.WaitFor(OfType("5")).empty());
  fix.Stop();
  const std::string stored = AllBytesUnder(dir.Path("zve.db.fix"));
  EXPECT_FALSE(stored.empty()) << "no message store beside the database";
  EXPECT_EQ(stored.find("pass01"), std::string::npos);
  EXPECT_EQ(stored.find("Wr0ngPw"), std::string::npos);
  EXPECT_EQ(Log().find("pass01"), std::string::npos);
  EXPECT_EQ(Log().find("Wr0ngPw"), std::string::npos);
}

}  // namespace
}  // namespace zve::testing
