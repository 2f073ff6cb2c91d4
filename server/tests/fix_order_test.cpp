// FIX orders through real sockets on the same books as desktop-protocol traders: acknowledgement,
// fills seen from both sides, partial fills and their averages, cancels and cancel rejects, the
// refused replace, status requests, every refusal the gateway promises, the rest of a market
// order, stops, day orders at the close, and a trader logged on both ways. The session layer and
// market data have test files of their own.
#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

// Drives a server with a FIX client and desktop-protocol clients that trade against each other,
// and checks the execution reports, cancel rejects and desktop records that come back. A test
// starts the server, connects its clients, sends orders and waits for the answers by ClOrdID and
// type. Orders sent on different connections have no order between them, so a test waits for the
// report of a resting order before another trader's order is sent to meet it. Expect does the
// waiting and ExpectFill compares a fill's figures. kZvn is the index by which SharesOf finds the
// ZVN position in an account record.
constexpr int kZvn = 2;

// The report of that ClOrdID and ExecType, or a failure that shows the session.
FixMessage Expect(FixClient& fix, const std::string& id, const std::string& exec_type) {
  // The failure recorded for a missing report is not fatal: the empty message is returned, the
  // test goes on, and the caller's own field checks then fail too. A caller that must stop there
  // has to test for empty() itself.
  const FixMessage report = fix.WaitFor(Report(id, exec_type));
  if (report.empty()) ADD_FAILURE() << "no ExecType " << exec_type << " for " << id;
  return report;
}

// A fill's figures, compared as numbers: the gateway may write 100 or 100.00.
void ExpectFill(const FixMessage& m, int last_qty, double last_px, int cum, int leaves, double avg,
                const std::string& status) {
  SCOPED_TRACE(m.Text());
  EXPECT_EQ(m.Get(tag::kOrdStatus), status);
  EXPECT_EQ(Num(m, tag::kLastQty), last_qty);
  // The last price is one order's price in whole cents, so it is compared as exactly as doubles
  // allow, unlike the average below.
  EXPECT_DOUBLE_EQ(Num(m, tag::kLastPx), last_px);
  EXPECT_EQ(Num(m, tag::kCumQty), cum);
  EXPECT_EQ(Num(m, tag::kLeavesQty), leaves);
  // An average need not be a whole number of cents, so half a cent of tolerance lets a rounded one
  // pass: 6100 / 300 is 20.3333, and a report of 20.33 is 0.0033 away.
  EXPECT_NEAR(Num(m, tag::kAvgPx), avg, 0.005);
  EXPECT_FALSE(m.Get(tag::kOrderId).empty());
  EXPECT_FALSE(m.Get(tag::kExecId).empty());
  EXPECT_TRUE(m.Has(tag::kTransactTime));
}

TEST_F(FixTest, NewOrderIsAcknowledgedWithItsFigures) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("D", Limit("ack-1", "1", 100, "ZVN", "18.00")));
  // No other order is in the book, so the whole quantity must still be open: CumQty 0 and
  // LeavesQty 100.
  const FixMessage ack = Expect(fix, "ack-1", "0");
  SCOPED_TRACE(ack.Text());
  EXPECT_EQ(ack.Get(tag::kOrdStatus), "0");
  EXPECT_FALSE(ack.Get(tag::kOrderId).empty());
  EXPECT_FALSE(ack.Get(tag::kExecId).empty());
  EXPECT_EQ(ack.Get(tag::kSymbol), "ZVN");
  EXPECT_EQ(ack.Get(tag::kSide), "1");
  EXPECT_EQ(Num(ack, tag::kOrderQty), 100);
  EXPECT_EQ(Num(ack, tag::kCumQty), 0);
  EXPECT_EQ(Num(ack, tag::kLeavesQty), 100);
}

