// The FIX gateway's session layer through real sockets: log-on and log-out, the refusals and
// what their Text tells, the lock after repeated failures, one session per trader, a reset flag
// that counts only after the password passed, and the password kept out of the server's store
// and log. Orders are the order tests'; market data and restarts have files of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

constexpr std::string_view kRefusedText = "Log-on refused: unknown ID or wrong password.";

// The body of one GET of the server's web port.
std::string GetBody(std::uint16_t port, const std::string& path) {
  WireClient client(port);
  client.Send("GET " + path + " HTTP/1.0\r\n\r\n");
  std::string response;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(client.fd(), chunk, sizeof chunk, 0)) > 0) response.append(chunk, n);
  const std::size_t head_end = response.find("\r\n\r\n");
  return head_end == std::string::npos ? "" : response.substr(head_end + 4);
}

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

// A Logon of another FIX version or to another target is told what the exchange expects (no
// secret, unlike which of ID and password was wrong), in a Logout its own engine takes as its
// session's: the BeginString and TargetCompID it used come back. The password's refusal keeps
// its words whatever else is wrong.
TEST_F(FixTest, LogOnsOfAnotherVersionOrTargetAreToldWhatIsExpected) {
  struct Case {
    const char* name;
    const char* begin;
    const char* target;
    const char* password;
    std::string_view text;
  };
  const Case cases[] = {
      {"FIX 4.2", "FIX.4.2", "ZVE", "pass01", "Log-on refused: BeginString must be FIX.4.4."},
      {"FIXT 1.1", "FIXT.1.1", "ZVE", "pass01", "Log-on refused: BeginString must be FIX.4.4."},
      {"another target", "FIX.4.4", "ZVX", "pass01", "Log-on refused: TargetCompID must be ZVE."},
      {"another target, wrong password", "FIX.4.4", "EXCH", "wrong",
       "Log-on refused: TargetCompID must be ZVE."},
      {"wrong password", "FIX.4.4", "ZVE", "wrong", kRefusedText},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawFix peer(server->fix_port(), "127.0.0.21");
    ASSERT_TRUE(peer.connected());
    peer.Write(RawFix::Message("A", "trader01", 1, LogonFields("trader01", c.password), c.target,
                               c.begin));
    const FixMessage logout = peer.Next();
    EXPECT_EQ(logout.type, "5") << logout.Text();
    EXPECT_EQ(logout.Get(tag::kText), c.text) << logout.Text();
    EXPECT_EQ(logout.Get(tag::kBeginString), c.begin) << logout.Text();
    EXPECT_EQ(logout.Get(tag::kSenderCompId), c.target) << logout.Text();
    EXPECT_EQ(logout.Get(tag::kTargetCompId), "trader01") << logout.Text();
    EXPECT_TRUE(peer.ClosedByServer());
  }
  FixClient& fix = Fix(1);  // none of it locked the trader out
  EXPECT_TRUE(fix.LoggedOn());
}

// A first message that is not a Logon ends its connection as soon as its MsgType shows,
// whatever its version, without waiting for the rest of it.
TEST_F(FixTest, AFirstMessageThatIsNoLogonEndsAtItsType) {
  Start();
  for (const char* begin : {"FIX.4.4", "FIX.4.2"}) {
    SCOPED_TRACE(begin);
    RawFix peer(server->fix_port());
    ASSERT_TRUE(peer.connected());
    peer.Write(std::string("8=") + begin + "\x01" + "9=900\x01" + "35=D\x01");
    EXPECT_TRUE(peer.ClosedByServer());
  }
}

// A trader logged on through FIX is there like a desktop's: connected in the operator's rows,
// counted on the market page and in the metrics by gateway, and gone from them once its session
// ends.
TEST_F(FixTest, FixSessionsAreCountedAsConnectedByGateway) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  ASSERT_TRUE(fix.Send("D", Limit("seen-1", "1", 100, "ZVC", "10.00")));
  ASSERT_FALSE(fix.WaitFor(Report("seen-1", "0")).empty());
  DesktopOrder(desktop, 2, "Buy", 100, "ZVC", "9.00");
  const auto connected = [&] {
    std::vector<bool> rows;
    server->OnVenue([&](venue::Venue& v) {
      for (const auto& row : v.TraderRows()) rows.push_back(row.connected);
    });
    return rows;
  };
  EXPECT_EQ(connected(), (std::vector<bool>{true, true, false, false}));
  const nlohmann::json market = nlohmann::json::parse(GetBody(server->http_port(), "/api/market"));
  EXPECT_EQ(market["connected"], nlohmann::json::parse(R"({"desktop":1,"fix":1})"));
  const std::string metrics = GetBody(server->http_port(), "/metrics");
  for (const char* sample : {
           "zve_gateway_connections{gateway=\"desktop\"} 1\n",
           "zve_gateway_connections{gateway=\"fix\"} 1\n",
           "zve_gateway_traders_connected{gateway=\"desktop\"} 1\n",
           "zve_gateway_traders_connected{gateway=\"fix\"} 1\n",
           "zve_gateway_logons_total{gateway=\"desktop\"} 1\n",
           "zve_gateway_logons_total{gateway=\"fix\"} 1\n",
           "zve_gateway_orders_total{gateway=\"desktop\"} 1\n",
           "zve_gateway_orders_total{gateway=\"fix\"} 1\n",
           "zve_logons_total 2\n",
           "zve_orders_total 2\n",
       }) {
    EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
  }
  fix.Stop();
  for (int i = 0; i < 500 && connected()[0]; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(connected(), (std::vector<bool>{false, true, false, false}));
  // The page's snapshot is taken again a few times a second.
  const nlohmann::json after = nlohmann::json::parse(R"({"desktop":1,"fix":0})");
  nlohmann::json shown;
  for (int i = 0; i < 100 && shown != after; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shown = nlohmann::json::parse(GetBody(server->http_port(), "/api/connected"));
  }
  EXPECT_EQ(shown, after);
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
