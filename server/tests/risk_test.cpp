// The checks before an order is accepted: buying power as the client computes it, what open
// orders hold back and release as they fill, and each trading limit at its edge.
#include <gtest/gtest.h>

#include "server/engine/limits.h"
#include "server/engine/risk.h"

namespace zve::engine {
namespace {

// The place of ZVN in the per-symbol arrays. Cash() writes ZVN's last price into the third slot of
// h.last by position, so this index and that list must change together.
constexpr int kZvn = 2;

// Holdings with a position in ZVN alone, prices in cents. The last price defaults to 18.85, the
// price most cases trade at, so held amounts are easy to compare with the cash.
Holdings Cash(std::int64_t cents, Shares zvn_shares = 0, Price zvn_last = 1885) {
  Holdings h;
  h.cash_cents = cents;
  h.shares[kZvn] = zvn_shares;
  h.last = {1000, 1000, zvn_last, 1000};
  return h;
}

// The client's worked example: 100 shares long at a last of 10.50 with a balance of 100000 at
// cost leaves BP 99000.00; a short position costs twice its value.
TEST(Risk, BuyingPowerIsTheClientsFigure) {
  // Cash is 99,000.00 once the shares are paid for at 10.00. The rise to 10.50 adds nothing: a
  // gain not yet realised gives no buying power.
  Holdings long_position = Cash(100'000'00 - 100 * 10'00, 100, 10'50);
  EXPECT_EQ(BuyingPowerCents(long_position), 99'000'00);
  // The sale at 20.00 brought the cash to 14,000.00. Twice the position at its last of 19.00 is
  // 7,600.00, which leaves 6,400.00.
  Holdings short_position = Cash(10'000'00 + 200 * 20'00, -200, 19'00);
  EXPECT_EQ(BuyingPowerCents(short_position), 10'000'00 + 200 * 20'00 - 2 * 200 * 19'00);
}

TEST(Risk, OrdersAgainstLimitsAndBuyingPower) {
  struct Case {
    const char* name;
    Holdings holdings;
    Exposure exposure;
    Side side;
    Qty qty;
    Price price;
    Refusal refusal;
    std::int64_t need_cents;
  };
  // A Hold is its side, its shares, how many of them open a position, and the price. All 50 open
  // here, so 942.50 is held.
  Exposure buying_50;
  buying_50.Add(kZvn, Hold{Side::kBuy, 50, 50, 1885});
  // No share opens a position, so no buying power is held, but the 100 shares count as already
  // being sold.
  Exposure selling_100;
  selling_100.Add(kZvn, Hold{Side::kSell, 100, 0, 1885});
  // Placed on another symbol, since the limit on open shares counts across symbols. It leaves room
  // for exactly 10 more.
  Exposure nearly_full;
  nearly_full.Add(0, Hold{Side::kBuy, static_cast<Qty>(kMaxOpenShares - 10), 0, 1});
  // With 942.50 of 1000.00 held, 57.50 is free and 4 shares at 75.40 are refused. A cover needs no
  // buying power, but its cost must be in the cash: 1884.99 less the 942.50 held is one cent short
  // of 942.50. For the long limit, 60 below it plus 50 open plus 11 is one too many. The limit
  // cases price shares at one cent, so the need equals the share count.
  const Case cases[] = {
      {"buy within cash", Cash(1000'00), {}, Side::kBuy, 50, 1885, Refusal::kNone, 942'50},
      {"buy beyond cash", Cash(1000'00), {}, Side::kBuy, 100, 1885, Refusal::kBuyingPower, 1885'00},
      {"open buy holds back", Cash(1000'00), buying_50, Side::kBuy, 4, 1885, Refusal::kBuyingPower,
       75'40},
      {"selling a long position needs nothing",
       Cash(0, 100),
       {},
       Side::kSell,
       100,
       1885,
       Refusal::kNone,
       0},
      {"selling past the long position is short",
       Cash(0, 100),
       {},
       Side::kSell,
       101,
       1885,
       Refusal::kBuyingPower,
       18'85},
      {"a position already being sold cannot be sold twice", Cash(0, 100), selling_100, Side::kSell,
       1, 1885, Refusal::kBuyingPower, 18'85},
      {"covering a short position needs no buying power",
       Cash(100 * 1885, -100),
       {},
       Side::kBuy,
       100,
       1885,
       Refusal::kNone,
       0},
      {"but its cost must be in the cash",
       Cash(100 * 1885 - 1, -100),
       {},
       Side::kBuy,
       100,
       1885,
       Refusal::kCash,
       100 * 1885},
      {"and the open buys hold their cost of the cash", Cash(100 * 1885 - 1, -100), buying_50,
       Side::kBuy, 50, 1885, Refusal::kCash, 50 * 1885},
      {"short sale within buying power",
       Cash(1000'00),
       {},
       Side::kSell,
       50,
       1885,
       Refusal::kNone,
       942'50},
      {"short to the limit",
       Cash(1'000'000'00),
       {},
       Side::kSell,
       static_cast<Qty>(kMaxShortShares),
       1,
       Refusal::kNone,
       kMaxShortShares},
      {"short past the limit",
       Cash(1'000'000'00),
       {},
       Side::kSell,
       static_cast<Qty>(kMaxShortShares + 1),
       1,
       Refusal::kShort,
       kMaxShortShares + 1},
      {"long past the limit with the open buys", Cash(1'000'000'000'00, kMaxLongShares - 60),
       buying_50, Side::kBuy, 11, 1, Refusal::kLong, 11},
      {"open shares past the limit", Cash(1'000'000'000'00), nearly_full, Side::kBuy, 11, 1,
       Refusal::kOpenShares, 11},
      {"open shares to the limit", Cash(1'000'000'000'00), nearly_full, Side::kBuy, 10, 1,
       Refusal::kNone, 10},
  };
  for (const Case& c : cases) {
    const Check check = CheckOrder(c.holdings, c.exposure, kZvn, c.side, c.qty, c.price);
    EXPECT_EQ(check.refusal, c.refusal) << c.name;
    // The need is compared for refused orders too, because it is reported along with the refusal.
    EXPECT_EQ(check.need_cents, c.need_cents) << c.name;
  }
}

// Fills take the closing shares first; whatever fills or ends, nothing stays held.
TEST(Risk, HoldsAreReleasedByFillsAndEnds) {
  Exposure exposure;
  Hold sell{Side::kSell, 300, 100, 2000};  // 200 shares close a long position, 100 go short
  exposure.Add(kZvn, sell);
  EXPECT_EQ(exposure.held_cents, 100 * 2000);
  // All 150 come out of the 200 closing shares, which held nothing, so the held amount stays.
  exposure.Filled(kZvn, sell, 150);
  EXPECT_EQ(exposure.held_cents, 100 * 2000);
  // The last 50 closing shares go first, then 50 of the opening ones. The 50 left hold 1,000.00.
  exposure.Filled(kZvn, sell, 100);
  EXPECT_EQ(exposure.held_cents, 50 * 2000);
  EXPECT_EQ(exposure.selling[kZvn], 50);
  // The same Hold has gone through both fills, so ending it gives back just the 50 shares that
  // remain.
  exposure.Ended(kZvn, sell);
  EXPECT_EQ(exposure.held_cents, 0);
  EXPECT_EQ(exposure.selling[kZvn], 0);
  EXPECT_EQ(exposure.open_shares, 0);
}

// What a withdrawal may take: the cash the open buys leave and the free buying power, whichever
// is less, never below zero.
TEST(Risk, WithdrawalsLeaveWhatOrdersAndShortPositionsHold) {
  Exposure buying_50;
  buying_50.Add(kZvn, Hold{Side::kBuy, 50, 50, 1885});
  Exposure covering_50;  // a buy at 50.00 that closes a short: no buying power, but its cost
  covering_50.Add(kZvn, Hold{Side::kBuy, 50, 0, 5000});
  // The cover case tells the two bounds apart: buying power is 5000.00 - 1885.00 = 3115.00, but
  // the cash less the cover's cost is 2500.00, and the smaller wins.
  const struct {
    const char* name;
    Holdings holdings;
    Exposure exposure;
    std::int64_t withdrawable;
  } cases[] = {
      {"nothing open", Cash(1000'00), {}, 1000'00},
      {"an open buy holds its cost", Cash(1000'00), buying_50, 1000'00 - 50 * 1885},
      {"a long position holds nothing", Cash(1000'00, 100), {}, 1000'00},
      {"a short position holds twice its value", Cash(5000'00, -100), {}, 5000'00 - 2 * 100 * 1885},
      {"a cover holds its cost of the cash", Cash(5000'00, -50), covering_50, 5000'00 - 50 * 5000},
      {"a short past its cash leaves nothing", Cash(1000'00, -100), {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithdrawableCents(c.holdings, c.exposure), c.withdrawable) << c.name;
  }
  // The cash kept for open buys shrinks with each fill: 30 unfilled shares leave 565.50 of 942.50.
  Hold buy{Side::kBuy, 50, 50, 1885};
  Exposure filling;
  filling.Add(kZvn, buy);
  filling.Filled(kZvn, buy, 20);
  EXPECT_EQ(filling.buy_cents, 30 * 1885);
  filling.Ended(kZvn, buy);
  EXPECT_EQ(filling.buy_cents, 0);
}

TEST(Risk, MarketOrdersAreHeldAtTheBandsEdge) {
  Book book;
  std::vector<Event> events;
  // The two prices do not cross, so both orders rest and the book has an offer at 20.00 and a bid
  // at 19.00.
  book.Submit(Order{1, 1, Side::kSell, Kind::kLimit, false, 100, 2000}, events);
  book.Submit(Order{2, 1, Side::kBuy, Kind::kLimit, false, 100, 1900}, events);
  // A market buy is held above the offer, at 21.00, and the stop buy below gets the same price
  // rather than its own 20.00. Sells are held at the bid: the limit at 18.00 counts as 19.00, the
  // better price waiting for it.
  EXPECT_EQ(HoldPrice(book, Kind::kMarket, Side::kBuy, 0), 2100);
  EXPECT_EQ(HoldPrice(book, Kind::kMarket, Side::kSell, 0), 1900);
  EXPECT_EQ(HoldPrice(book, Kind::kLimit, Side::kSell, 1800), 1900);
  EXPECT_EQ(HoldPrice(book, Kind::kStop, Side::kBuy, 2000), 2100);
}

}  // namespace
}  // namespace zve::engine