// The same trade whichever side rests: the FIX trader's report and the desktop trader's
// execution line and account.
TEST_F(FixTest, FillAgainstADesktopTraderShowsOnBothSides) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  {
    SCOPED_TRACE("the desktop trader's order rests");
    DesktopOrder(desktop, 2, "Sell", 100, "ZVN", "18.85");
    // The buy's limit of 19.00 crosses the resting sell at 18.85, and the trade is made at the
    // resting order's price, so both sides must show 18.85 and not 19.00.
    ASSERT_TRUE(fix.Send("D", Limit("both-1", "1", 100, "ZVN", "19.00")));
    ExpectFill(Expect(fix, "both-1", "F"), 100, 18.85, 100, 0, 18.85, "2");
    // The first 24 characters hold side, quantity, symbol and price; what follows them in the
    // record is not compared.
    EXPECT_EQ(RecordText(NextOf(desktop, "15")).substr(0, 24), "Sell     100 ZVN   18.85");
    // The position goes below zero because the desktop trader sells shares it did not hold. The
    // next block depends on this: buying 100 back there brings -100 to 0.
    EXPECT_EQ(SharesOf(NextOf(desktop, "01"), kZvn), -100);
  }
  {
    SCOPED_TRACE("the FIX trader's order rests");
    ASSERT_TRUE(fix.Send("D", Limit("both-2", "2", 100, "ZVN", "18.90")));
    // Without this wait the desktop's buy, which comes over another connection, could reach the
    // book before the sell and find nothing to trade with.
    Expect(fix, "both-2", "0");
    // An empty price makes this a market order, so it trades at whatever rests, here 18.90.
    DesktopOrder(desktop, 2, "Buy", 100, "ZVN", "");
    ExpectFill(Expect(fix, "both-2", "F"), 100, 18.90, 100, 0, 18.90, "2");
    EXPECT_EQ(RecordText(NextOf(desktop, "15")).substr(0, 24), "Buy      100 ZVN   18.90");
    EXPECT_EQ(SharesOf(NextOf(desktop, "01"), kZvn), 0);
  }
}

TEST_F(FixTest, PartialFillsCountUpWithTheirAverage) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  {
    SCOPED_TRACE("a FIX buy takes two resting sells at two prices");
    DesktopOrder(desktop, 2, "Sell", 100, "ZVH", "20.00");
    DesktopOrder(desktop, 2, "Sell", 200, "ZVH", "20.50");
    // The limit of 21.00 is above both sells, so this one order takes 100 at 20.00 first and then
    // 200 at 20.50, and gets a report for each.
    ASSERT_TRUE(fix.Send("D", Limit("part-1", "1", 300, "ZVH", "21.00")));
    const FixMessage first = Expect(fix, "part-1", "F");
    ExpectFill(first, 100, 20.00, 100, 200, 20.00, "1");
    // Both fills carry the same ClOrdID and ExecType, so Expect could return the first one again.
    // OrdStatus 2 (filled) picks out the last.
    const FixMessage second = fix.WaitFor([&](const FixMessage& m) {
      return Report("part-1", "F")(m) && m.Get(tag::kOrdStatus) == "2";
    });
    ExpectFill(second, 200, 20.50, 300, 0, (100 * 20.00 + 200 * 20.50) / 300, "2");
    // The two fills belong to one order but are separate executions, so their ExecIDs must differ.
    EXPECT_NE(first.Get(tag::kExecId), second.Get(tag::kExecId));
  }
  {
    SCOPED_TRACE("a resting FIX sell filled in two parts, its status between them");
    ASSERT_TRUE(fix.Send("D", Limit("part-2", "2", 300, "ZVC", "30.00")));
    Expect(fix, "part-2", "0");
    DesktopOrder(desktop, 2, "Buy", 100, "ZVC", "");
    ExpectFill(Expect(fix, "part-2", "F"), 100, 30.00, 100, 200, 30.00, "1");
    // An order status request names the order by its own ClOrdID. The answer is an ExecutionReport
    // with ExecType I, which keeps it apart from the acknowledgement and the fill already received
    // for part-2.
    ASSERT_TRUE(
        fix.Send("H", {{tag::kClOrdId, "part-2"}, {tag::kSymbol, "ZVC"}, {tag::kSide, "2"}}));
    const FixMessage status = Expect(fix, "part-2", "I");
    EXPECT_EQ(status.Get(tag::kOrdStatus), "1") << status.Text();
    EXPECT_EQ(Num(status, tag::kCumQty), 100) << status.Text();
    EXPECT_EQ(Num(status, tag::kLeavesQty), 200) << status.Text();
    EXPECT_NEAR(Num(status, tag::kAvgPx), 30.00, 0.005) << status.Text();
  }
}

