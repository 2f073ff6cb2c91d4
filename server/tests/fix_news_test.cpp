// News to FIX sessions: the exchange's headlines and traders' published lines reach logged-on FIX
// clients as News messages over real sockets, and the session layer's own bounds on them (a
// session behind on its output, a line that carries control characters) on a gateway driven
// directly.
#include <map>

#include "server/fix/gateway.h"
#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

// The News messages a client received, as Headline and the text lines of its group.
std::vector<std::pair<std::string, std::vector<std::string>>> NewsOf(const FixClient& fix) {
  std::vector<std::pair<std::string, std::vector<std::string>>> news;
  for (const FixMessage& m : fix.Received()) {
    if (m.type == "B") news.emplace_back(m.Get(tag::kHeadline), m.All(tag::kText));
  }
  return news;
}

// Every FIX session gets the line the desktops get, whichever shard holds it: a headline of the
// exchange's and a trader's own line, each as one News message whose Headline and single line
// of text are the line.
TEST_F(FixTest, HeadlinesAndTradersNewsReachEveryFixSession) {
  Start();
  FixClient& first = Fix(1);
  FixClient& second = Fix(3);
  WireClient& desktop = Desktop(2);
  server->OnVenue([](venue::Venue& v) { v.Headline("ZVN beats its earnings forecast by 30%"); });
  const std::string headline = "    0 12:00 ZVN beats its earnings forecast by 30%";
  EXPECT_EQ(RecordText(NextOf(desktop, "16")), headline);
  char number[8];
  std::snprintf(number, sizeof number, "%5d", numbers[1]);
  const std::string line = std::string(number) + " 12:00 Rates unchanged";
  desktop.Send(NewsRecord(line));
  EXPECT_EQ(RecordText(NextOf(desktop, "16")), line);
  for (FixClient* fix : {&first, &second}) {
    ASSERT_FALSE(fix->WaitFor(OfType("B", tag::kHeadline, line)).empty()) << fix->Transcript();
    const auto news = NewsOf(*fix);
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].first, headline);
    EXPECT_EQ(news[0].second, std::vector<std::string>{headline});
    EXPECT_EQ(news[1].first, line);
    const FixMessage m = fix->WaitFor(OfType("B"));
    EXPECT_EQ(m.Get(tag::kLinesOfText), "1") << m.Text();
  }
}

// A gateway with one logged-on session, driven by hand: what it writes to the connection.
class GatewayNewsTest : public ::testing::Test {
 protected:
  static constexpr fix::LinkId kLink = 1;
  void SetUp() override {
    fix::GatewayConfig config;
    config.store_folder = dir.Path("");
    fix::Exchange exchange;
    exchange.write = [this](fix::LinkId, const std::string& bytes) { written += bytes; };
    exchange.close = [](fix::LinkId) {};
    exchange.log_on = [](fix::LinkId, const std::string&, std::string&) {};
    exchange.order = [](fix::LinkId, const venue::ClientOrder&, const std::string&) {};
    exchange.cancel = [](fix::LinkId, const std::string&, const std::string&, bool) {};
    exchange.status = [](fix::LinkId, const std::string&) {};
    gateway = std::make_unique<fix::Gateway>(config, exchange);
    gateway->Opened(kLink, "127.0.0.1");
    const std::string logon = RawFix::Message("A", "trader01", 1, LogonFields("trader01", "pw"));
    gateway->Received(kLink, logon.data(), logon.size());
    gateway->LogOnAnswered(kLink, 1, "");
    ASSERT_TRUE(gateway->LoggedOn(kLink));
    written.clear();
  }
  // The News messages written since the last call.
  std::vector<FixMessage> TakeNews() {
    std::vector<FixMessage> news;
    for (std::size_t at = 0; at < written.size();) {
      const std::size_t end = written.find(
          "\x01"
          "10=",
          at);
      if (end == std::string::npos) break;
      const std::size_t close = written.find('\x01', end + 1);
      const FixMessage m = FixMessage::Parse(written.substr(at, close + 1 - at));
      if (m.type == "B") news.push_back(m);
      at = close + 1;
    }
    written.clear();
    return news;
  }

  TempDir dir;
  std::string written;
  std::unique_ptr<fix::Gateway> gateway;
};

// A session whose output waits unwritten past the market data's backlog gets no trader's line
// until it has caught up; the exchange's own lines still go.
TEST_F(GatewayNewsTest, ASessionBehindOnItsOutputSkipsTradersLinesButNotHeadlines) {
  struct Step {
    const char* name;
    std::size_t unwritten;
    bool always;
    bool sent;
  };
  const Step steps[] = {
      {"a trader's line to a session that keeps up", 0, false, true},
      {"a trader's line to a session far behind", 1 << 20, false, false},
      {"a headline to a session far behind", 1 << 20, true, true},
      {"a trader's line once it has caught up", 100, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    gateway->Unwritten(kLink, s.unwritten);
    gateway->News("    7 12:00 A line", s.always);
    EXPECT_EQ(TakeNews().size(), s.sent ? 1u : 0u);
  }
}

// A trader's line that carries control characters (SOH among them, which ends a FIX field)
// arrives as one Headline with spaces in their place, not as fields of its own.
TEST_F(GatewayNewsTest, ControlCharactersOfALineCannotMakeFields) {
  gateway->News(
      "    7 12:00 Buy\x01"
      "58=forged\x01"
      "10=000\x7f\tnow",
      false);
  const std::vector<FixMessage> news = TakeNews();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].Get(tag::kHeadline), "    7 12:00 Buy 58=forged 10=000  now");
  EXPECT_EQ(news[0].All(tag::kText), std::vector<std::string>{news[0].Get(tag::kHeadline)});
}

}  // namespace
}  // namespace zve::testing
