// Strict parsing of the 43-column order text and the execution line's columns.
#include <gtest/gtest.h>

#include "server/engine/order_text.h"

namespace zve::engine {
namespace {

// Good texts, built the way the client builds them.
constexpr std::string_view kMarketBuy = "Buy  100    ZVC Market        Day AON    17";
// Seven digits fill the share columns, so the symbol follows with no space between. Shares are
// left-aligned, while the price and the six trader columns at the end are right-aligned.
constexpr std::string_view kLimitSell = "Sell 9999999ZVL Limit   18.85 GTC       123";

TEST(OrderText, ParsesEveryField) {
  // ASSERT_TRUE ends the test when parsing fails, so the optional is never dereferenced empty.
  const auto market = ParseOrderText(kMarketBuy).order;
  ASSERT_TRUE(market);
  EXPECT_EQ(market->side, Side::kBuy);
  EXPECT_EQ(market->shares, 100);
  EXPECT_EQ(market->instrument, 0);
  EXPECT_EQ(market->kind, Kind::kMarket);
  EXPECT_EQ(market->tif, TimeInForce::kDay);
  EXPECT_TRUE(market->aon);
  EXPECT_EQ(market->trader, 17);

  const auto limit = ParseOrderText(kLimitSell).order;
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->side, Side::kSell);
  EXPECT_EQ(limit->shares, 9999999);
  EXPECT_EQ(limit->instrument, 3);
  // Prices are whole cents: 18.85 reads as 1885.
  EXPECT_EQ(limit->price, 1885);
  EXPECT_EQ(limit->tif, TimeInForce::kGtc);
  EXPECT_FALSE(limit->aon);
  EXPECT_EQ(limit->trader, 123);

  // A price may leave out the zero before its point: .50 is 50 cents, as 0.50 would be.
  const auto cheap = ParseOrderText("Buy  1      ZVN Stop      .50 Day         1").order;
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->price, 50);
}

TEST(OrderText, RefusesEveryDeviation) {
  // Except for the first, which is 42 characters long, these texts keep the full 43 columns, so it
  // is the content of a field that must be refused, not the length. In "eight digits" the eighth
  // digit takes the symbol's first column and pushes ZVC up against the order type.
  const std::pair<const char*, std::string_view> bad[] = {
      {"short", "Buy  100    ZVC Market        Day AON   17"},
      {"side word", "Buy 100     ZVC Market        Day AON    17"},
      {"zero shares", "Buy  0      ZVC Market        Day AON    17"},
      {"leading space in shares", "Buy   100   ZVC Market        Day AON    17"},
      {"letters after shares", "Buy  100x   ZVC Market        Day AON    17"},
      {"eight digits", "Buy  10000000ZVCMarket        Day AON    17"},
      {"symbol", "Buy  100    ZVX Market        Day AON    17"},
      {"symbol without space", "Buy  100    ZVCCMarket        Day AON    17"},
      {"order type", "Buy  100    ZVC market        Day AON    17"},
      {"market with price", "Buy  100    ZVC Market  18.85 Day AON    17"},
      {"limit without price", "Buy  100    ZVC Limit         Day AON    17"},
      {"zero price", "Buy  100    ZVC Limit    0.00 Day AON    17"},
      {"price one decimal", "Buy  100    ZVC Limit    18.8 Day AON    17"},
      {"price no trailing space", "Buy  100    ZVC Limit  018.850Day AON    17"},
      {"time in force", "Buy  100    ZVC Market        DAY AON    17"},
      {"aon", "Buy  100    ZVC Market        Day aon    17"},
      {"trader left-aligned", "Buy  100    ZVC Market        Day AON17    "},
      {"trader blank", "Buy  100    ZVC Market        Day AON      "},
      {"trader zero", "Buy  100    ZVC Market        Day AON     0"},
  };
  for (const auto& [name, text] : bad) {
    const auto result = ParseOrderText(text);
    EXPECT_FALSE(result.order) << name;
    // A refusal must also carry a reason, not just a missing order.
    EXPECT_FALSE(result.error.empty()) << name;
  }
}

// The order text written from an order is the client's, field for field, and reads back as the
// same order; a value too wide for its columns gives no text rather than shifted columns.
TEST(OrderText, WritesWhatItReadsAndNothingTooWide) {
  // The last text spells its price 0.50, since the writer puts the zero in; the .50 that the
  // parser also takes would not come back character for character.
  for (const std::string_view text :
       {kMarketBuy, kLimitSell, std::string_view("Buy  1      ZVN Stop     0.50 Day         1")}) {
    const auto order = ParseOrderText(text).order;
    ASSERT_TRUE(order) << text;
    EXPECT_EQ(OrderText(*order), text);
  }
  // Dereferenced unchecked: the loop above has already ended the test if this text did not parse.
  const ParsedOrder good = *ParseOrderText(kLimitSell).order;
  const struct {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing. Each sets one
    // field to the first value past its columns: 1'000'000 cents would be written 10000.00, eight
    // characters for seven columns.
    void (*spoil)(ParsedOrder&);
  } too_wide[] = {
      {"eight-digit shares", [](ParsedOrder& o) { o.shares = 10'000'000; }},
      {"price of 10000.00", [](ParsedOrder& o) { o.price = 1'000'000; }},
      {"seven-digit trader", [](ParsedOrder& o) { o.trader = 1'000'000; }},
  };
  for (const auto& [name, spoil] : too_wide) {
    // A fresh copy for each case keeps one field at a time too wide, so an empty text can only be
    // due to that field.
    ParsedOrder order = good;
    spoil(order);
    EXPECT_EQ(OrderText(order), "") << name;
  }
}

TEST(OrderText, ExecutionLineHasFixedColumns) {
  // Shares are right-aligned here, unlike in the order text. The execution number has six columns
  // directly after the time and keeps its last six digits: 1234567 ends the line as 234567.
  const std::string line = ExecutionLine(Side::kSell, 1500, 2, 1885, "09:05:30", 1234567);
  EXPECT_EQ(line, "Sell    1500 ZVN   18.85 09:05:30234567");
  EXPECT_EQ(ExecutionLine(Side::kBuy, 100, 0, 5, "23:59:59", 7).size(), 39u);
}

// The widest and narrowest value of each field keeps every column in place.
TEST(OrderText, ExecutionLineFieldsAtTheirLimits) {
  struct Case {
    const char* name;
    Side side;
    Qty shares;
    int instrument;
    Price price;
    std::uint64_t number;
    const char* line;
  };
  // A number too long for its columns wraps instead of emptying the line: 999'999 still fits
  // whole, and 1'000'000 shows as a padded 0. Cents keep two digits, so 5 is 0.05 and 1810 is
  // 18.10.
  const Case cases[] = {
      {"smallest", Side::kBuy, 1, 0, 0, 0, "Buy        1 ZVC    0.00 10:00:00     0"},
      {"cents only", Side::kBuy, 100, 1, 5, 999'999, "Buy      100 ZVH    0.05 10:00:00999999"},
      {"widest", Side::kSell, kMaxShares, 3, kMaxPrice, 1'000'000,
       "Sell 9999999 ZVL 9999.99 10:00:00     0"},
      {"ten cents", Side::kSell, 10, 2, 1810, 42, "Sell      10 ZVN   18.10 10:00:00    42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecutionLine(c.side, c.shares, c.instrument, c.price, "10:00:00", c.number), c.line)
        << c.name;
  }
}

}  // namespace
}  // namespace zve::engine