TEST_F(FixTest, CancelEndsAnOpenOrderAndAnythingElseIsRejected) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  ASSERT_TRUE(fix.Send("D", Limit("cxl-1", "1", 100, "ZVC", "10.00")));
  Expect(fix, "cxl-1", "0");
  ASSERT_TRUE(fix.Send("F", Cancel("cxl-1-a", "cxl-1", "1", "ZVC")));
  // The cancel request has a ClOrdID of its own, and the report comes under that one; OrigClOrdID
  // leads back to the order.
  const FixMessage canceled = Expect(fix, "cxl-1-a", "4");
  EXPECT_EQ(canceled.Get(tag::kOrdStatus), "4") << canceled.Text();
  EXPECT_EQ(canceled.Get(tag::kOrigClOrdId), "cxl-1") << canceled.Text();
  // The 100 shares never traded, yet LeavesQty is 0, because a canceled order has nothing open any
  // more.
  EXPECT_EQ(Num(canceled, tag::kLeavesQty), 0) << canceled.Text();

  ASSERT_TRUE(fix.Send("D", Limit("cxl-2", "2", 100, "ZVN", "18.85")));
  Expect(fix, "cxl-2", "0");
  DesktopOrder(desktop, 2, "Buy", 100, "ZVN", "");
  // The fill must be seen before the cancels go out, or cxl-2 might still be open when its cancel
  // arrives and be canceled instead of rejected.
  Expect(fix, "cxl-2", "F");
  // reason: CxlRejReason, 0 (too late to cancel) for an order that has ended, 1 (unknown order)
  // for one never sent.
  struct Case {
    const char* name;
    const char* orig;
    const char* reason;
  };
  const Case cases[] = {{"already canceled", "cxl-1", "0"},
                        {"already filled", "cxl-2", "0"},
                        {"never sent", "cxl-ghost", "1"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "cxl-r" + std::to_string(++n);
    // Side and symbol are the same for every case, so they do not match cxl-2, which was a sell of
    // ZVN. The expected reason is still the one for the order that OrigClOrdID names.
    ASSERT_TRUE(fix.Send("F", Cancel(id, c.orig, "1", "ZVC")));
    // A refused cancel is answered by an OrderCancelReject (MsgType 9), not by an ExecutionReport,
    // so Expect cannot find it. CxlRejResponseTo then tells which request was refused: 1 for a
    // cancel, 2 for a replace.
    const FixMessage reject = fix.WaitFor(OfType("9", tag::kClOrdId, id));
    ASSERT_FALSE(reject.empty());
    EXPECT_EQ(reject.Get(tag::kOrigClOrdId), c.orig) << reject.Text();
    EXPECT_EQ(reject.Get(tag::kCxlRejResponseTo), "1") << reject.Text();
    EXPECT_EQ(reject.Get(tag::kCxlRejReason), c.reason) << reject.Text();
    EXPECT_FALSE(reject.Get(tag::kText).empty()) << reject.Text();
  }
}

