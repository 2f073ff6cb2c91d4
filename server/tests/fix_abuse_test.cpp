// The FIX gateway's edge under abuse, over real sockets with a raw FIX writer (no FIX engine on
// this side, so that the tests can send what a well-behaved one never would): garbage, huge
// messages, silence, a connection flood, a reader that never reads, a stranger's Logon, and
// the password kept out of every file and log line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "server/net/server.h"
#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

constexpr char kSoh = '\x01';

std::string FieldOf(const std::string& messages, const std::string& tag_equals) {
  const std::size_t at = messages.rfind(kSoh + tag_equals);
  if (at == std::string::npos) return "";
  const std::size_t from = at + 1 + tag_equals.size();
  return messages.substr(from, messages.find(kSoh, from) - from);
}

class FixAbuseTest : public TwoTradersTest {
 protected:
  // The server logs into this fixture's members as it stops, so it stops before they go.
  void TearDown() override { server.reset(); }
  void StartFix(const std::function<void(net::EdgeLimits&)>& limits = {}) {
    Start(FixWithLog(kept, limits));
  }
  std::uint16_t port() const { return server->fix_port(); }
  std::string Log() { return kept.Text(); }

  KeptLog kept;
};

TEST_F(FixAbuseTest, MalformedFirstBytesCloseTheConnection) {
  StartFix();
  const std::vector<std::string> cases = {
      "GET / HTTP/1.1\r\n\r\n",                                        // not FIX at all
      std::string("8=FIX.4.2") + kSoh + "9=5" + kSoh + "35=0" + kSoh,  // another version
      std::string("8=FIX.4.4") + kSoh + "9=99999999" + kSoh,           // a body past any limit
      std::string("8=FIX.4.4") + kSoh + "9=" + std::string(40, '9'),   // a length that overflows
      RawFix::Message("D", "trader01", 1, {{11, "x"}}),                // an order before Logon
  };
  for (const std::string& bytes : cases) {
    RawFix peer(port());
    ASSERT_TRUE(peer.connected());
    peer.Write(bytes);
    EXPECT_TRUE(peer.ClosedByServer()) << bytes;
  }
}

TEST_F(FixAbuseTest, AMessageLargerThanTheLimitClosesTheConnection) {
  StartFix();
  RawFix peer(port());
  peer.Logon("trader01", "pass01");
  ASSERT_TRUE(peer.Sees(std::string(1, kSoh) + "35=A" + kSoh));
  peer.Write(RawFix::Message("1", "trader01", 2, {{112, std::string(64 << 10, 'x')}}));
  EXPECT_TRUE(peer.ClosedByServer());
}

TEST_F(FixAbuseTest, ASilentConnectionIsClosedAfterTheLogonTimeout) {
  StartFix([](net::EdgeLimits& l) { l.fix_logon_timeout_ms = 200; });
  RawFix peer(port());
  ASSERT_TRUE(peer.connected());
  EXPECT_TRUE(peer.ClosedByServer()) << Log();
}

TEST_F(FixAbuseTest, ConnectionsPastTheCapAreRefusedAndTradersStillGetIn) {
  StartFix([](net::EdgeLimits& l) { l.max_fix_connections = 4; });
  std::vector<std::unique_ptr<RawFix>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawFix>(port()));
  RawFix extra(port());
  EXPECT_TRUE(extra.ClosedByServer());
  idle.pop_back();  // one slot comes free
  for (int tries = 0; tries < 50; ++tries) {
    RawFix trader(port());
    trader.Logon("trader01", "pass01");
    if (trader.Sees(std::string(1, kSoh) + "35=A" + kSoh)) return;
  }
  FAIL() << "no log-on after a slot came free";
}

