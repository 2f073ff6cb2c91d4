// The log an operator can keep: which lines the venue's log keeps at each level (at the default
// level log-ons and failed ones, refusals, the operator's actions; at debug every accepted order,
// cancel and execution as well), and the log file renamed as it fills.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "link/records.h"
#include "server/net/log_writer.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

// Two traders on a quiet venue, driven through one of each kind of event; the log's lines kept.
std::vector<std::string> LinesLogged(bool debug) {
  accounts::Store store(":memory:");
  const std::vector<int> n = AddTraders(store, 2, 10'000'00);
  ManualClock clock(kNoon);
  FakeTransport transport;
  std::vector<std::string> lines;
  venue::VenueConfig config;
  config.market_makers = false;
  config.log_debug = debug;
  config.log = [&lines](const std::string& line) { lines.push_back(line); };
  venue::Venue venue(store, clock, transport, config);
  for (venue::ConnId conn : {1, 2, 3}) venue.Connected(conn, "127.0.0.1");
  EXPECT_TRUE(venue.Receive(1, LogOnRecord("trader01", "pass01")));
  EXPECT_TRUE(venue.Receive(2, LogOnRecord("trader02", "pass02")));
  EXPECT_TRUE(venue.Receive(3, LogOnRecord("trader01", "wrong!")));
  const std::string resting = OrderLine("Sell", 100, "ZVN", "Limit", "18.85", n[0]);
  EXPECT_TRUE(venue.Receive(1, OrderRecord(resting)));
  EXPECT_TRUE(venue.Receive(1, OrderRecord(OrderLine("Buy", 10, "ZVN", "Limit", "18.85", n[1]))));
  EXPECT_TRUE(venue.Receive(1, CancelRecord(resting)));
  EXPECT_TRUE(venue.Receive(1, OrderRecord(resting)));
  EXPECT_TRUE(venue.Receive(2, OrderRecord(OrderLine("Buy", 100, "ZVN", "Limit", "18.85", n[1]))));
  EXPECT_EQ(venue.MoveCash(n[0], 100), "");
  return lines;
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST(LogLevels, TheDefaultLevelKeepsTheOperatorsEventsAndDebugEveryOrderToo) {
  struct Case {
    const char* start;  // how the line begins
    bool at_info;
  };
  const Case cases[] = {
      {"log-on trader ", true},
      {"refused log-on of ", true},
      {"refused order (", true},
      {"operator deposited ", true},
      {"order ", false},
      {"cancel order ", false},
      {"execution trader ", false},
  };
  const std::vector<std::string> info = LinesLogged(false), debug = LinesLogged(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(AnyStartsWith(info, c.start), c.at_info);
    EXPECT_TRUE(AnyStartsWith(debug, c.start));
  }
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Lines of 61 bytes with a limit of 100: each file takes two lines before it is renamed, the
// newest two renamed ones are kept and the older dropped.
TEST(LogFiles, AreRenamedPastTheirSizeKeepingTheNewestPrivate) {
  TempDir dir;
  const std::string path = dir.Path("zve.log");
  {
    net::LogWriter writer(net::LogFile{path, 100, 2});
    for (int i = 0; i < 10; ++i) {
      writer.Line("", std::to_string(i) + std::string(59, 'x'));
      writer.Flush();
    }
    writer.Line("", "last");
  }
  const auto line = [](int i) { return std::to_string(i) + std::string(59, 'x') + "\n"; };
  EXPECT_EQ(Contents(path), "last\n");
  EXPECT_EQ(Contents(path + ".1"), line(8) + line(9));
  EXPECT_EQ(Contents(path + ".2"), line(6) + line(7));
  EXPECT_FALSE(Exists(path + ".3"));
  for (const std::string& p : {path, path + ".1", path + ".2"}) {
    SCOPED_TRACE(p);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(LogFiles, AreRefusedInAFolderOthersMayWriteTo) {
  TempDir dir;
  const std::string open = dir.Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_THROW(net::LogWriter(net::LogFile{open + "/zve.log", 100, 2}), std::runtime_error);
  EXPECT_FALSE(Exists(open + "/zve.log"));
}

}  // namespace
}  // namespace zve::testing
