// The one admission both fronts share: a desktop order and the same order from a program are
// refused for the same rule with the same text, whichever rules they break at once; a program's
// order is checked against the order text's columns without a text parsed back, and the text
// made from its form (its echo, its stored row) carries that form.
#include "link/records.h"
#include "server/engine/order_text.h"
#include "server/tests/support.h"
#include "server/venue/order_form.h"

namespace zve::testing {
namespace {

namespace rec = zv::records;

constexpr int kZvn = 2;
constexpr venue::ConnId kDesk = 1, kProgram = 2;

std::string LogOnRecord(const std::string& id, const std::string& password) {
  std::string record(rec::kAccountSize, '\0');
  record.replace(0, 2, rec::kAccountCode);
  record.replace(rec::account::kTraderId, id.size(), id);
  record.replace(rec::account::kPassword, password.size(), password);
  return record;
}

// A ZVN limit order as a program sends it, and its text as the desktop writes it.
venue::ClientOrder BuyZvn(int shares, std::int64_t cents, const std::string& name = "order-1") {
  venue::ClientOrder o;
  o.client_id = name;
  o.instrument = kZvn;
  o.kind = 'L';
  o.price_cents = cents;
  o.shares = shares;
  return o;
}

std::string DeskLine(int shares, std::int64_t cents, int trader) {
  engine::ParsedOrder p;
  p.shares = shares;
  p.instrument = kZvn;
  p.kind = engine::Kind::kLimit;
  p.price = static_cast<engine::Price>(cents);
  p.trader = trader;
  return engine::OrderText(p);
}

// trader01 with $1,000 logged on at the desktop and as a program.
struct TwoFronts {
  explicit TwoFronts(const std::function<void(venue::VenueConfig&)>& adjust = {}) {
    number = AddTraders(store, 1, 1'000'00).front();
    config.market_makers = false;
    if (adjust) adjust(config);
    venue = std::make_unique<venue::Venue>(store, clock, transport, transport, config);
    venue->Connected(kDesk);
    EXPECT_TRUE(venue->Receive(kDesk, LogOnRecord("trader01", "pass01")));
    venue->ConnectedProgram(kProgram, "127.0.0.1");
    std::string password = "pass01";
    venue->LogOnProgram(kProgram, "trader01", password);
    EXPECT_GT(transport.logons[kProgram], 0);
    transport.Take(kDesk);
  }
  // The desktop's answer to an order record: the notice's text, or the echoed line.
  std::string PlaceAtDesk(const std::string& line) {
    EXPECT_TRUE(venue->Receive(kDesk, OrderRecord(line)));
    const std::vector<std::string> records = transport.Take(kDesk);
    return records.empty() ? "" : RecordText(records.front());
  }
  // The program's answer: the rejection's text, or "" when taken.
  std::string PlaceAsProgram(const venue::ClientOrder& order, const std::string& refusal = {}) {
    transport.reports.clear();
    venue->PlaceClientOrder(kProgram, order, refusal);
    transport.Take(kDesk);  // the echo of a taken order
    if (transport.reports.empty()) return "no report";
    const venue::OrderReport& r = transport.reports.front();
    return r.type == venue::ReportType::kRejected ? r.text : "";
  }
  std::uint64_t Refusals(venue::RefusalKind kind) const {
    return venue->counters().refusals[static_cast<std::size_t>(kind)];
  }