TEST_F(FixTest, ReplaceIsRefusedAndTheOrderStays) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("D", Limit("rep-1", "1", 100, "ZVL", "12.00")));
  Expect(fix, "rep-1", "0");
  // The replacement asks for 50 shares instead of 100, so the status request below can tell the
  // two apart: LeavesQty 100 shows that the original order was left as it was.
  FixFields replace = Limit("rep-1-r", "1", 50, "ZVL", "12.00");
  replace.push_back({tag::kOrigClOrdId, "rep-1"});
  ASSERT_TRUE(fix.Send("G", replace));
  const FixMessage reject = fix.WaitFor(OfType("9", tag::kClOrdId, "rep-1-r"));
  EXPECT_EQ(reject.Get(tag::kCxlRejResponseTo), "2") << reject.Text();
  EXPECT_NE(reject.Get(tag::kText).find("Replace is not supported"), std::string::npos)
      << reject.Text();
  ASSERT_TRUE(fix.Send("H", {{tag::kClOrdId, "rep-1"}, {tag::kSymbol, "ZVL"}, {tag::kSide, "1"}}));
  const FixMessage status = Expect(fix, "rep-1", "I");
  EXPECT_EQ(status.Get(tag::kOrdStatus), "0") << status.Text();
  EXPECT_EQ(Num(status, tag::kLeavesQty), 100) << status.Text();
}

TEST_F(FixTest, StatusOfAnUnknownOrderSaysSo) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(
      fix.Send("H", {{tag::kClOrdId, "st-none"}, {tag::kSymbol, "ZVC"}, {tag::kSide, "1"}}));
  const FixMessage status = Expect(fix, "st-none", "I");
  EXPECT_EQ(status.Get(tag::kOrdStatus), "8") << status.Text();
  EXPECT_EQ(status.Get(tag::kText), "Unknown order.") << status.Text();
}

// Each order the venue does not take is rejected by an ExecutionReport with a reason, never
// dropped; word: a part of the reason that names the rule.
TEST_F(FixTest, OrdersTheVenueDoesNotTakeAreRejectedWithAReason) {
  struct Case {
    const char* name;
    FixFields fields;
    const char* word;
  };
  const std::string long_id(37, 'x');
  // A row with an empty word only needs some reason, because find("") matches any text. The order
  // of 9,000,000 shares stays under the quantity that the 10,000,000 row is refused for, so it
  // gets as far as the buying power check, where 9,000,000 x 20.00 is 180,000,000.
  const Case cases[] = {
      {"stop-limit", With(Limit("rej-1", "1", 100, "ZVC", "20.00"), tag::kOrdType, "4"),
       "Stop-limit"},
      {"stop immediate or cancel",
       With(NewOrder("rej-2", "1", 100, "ZVC", "3", "25.00"), tag::kTimeInForce, "3"),
       "Stop orders cannot be immediate-or-cancel or fill-or-kill"},
      {"stop fill or kill",
       With(NewOrder("rej-3", "1", 100, "ZVC", "3", "25.00"), tag::kTimeInForce, "4"),
       "Stop orders cannot be immediate-or-cancel or fill-or-kill"},
      {"another time in force",
       With(Limit("rej-4", "1", 100, "ZVC", "20.00"), tag::kTimeInForce, "6"), "TimeInForce"},
      {"duplicate ClOrdID", Limit("rej-dup", "1", 100, "ZVC", "20.00"), "Duplicate"},
      {"three decimals", Limit("rej-5", "1", 100, "ZVC", "20.005"), "decimals"},
      {"unknown symbol", Limit("rej-6", "1", 100, "ZZZ", "20.00"), "symbol"},
      {"no shares", Limit("rej-7", "1", 0, "ZVC", "20.00"), "OrderQty"},
      {"too many shares", Limit("rej-8", "1", 10'000'000, "ZVC", "20.00"), "OrderQty"},
      {"part of a share", With(Limit("rej-9", "1", 1, "ZVC", "20.00"), tag::kOrderQty, "1.5"),
       "OrderQty"},
      {"more than the buying power", Limit("rej-10", "1", 9'000'000, "ZVC", "20.00"),
       "buying power"},
      {"limit without a price", With(Limit("rej-11", "1", 100, "ZVC", "20.00"), tag::kPrice, ""),
       ""},
      {"stop without a trigger", NewOrder("rej-12", "1", 100, "ZVC", "3", ""), ""},
      {"ClOrdID with a space", Limit("rej 13", "1", 100, "ZVC", "20.00"), ""},
      {"ClOrdID of 37 characters", Limit(long_id, "1", 100, "ZVC", "20.00"), ""},
  };
  Start();
  FixClient& fix = Fix(1);
  // This order makes the table's rej-dup row a duplicate. It is acknowledged first, and its
  // ExecType 0 keeps it from being taken for the rejection that the loop waits for under the same
  // ID.
  ASSERT_TRUE(fix.Send("D", Limit("rej-dup", "1", 100, "ZVC", "19.00")));
  Expect(fix, "rej-dup", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This relies on the order builders putting ClOrdID first in the fields; with another order of
    // fields the loop would wait for the wrong ID.
    const std::string id = c.fields.front().value;
    ASSERT_TRUE(fix.Send("D", c.fields));
    const FixMessage reject = Expect(fix, id, "8");
    EXPECT_EQ(reject.Get(tag::kOrdStatus), "8") << reject.Text();
    EXPECT_FALSE(reject.Get(tag::kText).empty()) << reject.Text();
    EXPECT_NE(reject.Get(tag::kText).find(c.word), std::string::npos) << reject.Text();
  }
  // A wait of 0 looks through what has already arrived. That is enough here, as the loop has
  // waited for the answer to every order sent.
  EXPECT_TRUE(fix.NoneFor(OfType("3"), 0)) << "a session-level Reject instead of a report";
}

