// Order entry: the start-up form, the order text column by column, the checks and their messages,
// the busy flag against a click arriving inside a click, and the price pre-fill. The wire
// records themselves are tested with the link.
#include "trading/order_entry.h"
#include "app/client_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/connection.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/sent_records.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"
#include "ui/ui_events.h"

namespace zv {
namespace {

using ui::Control;
namespace headless = ui::headless;

// Every test starts from the start-up form with trader 4242 logged on. The session fields are set
// directly, since no account record is needed here, and tests that send build their own
// SentRecords.
class OrderEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    platform::testing::ClearFaults();
    platform::testing::UseTestClock(100000, {2026, 12, 22, 10, 0, 0, 0});
    StartClientState();
    Session.LoggedOn = true;
    Session.TraderNumber = 4242;
    BuildOrderForm();
  }
  void TearDown() override {
    headless::Reset();
    platform::testing::UseSystemClock();
  }

  // Tests compare this whole list, so one comparison checks both the wording and the number of
  // messages.
  static std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (const auto& m : headless::Messages()) texts.push_back(m.text);
    return texts;
  }
};

TEST_F(OrderEntryTest, StartUpForm) {
  // Captions are padded to five characters because BuildOrderText takes the caption as the first
  // column of the order text.
  EXPECT_EQ(ui::GetText(Control::kBuyButton), "Buy  ");
  EXPECT_EQ(ui::GetText(Control::kSellButton), "Sell ");
  EXPECT_EQ(ui::GetText(Control::kSharesBox), "100");
  EXPECT_EQ(ui::GetText(Control::kSharesLabel), "shares of");
  using Items = std::vector<std::string>;
  // The list items carry their own padding: four characters for a symbol, six for an order type,
  // four for a time in force and three for AON. They fill fixed columns of the order text, so a
  // trimmed item would shift everything after it.
  EXPECT_EQ(headless::State(Control::kSymbolBox).lines, (Items{"ZVC ", "ZVH ", "ZVN ", "ZVL "}));
  EXPECT_EQ(headless::State(Control::kOrderTypeBox).lines, (Items{"Market", "Limit ", "Stop  "}));
  EXPECT_EQ(headless::State(Control::kTimeInForceBox).lines, (Items{"Day ", "GTC "}));
  EXPECT_EQ(headless::State(Control::kAonBox).lines, (Items{"AON", "   "}));
  for (Control box :
       {Control::kSymbolBox, Control::kOrderTypeBox, Control::kTimeInForceBox, Control::kAonBox}) {
    EXPECT_EQ(ui::ComboSelection(box), 0);
  }
  EXPECT_EQ(ui::GetText(Control::kPriceBox), "");
  // The first order type is Market, which takes no price, so the price box starts hidden.
  EXPECT_FALSE(ui::IsVisible(Control::kPriceBox));
}

struct OrderCase {
  const char* name;
  Control button;
  const char* shares;
  // These are positions in the combo boxes, counted from 0: symbol 3 is ZVL and order type 1 is
  // Limit.
  int symbol, order_type, time_in_force, aon;
  const char* price;
  std::int32_t trader;
  // The columns are side 5, shares 7, symbol 4, order type 6, price 8, time in force 4, AON 3 and
  // trader 6, which add up to 43. The price is right-aligned in seven characters with a blank
  // after it, and the trader number is right-aligned in six.
  const char* text;  // the expected 43 characters
};

