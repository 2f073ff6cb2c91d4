// Which lines the venue's log keeps at each level: at the default level the events an operator
// keeps a log for (log-ons and failed ones, refusals, the operator's actions), at debug every
// accepted order, cancel and execution as well.
#include <algorithm>

#include "link/records.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

std::string LogOnRecord(const std::string& id, const std::string& password) {
  std::string record(zv::records::kAccountSize, '\0');
  record.replace(0, 2, zv::records::kAccountCode);
  record.replace(zv::records::account::kTraderId, id.size(), id);
  record.replace(zv::records::account::kPassword, password.size(), password);
  return record;
}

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

}  // namespace
}  // namespace zve::testing