// Open orders are capped per trader over both gateways, in the same words: a program that
// floods one-share orders at a cent is rejected past the cap, and so is its trader's desktop.
TEST_F(FixTest, OrdersPastTheOpenOrderCapAreRejected) {
  Start("always", [](net::ServeOptions& o) { o.venue.max_open_orders_per_trader = 20; });
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(1);
  // The desktop order takes one of trader 1's 20 places. That leaves 19 for FIX, so cap-1 to
  // cap-19 are accepted and cap-20 to cap-39 are rejected.
  DesktopOrder(desktop, 1, "Buy", 1, "ZVN", "0.01");
  // The orders go out without waiting for answers, as a flood would. They are buys at a cent with
  // no sell in the book, so none of them trades and frees a place.
  for (int i = 1; i < 40; ++i) {
    ASSERT_TRUE(fix.Send("D", Limit("cap-" + std::to_string(i), "1", 1, "ZVN", "0.01")));
  }
  for (int i = 1; i < 20; ++i) Expect(fix, "cap-" + std::to_string(i), "0");
  for (int i = 20; i < 40; ++i) {
    const FixMessage reject = Expect(fix, "cap-" + std::to_string(i), "8");
    EXPECT_EQ(reject.Get(tag::kText),
              "Order refused: you have 20 open orders, the most one trader may have.")
        << reject.Text();
  }
  // The numbers array counts from 0, so numbers[0] is the account number of trader 1, the same
  // trader as the FIX session.
  desktop.Send(OrderRecord(OrderLine("Buy", 1, "ZVN", "Limit", "0.01", numbers[0])));
  EXPECT_EQ(RecordText(NextOf(desktop, "03")),
            "Order refused: you have 20 open orders, the most one trader may have.");
  // Canceling one order brings the count from 20 down to 19, so exactly one more order fits. This
  // shows that the cap counts open orders and not orders sent.
  ASSERT_TRUE(fix.Send("F", Cancel("cap-c", "cap-1", "1", "ZVN")));
  Expect(fix, "cap-c", "4");
  ASSERT_TRUE(fix.Send("D", Limit("cap-again", "1", 1, "ZVN", "0.01")));
  Expect(fix, "cap-again", "0");
}