  TempDir dir;
  accounts::Store store{dir.Path("zve.db")};
  ManualClock clock{kNoon};
  FakeTransport transport;
  venue::VenueConfig config;
  std::unique_ptr<venue::Venue> venue;
  int number = 0;
};

TEST(OrderAdmission, BothFrontsAreRefusedForTheFirstRuleBrokenWithOneText) {
  struct Case {
    const char* name;
    bool closed, halted;
    std::size_t max_open;
    int shares;
    venue::RefusalKind kind;
    const char* text;
  };
  using K = venue::RefusalKind;
  const Case cases[] = {
      {"closed", true, false, 10, 10, K::kMarketClosed,
       "Order refused: the market is open 13:00 to 14:00 UTC."},
      {"closed before halted and poor", true, true, 0, 9000, K::kMarketClosed,
       "Order refused: the market is open 13:00 to 14:00 UTC."},
      {"halted", false, true, 10, 10, K::kHalted, "Order refused: trading in ZVN is halted."},
      {"halted before the cap and poor", false, true, 0, 9000, K::kHalted,
       "Order refused: trading in ZVN is halted."},
      {"open-order cap", false, false, 0, 10, K::kOpenOrders,
       "Order refused: you have 0 open orders, the most one trader may have."},
      {"cap before poor", false, false, 0, 9000, K::kOpenOrders,
       "Order refused: you have 0 open orders, the most one trader may have."},
      {"buying power", false, false, 10, 9000, K::kBuyingPower,
       "Order refused: needs 9000.00 of buying power, has 1000.00."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFronts fronts([&](venue::VenueConfig& config) {
      if (c.closed) config.hours = *venue::Schedule::Parse("13-14");
      config.max_open_orders_per_trader = c.max_open;
    });
    if (c.halted) fronts.venue->SetHalted(kZvn, true);
    fronts.transport.Take(kDesk);  // the halt's headline
    EXPECT_EQ(fronts.PlaceAtDesk(DeskLine(c.shares, 100, fronts.number)), c.text);
    EXPECT_EQ(fronts.PlaceAsProgram(BuyZvn(c.shares, 100)), c.text);
    EXPECT_EQ(fronts.Refusals(c.kind), 2u);
    EXPECT_EQ(fronts.venue->OpenOrderCount(), 0u);
  }
}

// What only one front can get wrong keeps its place among the rules: a desktop text that does
// not parse hears of the market hours first, a form the gateway refused is refused before them,
// and a program's name used before comes after them.
TEST(OrderAdmission, EachFrontsOwnRefusalsKeepTheirPlace) {
  TwoFronts closed(
      [](venue::VenueConfig& config) { config.hours = *venue::Schedule::Parse("13-14"); });
  const std::string hours = "Order refused: the market is open 13:00 to 14:00 UTC.";
  EXPECT_EQ(closed.PlaceAtDesk(std::string(engine::kOrderTextSize, 'x')), hours);
  EXPECT_EQ(closed.PlaceAtDesk(DeskLine(10, 100, closed.number + 1)), hours);
  EXPECT_EQ(closed.PlaceAsProgram(BuyZvn(10, 100), "Unknown symbol."), "Unknown symbol.");
  EXPECT_EQ(closed.PlaceAsProgram(BuyZvn(10, 100)), hours);

  TwoFronts open;
  EXPECT_EQ(open.PlaceAtDesk(std::string(engine::kOrderTextSize, 'x')),
            "Order refused: side or shares (1 to 9999999).");
  EXPECT_EQ(open.PlaceAtDesk(DeskLine(10, 100, open.number + 1)),
            "Order refused: the trader number is not yours.");
  EXPECT_EQ(open.PlaceAsProgram(BuyZvn(10, 100)), "");
  EXPECT_EQ(open.PlaceAsProgram(BuyZvn(10, 100)), "Duplicate ClOrdID.");
  EXPECT_EQ(open.PlaceAsProgram(BuyZvn(10, 0, "zero")),
            "Order refused: it does not fit the order form.");
  EXPECT_EQ(open.Refusals(venue::RefusalKind::kMalformed), 4u);
}

// A program's order reaches the trader's desktop sessions and the store as the text of its
// form, which reads back as the same form.
TEST(OrderAdmission, AProgramsOrderTextIsMadeFromItsForm) {
  TwoFronts fronts;
  venue::ClientOrder order = BuyZvn(25, 1234);
  order.gtc = true;
  order.aon = true;
  fronts.venue->PlaceClientOrder(kProgram, order);
  const std::vector<std::string> records = fronts.transport.Take(kDesk);
  ASSERT_EQ(records.size(), 1u);
  const std::string line = RecordText(records.front());
  EXPECT_EQ(records.front().substr(0, 2), rec::kOrderCode);
  std::string trader = std::to_string(fronts.number);
  trader.insert(0, 6 - trader.size(), ' ');
  EXPECT_EQ(line,
            std::string("Buy  25     ") + "ZVN " + "Limit " + "  12.34 " + "GTC " + "AON" + trader);
  const accounts::WriteBatch batch = fronts.venue->TakeWrites();
  ASSERT_EQ(batch.inserted_orders.size(), 1u);
  EXPECT_EQ(batch.inserted_orders.front().line, line);
  EXPECT_EQ(batch.inserted_orders.front().client_id, "order-1");
  const engine::ParseResult parsed = engine::ParseOrderText(line);
  ASSERT_TRUE(parsed.order);
  const venue::OrderForm back = venue::FormOf(*parsed.order);
  const venue::OrderForm sent = venue::FormOf(order);
  EXPECT_EQ(back.side, sent.side);
  EXPECT_EQ(back.kind, sent.kind);
  EXPECT_EQ(back.shares, sent.shares);
  EXPECT_EQ(back.price, sent.price);
  EXPECT_EQ(back.tif, sent.tif);
  EXPECT_EQ(back.aon, sent.aon);
}

// The columns' check of a program's form says yes exactly where the text it makes parses back.
TEST(OrderForm, FitsTheOrderTextExactlyWhereItsTextParses) {
  struct Case {
    const char* name;
    engine::Kind kind;
    int shares;
    engine::Price price;
    int trader;
  };
  using engine::Kind;
  const Case cases[] = {
      {"limit", Kind::kLimit, 100, 1885, 1},
      {"no shares", Kind::kLimit, 0, 1885, 1},
      {"most shares", Kind::kLimit, engine::kMaxShares, 1885, 1},
      {"past the shares' columns", Kind::kLimit, engine::kMaxShares + 1, 1885, 1},
      {"a cent", Kind::kStop, 100, 1, 1},
      {"no price", Kind::kLimit, 100, 0, 1},
      {"negative price", Kind::kStop, 100, -5, 1},
      {"highest price", Kind::kLimit, 100, engine::kMaxPrice, 1},
      {"past the price's columns", Kind::kLimit, 100, engine::kMaxPrice + 1, 1},
      {"market", Kind::kMarket, 100, 0, 1},
      {"highest trader number", Kind::kLimit, 100, 1885, 999'999},
      {"past the trader's columns", Kind::kLimit, 100, 1885, 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    venue::OrderForm form;
    form.instrument = kZvn;
    form.kind = c.kind;
    form.shares = c.shares;
    form.price = c.price;
    const std::string text = venue::OrderTextOf(form, c.trader);
    const bool parses = !text.empty() && engine::ParseOrderText(text).order.has_value();
    EXPECT_EQ(venue::FitsOrderText(form, c.trader), parses) << text;
  }
  venue::OrderForm nowhere;
  nowhere.shares = 100;
  nowhere.instrument = -1;
  EXPECT_FALSE(venue::FitsOrderText(nowhere, 1));
  nowhere.instrument = static_cast<int>(engine::kInstrumentCount);
  EXPECT_FALSE(venue::FitsOrderText(nowhere, 1));
}

}  // namespace
}  // namespace zve::testing