TEST_F(OrderEntryTest, OrderTextColumns) {
  // Prices are cut to cents, not rounded: 12.349 gives 12.34. The 0.29 case guards that cut,
  // because 0.29 * 100 comes out just under 29 in binary floating point and plain truncation would
  // give 0.28. Shares go out as typed, so "12abc" and "1e2" are not rewritten.
  const OrderCase cases[] = {
      {"start-up form", Control::kBuyButton, "100", 0, 0, 0, 0, "", 4242,
       "Buy  100    ZVC Market        Day AON  4242"},
      {"sell limit gtc", Control::kSellButton, "100", 3, 1, 1, 1, "12.349", 4242,
       "Sell 100    ZVL Limit   12.34 GTC      4242"},
      {"stop whole price", Control::kBuyButton, "100", 1, 2, 0, 0, "5", 4242,
       "Buy  100    ZVH Stop     5.00 Day AON  4242"},
      {"price trimmed, cut", Control::kBuyButton, "100", 2, 1, 0, 0, "  9999.999\t ", 4242,
       "Buy  100    ZVN Limit 9999.99 Day AON  4242"},
      {"price 0.29", Control::kBuyButton, "100", 0, 1, 0, 0, "0.29", 4242,
       "Buy  100    ZVC Limit    0.29 Day AON  4242"},
      {"market ignores price", Control::kBuyButton, "100", 0, 0, 0, 0, "not a price", 4242,
       "Buy  100    ZVC Market        Day AON  4242"},
      {"letters after digits", Control::kBuyButton, "12abc", 0, 0, 0, 0, "", 4242,
       "Buy  12abc  ZVC Market        Day AON  4242"},
      {"leading space kept", Control::kBuyButton, " 50", 0, 0, 0, 0, "", 4242,
       "Buy   50    ZVC Market        Day AON  4242"},
      {"seven characters", Control::kSellButton, "1234567", 0, 0, 0, 0, "", 4242,
       "Sell 1234567ZVC Market        Day AON  4242"},
      {"exponent as typed", Control::kBuyButton, "1e2", 0, 0, 0, 0, "", 4242,
       "Buy  1e2    ZVC Market        Day AON  4242"},
      {"trader one digit", Control::kBuyButton, "100", 0, 0, 0, 0, "", 7,
       "Buy  100    ZVC Market        Day AON     7"},
      {"trader six digits", Control::kBuyButton, "100", 0, 0, 0, 0, "", 999999,
       "Buy  100    ZVC Market        Day AON999999"},
      {"trader negative", Control::kBuyButton, "100", 0, 0, 0, 0, "", -12345,
       "Buy  100    ZVC Market        Day AON-12345"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The form keeps its contents between rounds, so each case sets every field, even those that a
    // market order ignores.
    ui::SetText(Control::kSharesBox, c.shares);
    ui::ComboSelect(Control::kSymbolBox, c.symbol);
    ui::ComboSelect(Control::kOrderTypeBox, c.order_type);
    ui::ComboSelect(Control::kTimeInForceBox, c.time_in_force);
    ui::ComboSelect(Control::kAonBox, c.aon);
    ui::SetText(Control::kPriceBox, c.price);
    Session.TraderNumber = c.trader;
    const std::string text = BuildOrderText(ui::GetText(c.button));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_TRUE(headless::Messages().empty());
  }
}

TEST_F(OrderEntryTest, FirstFieldIsTwelveForShareTextsOfOneToSeven) {
  const std::string digits = "1234567";
  // Three digits give "Buy  123" and four blanks, while seven leave no padding. Either way the
  // symbol starts at position 12.
  for (std::size_t length = 1; length <= digits.size(); ++length) {
    ui::SetText(Control::kSharesBox, digits.substr(0, length));
    const std::string text = BuildOrderText("Buy  ");
    ASSERT_EQ(text.size(), 43u) << length;
    EXPECT_EQ(text.substr(0, 12),
              "Buy  " + digits.substr(0, length) + std::string(7 - length, ' '));
    EXPECT_EQ(text.substr(12, 4), "ZVC ") << length;
  }
}

struct RefusalCase {
  const char* name;
  bool logged_on;
  const char* shares;
  int order_type;
  const char* price;
  std::int32_t trader;
  const char* message;
};

TEST_F(OrderEntryTest, RefusedOrdersShowOneMessageAndSendNothing) {
  // The table below keeps a bare pointer into this string, so the string has to outlive the table.
  const std::string long_shares(500, '9');
  // Cases with two faults fix the order of the checks: log-on first, then shares, then price. Some
  // limits come from column widths: 10000 would need eight characters as 10000.00 where seven fit,
  // and 1234567 and -123456 are both too wide for the six of the trader column. A leading blank is
  // accepted elsewhere in this file, but a leading tab is refused.
  const RefusalCase cases[] = {
      {"logged off, valid form", false, "100", 0, "", 4242, "Please log on to place orders"},
      {"logged off, invalid form", false, "0", 1, "", 4242, "Please log on to place orders"},
      {"zero shares", true, "0", 0, "", 4242, "Edit number of shares"},
      {"negative shares", true, "-5", 0, "", 4242, "Edit number of shares"},
      {"letters only", true, "abc", 0, "", 4242, "Edit number of shares"},
      {"empty shares", true, "", 0, "", 4242, "Edit number of shares"},
      {"blank shares", true, "   ", 0, "", 4242, "Edit number of shares"},
      {"tab before shares", true, "\t100", 0, "", 4242, "Edit number of shares"},
      {"space, tab before shares", true, " \t100", 0, "", 4242, "Edit number of shares"},
      {"eight characters", true, "12345678", 0, "", 4242, "Edit number of shares"},
      {"long free text", true, long_shares.c_str(), 0, "", 4242, "Edit number of shares"},
      {"shares before price", true, "0", 1, "", 4242, "Edit number of shares"},
      {"empty price", true, "100", 1, "", 4242, "Invalid price"},
      {"zero price", true, "100", 2, "0", 4242, "Invalid price"},
      {"negative price", true, "100", 1, "-3", 4242, "Invalid price"},
      {"price not a number", true, "100", 1, "abc", 4242, "Invalid price"},
      {"tab before price", true, "100", 1, "\t12.50", 4242, "Invalid price"},
      {"space, tab before price", true, "100", 2, " \t12.50", 4242, "Invalid price"},
      {"price 10000", true, "100", 1, "10000", 4242, "Invalid price"},
      {"price too large", true, "100", 1, "1e999", 4242, "Invalid price"},
      {"negative zero price", true, "100", 1, "-0", 4242, "Invalid price"},
      {"trader too wide", true, "100", 0, "", 1234567, "Please log on to place orders"},
      {"negative trader too wide", true, "100", 0, "", -123456, "Please log on to place orders"},
  };
  testing::SentRecords exchange;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    headless::ClearMessages();
    Session.LoggedOn = c.logged_on;
    Session.TraderNumber = c.trader;
    ui::SetText(Control::kSharesBox, c.shares);
    ui::ComboSelect(Control::kOrderTypeBox, c.order_type);
    ui::SetText(Control::kPriceBox, c.price);
    SubmitOrder(Control::kBuyButton);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
    // Take is called in every round, so a record sent by mistake is reported under the case that
    // sent it.
    EXPECT_EQ(exchange.Take(), "");
    EXPECT_EQ(ui::GetText(Control::kSharesBox), c.shares) << "the form keeps its contents";
    EXPECT_EQ(ui::GetText(Control::kPriceBox), c.price);
  }
}