// OrderQty and Price are FIX floats: leading zeros, trailing zeros and a bare decimal point are
// the same number, so a value that is exact (whole shares, whole cents) is taken and echoed in
// its plain form, and anything else is rejected. An unknown symbol is rejected naming the
// symbol sent, whatever its case.
TEST_F(FixTest, NumbersInFixsFormsAreTakenWhenExactAndUnknownSymbolsEchoed) {
  struct Case {
    const char* name;
    const char* qty;
    const char* price;
    const char* symbol;
    const char* exec_type;  // "0" taken, "8" rejected
    const char* echo_qty;   // 38 in the report; "" for none
    const char* echo_price;
    const char* word;  // of the rejection's text
  };
  // Exactness is a matter of value and not of digits written: 0018.850 has three decimals but is
  // 18.85 and is taken, while .505 is half a cent off and is rejected.
  const Case cases[] = {
      {"quantity with a zero decimal", "1.0", "2.00", "ZVC", "0", "1", "2.00", ""},
      {"quantity with leading zeros", "0001", "2.00", "ZVC", "0", "1", "2.00", ""},
      {"quantity with a bare point", "1.", "2.00", "ZVC", "0", "1", "2.00", ""},
      {"quantity with zero decimals", "100.000", "2.00", "ZVC", "0", "100", "2.00", ""},
      {"price without a whole part", "10", ".5", "ZVC", "0", "10", "0.50", ""},
      {"price with a bare point", "10", "1.", "ZVC", "0", "10", "1.00", ""},
      {"price with zeros either side", "10", "0018.850", "ZVC", "0", "10", "18.85", ""},
      {"part of a share", "1.5", "2.00", "ZVC", "8", "", "", "OrderQty"},
      {"a hundredth of a share", "1.01", "2.00", "ZVC", "8", "", "", "OrderQty"},
      {"negative quantity", "-1", "2.00", "ZVC", "8", "", "", "OrderQty"},
      {"quantity with a plus", "+1", "2.00", "ZVC", "8", "", "", "OrderQty"},
      {"quantity with an exponent", "1e2", "2.00", "ZVC", "8", "", "", "OrderQty"},
      {"quantity that is only a point", ".", "2.00", "ZVC", "8", "", "", "OrderQty"},
      {"part of a cent", "10", ".505", "ZVC", "8", "", "", "decimals"},
      {"negative price", "10", "-1.00", "ZVC", "8", "", "", "Price must be"},
      {"price with a comma", "10", "1,00", "ZVC", "8", "", "", "Price must be"},
      {"price that is only a point", "10", ".", "ZVC", "8", "", "", "Price must be"},
      {"unknown symbol", "10", "2.00", "ZVX", "8", "", "", "Unknown symbol"},
      {"symbol in lower case", "10", "2.00", "zvn", "8", "", "", "Unknown symbol"},
  };
  Start();
  FixClient& fix = Fix(1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "num-" + std::to_string(++n);
    // Limit takes the quantity as a number and could not carry forms such as 0001 or 1., so it is
    // given 1 and With then puts the case's own text in its place.
    FixFields order = With(Limit(id, "1", 1, c.symbol, c.price), tag::kOrderQty, c.qty);
    ASSERT_TRUE(fix.Send("D", order));
    const FixMessage report = Expect(fix, id, c.exec_type);
    // Checked for rejected orders too: zvn must come back in lower case, as it was sent.
    EXPECT_EQ(report.Get(tag::kSymbol), c.symbol) << report.Text();
    // Both sides would be plain char pointers without the std::string, and == would compare
    // addresses instead of text.
    if (c.exec_type == std::string("0")) {
      // Compared as text on purpose, unlike the fill figures: 100.000 must come back as 100 and .5
      // as 0.50, which a comparison of numbers would not tell apart.
      EXPECT_EQ(report.Get(tag::kOrderQty), c.echo_qty) << report.Text();
      EXPECT_EQ(report.Get(tag::kPrice), c.echo_price) << report.Text();
    } else {
      EXPECT_NE(report.Get(tag::kText).find(c.word), std::string::npos) << report.Text();
    }
  }
  EXPECT_TRUE(fix.NoneFor(OfType("3"), 0)) << "a session-level Reject instead of a report";
}

