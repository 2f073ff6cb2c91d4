// FIX sessions across breaks: a connection cut without a Logout while the trader's orders fill,
// whose reports come back by resend at the next log-on; and the zve-server program killed with
// SIGKILL and started again, after which the session goes on with its sequence numbers and the
// orders it had acknowledged.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "server/tests/fix_support.h"

extern char** environ;

namespace zve::testing {
namespace {

// zve-server with the FIX gateway on; the gateway listens before the server writes its
// listening line, which the start waits for.
std::unique_ptr<ServerProcess> StartWithFix(const std::string& db, std::uint16_t port,
                                            std::uint16_t fix_port) {
  return std::make_unique<ServerProcess>(
      db, port, std::vector<std::string>{"--fix-port", std::to_string(fix_port)});
}

// The reports of orders filled while the trader's connection was gone come at the next log-on,
// resent (PossDupFlag), and the session has no gap left.
TEST_F(FixTest, ReportsMissedWhileDisconnectedArriveByResend) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  ASSERT_TRUE(fix.Send("D", Limit("gone-1", "2", 100, "ZVN", "18.85")));
  ASSERT_TRUE(fix.Send("D", Limit("gone-2", "2", 100, "ZVN", "18.90")));
  ASSERT_FALSE(fix.WaitFor(Report("gone-1", "0")).empty());
  ASSERT_FALSE(fix.WaitFor(Report("gone-2", "0")).empty());
  fix.Drop();
  DesktopOrder(desktop, 2, "Buy", 200, "ZVN", "");
  EXPECT_EQ(NextOf(desktop, "15").substr(0, 2), "15");
  EXPECT_EQ(NextOf(desktop, "15").substr(0, 2), "15");

  const std::size_t from = fix.ReceivedCount();
  ASSERT_TRUE(fix.Start());
  ASSERT_TRUE(fix.WaitLoggedOn());
  for (const char* id : {"gone-1", "gone-2"}) {
    SCOPED_TRACE(id);
    const FixMessage fill = fix.WaitFor(Report(id, "F"), 5000, from);
    ASSERT_FALSE(fill.empty()) << "the missed fill never came";
    EXPECT_EQ(fill.Get(tag::kPossDupFlag), "Y") << fill.Text();
    EXPECT_EQ(fill.Get(tag::kOrdStatus), "2") << fill.Text();
  }
  ASSERT_TRUE(fix.Send("1", {{112, "after-resend"}}));
  const FixMessage beat = fix.WaitFor(OfType("0", 112, "after-resend"), 5000, from);
  ASSERT_FALSE(beat.empty());
  EXPECT_EQ(NextTargetAfter(fix, beat), Num(beat, tag::kMsgSeqNum) + 1) << "a gap is left";
}

// The server killed with SIGKILL and started again: the same session logs on with the sequence
// numbers both sides had, an order acknowledged before the kill is still open and fills, and no
// ExecID comes back.
TEST_F(FixTest, SessionAndAcknowledgedOrdersSurviveAKill) {
  const std::string db = dir.Path("zve.db");
  const std::uint16_t port = FreePort(), fix_port = FreePort();
  auto process = StartWithFix(db, port, fix_port);
  FixOptions options = OptionsFor(1);
  options.port = fix_port;
  FixClient& fix = FixWith(options);
  ASSERT_TRUE(fix.WaitLoggedOn());
  std::set<std::string> exec_ids;
  auto note = [&exec_ids](const FixMessage& m) {
    EXPECT_TRUE(exec_ids.insert(m.Get(tag::kExecId)).second) << "ExecID again: " << m.Text();
  };
  {
    WireClient desktop(port);
    desktop.LogOn("trader02", "pass02");
    ASSERT_EQ(desktop.Next().substr(0, 2), "01");
    ASSERT_TRUE(fix.Send("D", Limit("kill-1", "2", 100, "ZVN", "18.85")));
    ASSERT_TRUE(fix.Send("D", Limit("kill-2", "2", 300, "ZVN", "19.00")));
    note(fix.WaitFor(Report("kill-1", "0")));
    note(fix.WaitFor(Report("kill-2", "0")));
    const std::string buy = OrderLine("Buy", 100, "ZVN", "Market", "", numbers[1]);
    desktop.Send(OrderRecord(buy));
    note(fix.WaitFor(Report("kill-1", "F")));
  }
  ASSERT_TRUE(fix.Send("1", {{112, "before-kill"}}));
  const FixMessage beat = fix.WaitFor(OfType("0", 112, "before-kill"));
  ASSERT_FALSE(beat.empty());
  const int target = NextTargetAfter(fix, beat);
  process->Kill();
  EXPECT_TRUE(fix.WaitEnded());
  fix.Drop();

  process = StartWithFix(db, port, fix_port);
  const std::size_t from = fix.ReceivedCount();
  ASSERT_TRUE(fix.Start());
  ASSERT_TRUE(fix.WaitLoggedOn()) << "no log-on after the restart";
  const FixMessage logon = fix.WaitFor(OfType("A"), 1000, from);
  EXPECT_GE(Num(logon, tag::kMsgSeqNum), target) << "the server's numbers went back";
  EXPECT_TRUE(fix.NoneFor(OfType("2"), 500, from)) << "the server lost the numbers it received";

  ASSERT_TRUE(fix.Send("H", {{tag::kClOrdId, "kill-2"}, {tag::kSymbol, "ZVN"}, {tag::kSide, "2"}}));
  const FixMessage status = fix.WaitFor(Report("kill-2", "I"), 5000, from);
  EXPECT_EQ(status.Get(tag::kOrdStatus), "0") << status.Text();
  EXPECT_EQ(Num(status, tag::kLeavesQty), 300) << status.Text();
  WireClient desktop(port);
  desktop.LogOn("trader02", "pass02");
  ASSERT_EQ(desktop.Next().substr(0, 2), "01");
  desktop.Send(OrderRecord(OrderLine("Buy", 300, "ZVN", "Market", "", numbers[1])));
  const FixMessage fill = fix.WaitFor(Report("kill-2", "F"), 5000, from);
  EXPECT_EQ(fill.Get(tag::kOrdStatus), "2") << fill.Text();
  note(fill);
}

}  // namespace
}  // namespace zve::testing