TEST_F(OrderEntryTest, SubmitSendsOneOrderRecordWithThePressedSide) {
  testing::SentRecords exchange;
  SubmitOrder(Control::kSellButton);
  // The record is the code 12 followed by the 43 characters of order text, hence the 45 bytes
  // counted below.
  EXPECT_EQ(exchange.Take(), "12Sell 100    ZVC Market        Day AON  4242");
  EXPECT_EQ(Link.TxBytes, 45);
  EXPECT_TRUE(headless::Messages().empty());
}

// Message boxes and SendRecord let window events run; a click handled there must do nothing, and
// the flag must be clear again once the first click is done.
TEST_F(OrderEntryTest, ClickInsideClickIsIgnored) {
  testing::SentRecords exchange;
  int inner_clicks = 0;
  // The inner click presses Sell while the outer one presses Buy, so an order that slipped through
  // would be visible in the sent bytes.
  headless::SetPumpHook([&] {
    ++inner_clicks;
    SubmitOrder(Control::kSellButton);
  });
  SubmitOrder(Control::kBuyButton);
  // If no event ran during the send, the check below would pass without testing anything.
  EXPECT_GE(inner_clicks, 1) << "sending lets events run";
  EXPECT_EQ(exchange.Take(), "12Buy  100    ZVC Market        Day AON  4242");

  // The pump hook is removed so that in the next part the click comes from the message hook alone,
  // while the refusal's box is open. A click that was not ignored would add a second message.
  headless::SetPumpHook(nullptr);
  Session.LoggedOn = false;
  headless::SetMessageHook(
      [](const headless::MessageBoxShown&) { SubmitOrder(Control::kSellButton); });
  SubmitOrder(Control::kBuyButton);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please log on to place orders"});

  headless::SetMessageHook(nullptr);
  Session.LoggedOn = true;
  // This click has to work after both a completed order and a refused one, so the busy flag must
  // be cleared on either way out.
  SubmitOrder(Control::kSellButton);
  EXPECT_EQ(exchange.Take(), "12Sell 100    ZVC Market        Day AON  4242");
}