TEST_F(FixTest, OrderInAHaltedInstrumentIsRejected) {
  Start();
  // Instrument 0 is ZVC, the symbol ordered below. The halt is set before the FIX client connects,
  // so it is in force when the order arrives.
  server->OnVenue([](venue::Venue& venue) { venue.SetHalted(0, true); });
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("D", Limit("halt-1", "1", 100, "ZVC", "20.00")));
  const FixMessage reject = Expect(fix, "halt-1", "8");
  EXPECT_NE(reject.Get(tag::kText).find("halted"), std::string::npos) << reject.Text();
}

TEST_F(FixTest, OrderOutsideTheTradingHoursIsRejected) {
  // Trading opens at 13, an hour after the noon from which these tests count their times, so the
  // order comes too early.
  Start("13-23");
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("D", Limit("closed-1", "1", 100, "ZVC", "20.00")));
  const FixMessage reject = Expect(fix, "closed-1", "8");
  EXPECT_NE(reject.Get(tag::kText).find("open"), std::string::npos) << reject.Text();
}

TEST_F(FixTest, MarketOrderRestIsCanceledAtOnce) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  DesktopOrder(desktop, 2, "Sell", 100, "ZVL", "30.00");
  // NewOrder without a type or price gives a market order. It asks for 300 while 100 are on offer,
  // so 200 are left over with nothing to trade against.
  ASSERT_TRUE(fix.Send("D", NewOrder("mkt-1", "1", 300, "ZVL")));
  // Two reports follow from one order: the fill still shows the other 200 as open (OrdStatus 1),
  // and the cancel after it brings LeavesQty to 0 while CumQty stays at 100.
  ExpectFill(Expect(fix, "mkt-1", "F"), 100, 30.00, 100, 200, 30.00, "1");
  const FixMessage rest = Expect(fix, "mkt-1", "4");
  EXPECT_EQ(rest.Get(tag::kOrdStatus), "4") << rest.Text();
  EXPECT_EQ(Num(rest, tag::kCumQty), 100) << rest.Text();
  EXPECT_EQ(Num(rest, tag::kLeavesQty), 0) << rest.Text();
  EXPECT_FALSE(rest.Get(tag::kText).empty()) << rest.Text();
}

// A buy stop waits for a trade at its trigger, then buys at market.
TEST_F(FixTest, StopOrderWaitsForItsTriggerThenFills) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& seller = Desktop(2);
  WireClient& buyer = Desktop(3);
  ASSERT_TRUE(fix.Send("D", NewOrder("stop-1", "1", 100, "ZVC", "3", "25.00")));
  // The stop must be in place before the sells arrive and trade, or the trade at 25.00 could pass
  // without triggering it.
  Expect(fix, "stop-1", "0");
  DesktopOrder(seller, 2, "Sell", 100, "ZVC", "25.00");
  DesktopOrder(seller, 2, "Sell", 100, "ZVC", "25.10");
  // An offer at the trigger price is not a trade, so the stop must stay quiet although 25.00 is
  // now on sale.
  EXPECT_TRUE(fix.NoneFor(Report("stop-1", "F"), 300)) << "filled before its trigger traded";
  // The third trader's market buy takes the sell at 25.00, and that trade sets off the stop. The
  // stop then buys what is left, so its fill at 25.10 shows that it came after the trigger trade
  // and did not take the first offer itself.
  DesktopOrder(buyer, 3, "Buy", 100, "ZVC", "");
  ExpectFill(Expect(fix, "stop-1", "F"), 100, 25.10, 100, 0, 25.10, "2");
}

