// Immediate-or-cancel and fill-or-kill orders through a real FIX session against desktop traders'
// resting orders: the reports each gets (New, its fills, then the rest Canceled with its
// figures), that none of them stays open, and the checks they pass like any order. The matching
// rules themselves are the engine's table's.
#include <map>

#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

// The report of that ClOrdID and ExecType, or a failure that shows the session.
FixMessage Expect(FixClient& fix, const std::string& id, const std::string& exec_type) {
  const FixMessage report = fix.WaitFor(Report(id, exec_type));
  if (report.empty()) ADD_FAILURE() << "no ExecType " << exec_type << " for " << id;
  return report;
}

// The ExecutionReports of one ClOrdID, in order, once one of them ends the order.
std::vector<FixMessage> ReportsUntilEnd(FixClient& fix, const std::string& id) {
  const FixMessage end = fix.WaitFor([&](const FixMessage& m) {
    const std::string status = m.Get(tag::kOrdStatus);
    return m.type == "8" && m.Get(tag::kClOrdId) == id &&
           (status == "2" || status == "4" || status == "8");
  });
  if (end.empty()) ADD_FAILURE() << "no end of " << id;
  std::vector<FixMessage> reports;
  for (const FixMessage& m : fix.Received()) {
    if (m.type == "8" && m.Get(tag::kClOrdId) == id) reports.push_back(m);
  }
  return reports;
}

struct Resting {
  int trader;
  const char* side;
  int shares;
  const char* symbol;
  const char* price;  // "" for none: no desktop order
};
struct Trade {
  int qty;
  double price;
};
struct Case {
  const char* name;
  std::vector<Resting> resting;  // desktop orders placed first
  FixFields order;               // trader 1's
  const char* tif;               // as every report of it carries
  std::vector<Trade> fills;
  const char* cancel_text;  // the Canceled report's Text, or "" when it filled
};

FixFields Immediate(const std::string& id, const std::string& side, int qty,
                    const std::string& symbol, const std::string& price, const std::string& tif) {
  const FixFields order =
      price.empty() ? NewOrder(id, side, qty, symbol) : Limit(id, side, qty, symbol, price);
  return With(order, tag::kTimeInForce, tif);
}

std::string ValueOf(const FixFields& fields, int tag) {
  for (const FixField& f : fields) {
    if (f.tag == tag) return f.value;
  }
  return "";
}

constexpr const char* kRestCanceled = "Order canceled: its rest could not trade at once.";
constexpr const char* kNotWhole = "Order canceled: it could not fill whole at once.";
constexpr const char* kOwnOrder = "Order canceled: it would have traded with your own order.";

// Each row uses up the desktop orders it places, but for the last, so that the rows stand alone
// on one server.
const Case kCases[] = {
    {"ioc against an empty book",
     {},
     Immediate("ioc-empty", "1", 100, "ZVL", "5.00", "3"),
     "3",
     {},
     kRestCanceled},
    {"ioc takes part and cancels the rest",
     {{2, "Sell", 100, "ZVC", "20.00"}, {2, "Sell", 50, "ZVC", "20.05"}},
     Immediate("ioc-part", "1", 300, "ZVC", "20.05", "3"),
     "3",
     {{100, 20.00}, {50, 20.05}},
     kRestCanceled},
    {"ioc filled exactly",
     {{2, "Sell", 100, "ZVH", "21.00"}},
     Immediate("ioc-exact", "1", 100, "ZVH", "21.00", "3"),
     "3",
     {{100, 21.00}},
     ""},
    {"ioc sell against the bids",
     {{2, "Buy", 200, "ZVH", "20.00"}},
     Immediate("ioc-sell", "2", 300, "ZVH", "19.00", "3"),
     "3",
     {{200, 20.00}},
     kRestCanceled},
    {"market ioc",
     {{2, "Sell", 100, "ZVC", "10.00"}},
     Immediate("ioc-mkt", "1", 200, "ZVC", "", "3"),
     "3",
     {{100, 10.00}},
     kRestCanceled},
    {"fok that cannot fill whole trades nothing",
     {{2, "Sell", 100, "ZVN", "30.00"}},
     Immediate("fok-short", "1", 200, "ZVN", "30.00", "4"),
     "4",
     {},
     kNotWhole},
    {"fok that can fill whole",
     {},
     Immediate("fok-whole", "1", 100, "ZVN", "30.00", "4"),
     "4",
     {{100, 30.00}},
     ""},
    {"market fok",
     {{2, "Sell", 300, "ZVN", "31.00"}},
     Immediate("fok-mkt", "1", 300, "ZVN", "", "4"),
     "4",
     {{300, 31.00}},
     ""},
    {"ioc meets its trader's own order",
     {{1, "Sell", 100, "ZVL", "40.00"}},
     Immediate("ioc-own", "1", 100, "ZVL", "40.00", "3"),
     "3",
     {},
     kOwnOrder},
};