class PriceFillTest : public OrderEntryTest {
 protected:
  void SetUp() override {
    // The base SetUp resets the controls, so the quotes are written after it.
    OrderEntryTest::SetUp();
    // One last price for each symbol, in the order of the symbol box. The blanks and the tab
    // around them show whether the fill trims the text.
    const char* lasts[] = {"   101.50", "  22.25 ", "\t3.00", "  4444.44"};
    for (int row = 0; row < ui::kBoardRows; ++row) ui::SetText(ui::QuoteCell(row, 1), lasts[row]);
  }
};

TEST_F(PriceFillTest, ConfirmedOrderTypeShowsBoxAndFillsLast) {
  // A price that matches no quote is typed first, so the fill cannot be mistaken for text that was
  // already there.
  ui::SetText(Control::kPriceBox, "99");
  ui::ComboSelect(Control::kSymbolBox, 1);
  ui::ComboSelect(Control::kOrderTypeBox, 1);
  // ComboSelect moves the selection without raising an event, so the handler is called by hand.
  // Symbol 1 reads row 1 of the board, where "  22.25 " becomes 22.25.
  OnOrderTypeChanged();
  EXPECT_TRUE(ui::IsVisible(Control::kPriceBox));
  EXPECT_EQ(ui::GetText(Control::kPriceBox), "22.25");

  ui::SetText(Control::kPriceBox, "99");
  ui::ComboSelect(Control::kSymbolBox, 3);
  OnSymbolChanged();
  EXPECT_EQ(ui::GetText(Control::kPriceBox), "4444.44");

  // Going back to Market hides the box without touching its text, and the symbol change below
  // still refills it from row 0.
  ui::ComboSelect(Control::kOrderTypeBox, 0);
  OnOrderTypeChanged();
  EXPECT_FALSE(ui::IsVisible(Control::kPriceBox));
  EXPECT_EQ(ui::GetText(Control::kPriceBox), "4444.44") << "hiding keeps the text";

  ui::ComboSelect(Control::kSymbolBox, 0);
  OnSymbolChanged();
  EXPECT_EQ(ui::GetText(Control::kPriceBox), "101.50") << "filled while hidden too";
  EXPECT_FALSE(ui::IsVisible(Control::kPriceBox));
}

// Only a confirmed choice fills the price; a click or a key on the boxes changes nothing.
TEST_F(PriceFillTest, OtherEventsAreIgnored) {
  ui::SetText(Control::kPriceBox, "typed");
  // Stop is selected, so treating any of the events below as a confirmed choice would show the box
  // and overwrite "typed".
  ui::ComboSelect(Control::kOrderTypeBox, 2);
  for (ui::Event event :
       {ui::Event::kClicked, ui::Event::kDoubleClicked, ui::Event::kKeyReleased}) {
    const int index = static_cast<int>(event);
    // The events go through the general dispatcher, not straight to the handlers, because the
    // filtering by event type is what is tested. Enter is passed each time to show that this key
    // confirms nothing by itself.
    ui::HandleEvent(Control::kOrderTypeBox, event, ui::Key::kEnter);
    ui::HandleEvent(Control::kSymbolBox, event, ui::Key::kEnter);
    EXPECT_FALSE(ui::IsVisible(Control::kPriceBox)) << index;
    EXPECT_EQ(ui::GetText(Control::kPriceBox), "typed") << index;
  }
}

TEST_F(PriceFillTest, NoSymbolSelectedLeavesPrice) {
  ui::SetText(Control::kPriceBox, "typed");
  // A selection of -1 means that no item is chosen. It matches no row of the board, so the fill
  // has to leave the price alone.
  ui::ComboSelect(Control::kSymbolBox, -1);
  FillPriceFromQuote();
  EXPECT_EQ(ui::GetText(Control::kPriceBox), "typed");
}

}  // namespace
}  // namespace zv