TEST_F(FixTest, DayOrderExpiresAtTheCloseAndGoodTillCancelStays) {
  Start("01-23");
  FixClient& fix = Fix(1);
  ASSERT_TRUE(
      fix.Send("D", With(Limit("day-1", "1", 100, "ZVC", "10.00"), tag::kTimeInForce, "0")));
  ASSERT_TRUE(fix.Send("D", Limit("gtc-1", "1", 100, "ZVC", "10.00")));
  // Both orders must be in the book before the clock moves, or they would meet a closed market
  // instead of the close.
  Expect(fix, "day-1", "0");
  Expect(fix, "gtc-1", "0");
  // Noon plus 11 hours (11 x 3,600,000 ms) plus one second is 23:00:01, just past the close of the
  // 01-23 hours.
  server->TickAt(kNoon + 11 * 3'600'000 + 1'000);
  const FixMessage expired = Expect(fix, "day-1", "C");
  EXPECT_EQ(expired.Get(tag::kOrdStatus), "C") << expired.Text();
  EXPECT_EQ(Num(expired, tag::kLeavesQty), 0) << expired.Text();
  // The day order's expiry has been seen by now, so the close has been carried out; the 300 ms
  // leave time for a wrong expiry of the other order to show up.
  EXPECT_TRUE(fix.NoneFor(Report("gtc-1", "C"), 300));
}

TEST_F(FixTest, AllOrNoneOrderTakesNoPartOfItsShares) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  // ExecInst G means all or none. The desktop's sell below matches in price but offers 100 of the
  // 200 shares, so a fill would have to be partial.
  ASSERT_TRUE(fix.Send("D", With(Limit("aon-1", "1", 200, "ZVH", "20.00"), tag::kExecInst, "G")));
  Expect(fix, "aon-1", "0");
  DesktopOrder(desktop, 2, "Sell", 100, "ZVH", "20.00");
  EXPECT_TRUE(fix.NoneFor(Report("aon-1", "F"), 500)) << "an all-or-none order filled in part";
}

// A trader logged on by the desktop protocol and by FIX at once sees its fills on both, whichever
// way it sent the order.
TEST_F(FixTest, TraderLoggedOnBothWaysSeesItsFillsOnBoth) {
  Start();
  FixClient& fix = Fix(1);
  // This is trader 1 again, the same trader as the FIX session, while the other desktop client is
  // the counterparty.
  WireClient& same = Desktop(1);
  WireClient& other = Desktop(2);
  {
    SCOPED_TRACE("sent by FIX");
    ASSERT_TRUE(fix.Send("D", Limit("two-1", "2", 100, "ZVN", "18.85")));
    Expect(fix, "two-1", "0");
    DesktopOrder(other, 2, "Buy", 100, "ZVN", "");
    ExpectFill(Expect(fix, "two-1", "F"), 100, 18.85, 100, 0, 18.85, "2");
    EXPECT_EQ(RecordText(NextOf(same, "15")).substr(0, 24), "Sell     100 ZVN   18.85");
  }
  {
    SCOPED_TRACE("sent by the desktop protocol");
    // Taken before the order is sent, so that the search below starts after the reports of the
    // first block and cannot miss a fill that arrives early.
    const std::size_t from = fix.ReceivedCount();
    DesktopOrder(same, 1, "Sell", 200, "ZVH", "20.00");
    DesktopOrder(other, 2, "Buy", 200, "ZVH", "");
    EXPECT_EQ(RecordText(NextOf(same, "15")).substr(0, 24), "Sell     200 ZVH   20.00");
    // The order was not sent by FIX, so the test has no ClOrdID to look for and finds the fill by
    // its ExecType and symbol.
    const FixMessage fill = fix.WaitFor(
        [](const FixMessage& m) {
          return m.type == "8" && m.Get(tag::kExecType) == "F" && m.Get(tag::kSymbol) == "ZVH";
        },
        5000, from);
    ASSERT_FALSE(fill.empty()) << "the desktop order's fill never reached the FIX session";
    ExpectFill(fill, 200, 20.00, 200, 0, 20.00, "2");
    // The counterparty bought, so Side 2 (sell) shows that the report describes this trader's own
    // side of the trade.
    EXPECT_EQ(fill.Get(tag::kSide), "2") << fill.Text();
  }
}

}  // namespace
}  // namespace zve::testing