TEST_F(FixTest, ImmediateOrdersTradeOnArrivalAndReportTheirRestCanceled) {
  Start();
  FixClient& fix = Fix(1);
  // Logged on when first wanted: trader 1's desktop sees its FIX orders too.
  std::map<int, WireClient*> desktops;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const Resting& r : c.resting) {
      if (!desktops.count(r.trader)) desktops[r.trader] = &Desktop(r.trader);
      DesktopOrder(*desktops[r.trader], r.trader, r.side, r.shares, r.symbol, r.price);
    }
    const std::string id = c.order.front().value;
    const int qty = std::stoi(ValueOf(c.order, tag::kOrderQty));
    ASSERT_TRUE(fix.Send("D", c.order));
    const std::vector<FixMessage> reports = ReportsUntilEnd(fix, id);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().Get(tag::kExecType), "0") << reports.front().Text();
    EXPECT_EQ(Num(reports.front(), tag::kLeavesQty), qty) << reports.front().Text();
    int cum = 0;
    std::size_t next = 1;
    for (const Trade& t : c.fills) {
      ASSERT_LT(next, reports.size()) << "a fill is missing";
      const FixMessage& fill = reports[next++];
      SCOPED_TRACE(fill.Text());
      cum += t.qty;
      EXPECT_EQ(fill.Get(tag::kExecType), "F");
      EXPECT_EQ(Num(fill, tag::kLastQty), t.qty);
      EXPECT_DOUBLE_EQ(Num(fill, tag::kLastPx), t.price);
      EXPECT_EQ(Num(fill, tag::kCumQty), cum);
      EXPECT_EQ(Num(fill, tag::kLeavesQty), qty - cum);
      EXPECT_EQ(fill.Get(tag::kOrdStatus), cum == qty ? "2" : "1");
    }
    if (*c.cancel_text) {
      ASSERT_LT(next, reports.size()) << "no Canceled report";
      const FixMessage& end = reports[next++];
      SCOPED_TRACE(end.Text());
      EXPECT_EQ(end.Get(tag::kExecType), "4");
      EXPECT_EQ(end.Get(tag::kOrdStatus), "4");
      EXPECT_EQ(Num(end, tag::kCumQty), cum);
      EXPECT_EQ(Num(end, tag::kLeavesQty), 0);
      EXPECT_EQ(end.Get(tag::kText), c.cancel_text);
    }
    EXPECT_EQ(next, reports.size()) << "reports past the order's end";
    for (const FixMessage& m : reports) EXPECT_EQ(m.Get(tag::kTimeInForce), c.tif) << m.Text();
    // Whatever was left is not on the book: its status is its end.
    ASSERT_TRUE(fix.Send("H", {{tag::kClOrdId, id}, {tag::kSymbol, "ZVC"}, {tag::kSide, "1"}}));
    const FixMessage status = Expect(fix, id, "I");
    EXPECT_EQ(status.Get(tag::kOrdStatus), *c.cancel_text ? "4" : "2") << status.Text();
    EXPECT_EQ(Num(status, tag::kLeavesQty), 0) << status.Text();
    EXPECT_EQ(Num(status, tag::kCumQty), cum) << status.Text();
  }
}

// A resting desktop order that an IOC's rest would have met shows the rest never rested: the
// desktop's sell at the IOC's limit, sent after it, rests instead of trading.
TEST_F(FixTest, AnImmediateOrdersRestIsNotLeftForLaterOrders) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  ASSERT_TRUE(fix.Send("D", Immediate("ioc-gone", "1", 100, "ZVC", "20.00", "3")));
  Expect(fix, "ioc-gone", "4");
  DesktopOrder(desktop, 2, "Sell", 100, "ZVC", "20.00");
  ASSERT_TRUE(fix.Send("D", Limit("after-1", "1", 100, "ZVC", "19.00")));
  Expect(fix, "after-1", "0");
  EXPECT_TRUE(fix.NoneFor(Report("ioc-gone", "F"), 200));
}

// The checks and limits of any order apply: an immediate order past the buying power is
// rejected, and so is one in a halted instrument. (A stop that asks to be immediate is refused
// with the order tests' other malformed orders.)
TEST_F(FixTest, ImmediateOrdersPassTheChecksOfAnyOrder) {
  struct Refused {
    const char* name;
    FixFields order;
    const char* word;
  };
  const Refused cases[] = {
      {"ioc past the buying power", Immediate("ioc-rich", "1", 9'000'000, "ZVC", "20.00", "3"),
       "buying power"},
      {"fok past the buying power", Immediate("fok-rich", "1", 9'000'000, "ZVC", "20.00", "4"),
       "buying power"},
      {"ioc in a halted instrument", Immediate("ioc-halt", "1", 100, "ZVH", "20.00", "3"),
       "halted"},
  };
  Start();
  server->OnVenue([](venue::Venue& v) { v.SetHalted(1, true); });  // ZVH
  FixClient& fix = Fix(1);
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.order.front().value;
    ASSERT_TRUE(fix.Send("D", c.order));
    const FixMessage reject = Expect(fix, id, "8");
    EXPECT_NE(reject.Get(tag::kText).find(c.word), std::string::npos) << reject.Text();
  }
}

}  // namespace
}  // namespace zve::testing
