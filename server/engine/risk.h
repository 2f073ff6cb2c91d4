// The checks before an order is accepted: buying power as the client shows it, less what open
// orders hold back, and the trading limits (open shares, long and short positions). Pure sums
// over what the venue holds; the venue decides whom they apply to and what a refusal says.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "server/engine/book.h"
#include "server/engine/order_text.h"

namespace zve::engine {

// What one open order holds back: its side, its open shares, how many of them would open or
// enlarge a position (the rest close one, and hold nothing), and the price they are held at.
// Fills take the closing shares first, as they do to the position.
struct Hold {
  Side side = Side::kBuy;
  Qty open = 0;
  Qty opening = 0;
  Price price = 0;
  std::int64_t Cents() const { return std::int64_t{std::min(open, opening)} * price; }
};

// One trader's open orders, summed.
struct Exposure {
  std::array<Shares, kInstrumentCount> buying{};   // shares in open buy orders
  std::array<Shares, kInstrumentCount> selling{};  // shares in open sell orders
  Shares open_shares = 0;                          // over all instruments
  std::int64_t held_cents = 0;
  // What the open buys would pay at their hold prices, closing shares included: the cash they
  // hold. A buy never trades above its hold price, so cash that covers this never goes below
  // zero whatever fills.
  std::int64_t buy_cents = 0;

  void Add(int instrument, const Hold& hold);
  void Filled(int instrument, Hold& hold, Qty qty);
  void Ended(int instrument, Hold& hold);
};

// A trader's cash and positions, with the last price of each instrument.
struct Holdings {
  std::int64_t cash_cents = 0;
  std::array<Shares, kInstrumentCount> shares{};
  std::array<Price, kInstrumentCount> last{};
};

// Equity less the gross value of the positions, at the last prices: the client's BP. Equity is
// cash plus the positions at the last price, so a long position costs nothing beyond the cash
// paid for it and a short one costs twice its value.
std::int64_t BuyingPowerCents(const Holdings& holdings);

// The price an order's shares are held at: a Limit buy at its limit; a Limit sell at its limit
// or the best bid, whichever is higher, which is what it would sell at; a Market buy at the
// protection band's edge and a Market sell at the best bid; a Stop as a Market order from its
// trigger (a buy at the band's edge beyond the trigger, a sell at the trigger).
Price HoldPrice(const Book& book, Kind kind, Side side, Price price);

enum class Refusal : std::uint8_t { kNone, kOpenShares, kLong, kShort, kBuyingPower, kCash };

struct Check {
  Refusal refusal = Refusal::kNone;
  Hold hold;                    // what the order holds back once accepted
  std::int64_t need_cents = 0;  // buying power the order needs (kCash: the cash)
  std::int64_t free_cents = 0;  // buying power not held by open orders (kCash: cash not held)
};

// Whether an order of qty shares fits the limits and the buying power; an order that only
// closes a position (net of the open orders that already close it) needs no buying power. A
// buy must also be paid for: its cost at the hold price, with the open buys', within the cash,
// so that covering a short at any price cannot take cash below zero.
Check CheckOrder(const Holdings& holdings, const Exposure& exposure, int instrument, Side side,
                 Qty qty, Price hold_price);

// Cash that may leave the account without breaking what the checks above keep: neither the
// cash the open buys hold nor the free buying power (which short positions and the open
// orders' holds take from) may go below zero. Never below zero itself.
std::int64_t WithdrawableCents(const Holdings& holdings, const Exposure& exposure);

}  // namespace zve::engine