// The refusal names neither field, and a stranger's Logon never reaches the trader's session:
// its reset flag does not start the trader's sequence numbers again.
TEST_F(FixAbuseTest, AStrangersLogonNeitherResetsTheSessionNorSaysWhichFieldWasWrong) {
  StartFix();
  {
    RawFix trader(port());
    trader.Logon("trader01", "pass01");
    ASSERT_TRUE(trader.Sees(std::string(1, kSoh) + "35=A" + kSoh));
    trader.Write(RawFix::Message("1", "trader01", 2, {{112, "ping"}}));
    ASSERT_TRUE(trader.Sees("112=ping"));
  }
  struct Case {
    std::string id, password;
  };
  for (const Case& c :
       {Case{"trader01", "wrong"}, Case{"nobody99", "pass01"}, Case{"../../etc", "pass01"}}) {
    RawFix stranger(port());
    stranger.Logon(c.id, c.password, 1, true);
    ASSERT_TRUE(stranger.Sees(std::string(1, kSoh) + "35=5" + kSoh)) << c.id;
    const std::string text = FieldOf(stranger.received(), "58=");
    EXPECT_EQ(text, "Log-on refused: unknown ID or wrong password.") << c.id;
    EXPECT_TRUE(stranger.ClosedByServer());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("etc")));
  RawFix again(port());
  again.Logon("trader01", "pass01", 3);
  ASSERT_TRUE(again.Sees(std::string(1, kSoh) + "35=A" + kSoh)) << again.received();
  EXPECT_GT(std::stoi(FieldOf(again.received(), "34=")), 2) << again.received();
}

TEST_F(FixAbuseTest, ThePasswordIsInNoFileAndNoLogLine) {
  StartFix();
  {
    RawFix trader(port());
    trader.Logon("trader01", "pass01");
    ASSERT_TRUE(trader.Sees(std::string(1, kSoh) + "35=A" + kSoh));
    trader.Write(
        RawFix::Message("D", "trader01", 2,
                        {{11, "p1"}, {55, "ZVC"}, {54, "1"}, {38, "10"}, {40, "2"}, {44, "1.00"}}));
    ASSERT_TRUE(trader.Sees("150=0"));
    // A password sent again inside a later message goes no further either.
    trader.Write(RawFix::Message("1", "trader01", 3, {{112, "t"}, {554, "pass01"}}));
    ASSERT_TRUE(trader.Sees("112=t"));
  }
  server.reset();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path(""))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find("pass01"), std::string::npos) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 2u);  // the database, and the session's store
  EXPECT_EQ(Log().find("pass01"), std::string::npos);
}

// An account the operator disables is logged off its FIX session at once, with its reason, and
// cannot log on again; its open orders are cancelled.
TEST_F(FixAbuseTest, ADisabledAccountIsLoggedOffItsSession) {
  StartFix();
  RawFix trader(port());
  trader.Logon("trader01", "pass01");
  ASSERT_TRUE(trader.Sees(std::string(1, kSoh) + "35=A" + kSoh));
  trader.Write(RawFix::Message(
      "D", "trader01", 2,
      {{11, "d1"}, {55, "ZVC"}, {54, "1"}, {38, "10"}, {40, "2"}, {44, "1.00"}, {59, "1"}}));
  ASSERT_TRUE(trader.Sees("150=0"));
  server->OnVenue([this](venue::Venue& v) { EXPECT_EQ(v.SetEnabled(numbers[0], false), ""); });
  EXPECT_TRUE(trader.Sees("58=You are logged off: the exchange has disabled this account."))
      << trader.received();
  EXPECT_TRUE(trader.Sees("150=4"));  // its order, cancelled
  RawFix again(port());
  again.Logon("trader01", "pass01", 4);
  EXPECT_TRUE(again.Sees("58=Log-on refused: this account is disabled.")) << again.received();
}

// A peer that asks and never reads is cut off once its output passes the bound; the server's
// memory for it stays bounded, and what it missed stays in the session's store.
TEST_F(FixAbuseTest, AReaderThatNeverReadsIsCutOff) {
  StartFix([](net::EdgeLimits& l) { l.max_fix_output = 256 << 10; });
  RawFix trader(port());
  trader.Logon("trader01", "pass01");
  ASSERT_TRUE(trader.Sees(std::string(1, kSoh) + "35=A" + kSoh));
  std::string burst;
  for (int seq = 2; seq < 60'000; ++seq) {
    burst += RawFix::Message("H", "trader01", seq, {{11, "unknown"}});
  }
  trader.Write(burst);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Log().find("reader too slow") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(Log().find("reader too slow"), std::string::npos);
}

}  // namespace
}  // namespace zve::testing
