// One instrument's order book and its matching rules: price-time priority, Market with a price
// band, Limit, Stop, all-or-none, immediate-or-cancel and fill-or-kill, and no trade of an order
// with its own owner's. Pure: no I/O, no clock; persistence, records and the checks before an
// order is accepted live elsewhere.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace zve::engine {

using Price = std::int32_t;   // cents
using Qty = std::int32_t;     // one order's shares
using Shares = std::int64_t;  // sums of many orders' shares
using OrderId = std::uint64_t;
using Owner = std::uint32_t;
using Slot = std::uint32_t;

inline constexpr Slot kNoSlot = 0xffffffffu;

enum class Side : std::uint8_t { kBuy, kSell };
enum class Kind : std::uint8_t { kMarket, kLimit, kStop };
// What an incoming Market or Limit order may do with what it cannot trade on arrival: rest (a
// Limit's; a Market's rest is always cancelled), be cancelled at once (immediate or cancel), or
// trade nothing unless all of it trades at once (fill or kill). Stops take only kRest; the venue
// refuses the others for them.
enum class Immediacy : std::uint8_t { kRest, kIoc, kFok };

struct Order {
  OrderId id = 0;
  Owner owner = 0;
  Side side = Side::kBuy;
  Kind kind = Kind::kLimit;
  bool aon = false;
  Qty qty = 0;
  Price price = 0;  // limit price, stop trigger price; ignored for Market
  Immediacy immediacy = Immediacy::kRest;
};

// What matching did, in the order it happened. A Fill names both orders and what each has left;
// a Done says an order has left the engine (filled when left is 0, otherwise its remainder was
// cancelled; self_trade when it was cancelled because it met its owner's own resting order). An
// order that gets no Done is open: resting, or a stop waiting for its trigger.
struct Event {
  enum class Type : std::uint8_t { kFill, kDone };
  Type type;
  Side taker_side;  // Fill: side of the incoming order
  OrderId id;       // Fill: the incoming order; Done: the order that ended
  Owner owner;
  OrderId maker_id;  // Fill only
  Owner maker_owner;
  Price price;              // Fill only
  Qty qty;                  // Fill: shares traded
  Qty left;                 // Fill: taker's remainder; Done: shares not traded
  Qty maker_left;           // Fill only
  bool self_trade = false;  // Done only
};

class Book {
 public:
  // Market orders may trade at most this many percent away from the best opposite price.
  static constexpr int kBandPercent = 5;

  Book();

  // Makes room for this many open orders at once, so that the order pool never grows (and
  // copies itself) while orders wait behind it. Costs address space, not memory, until used.
  void Reserve(std::size_t orders);

  // Matches an incoming order and rests or parks what the rules let it keep; appends events.
  // Returns the slot of the order if it stays open, else kNoSlot.
  Slot Submit(const Order& order, std::vector<Event>& out);

  // Puts an order that was open before a restart back without matching it.
  Slot Restore(const Order& order);

  // Cancels an open order given its slot and id; false if that order is no longer open there.
  // Emits no event: the caller knows what it cancelled.
  bool Cancel(Slot slot, OrderId id);

  // Remaining shares of an open order, 0 when the slot no longer holds that order.
  Qty Remaining(Slot slot, OrderId id) const;

  Price BestBid() const { return bids_.empty() ? 0 : bids_.back().price; }
  Price BestAsk() const { return asks_.empty() ? 0 : asks_.back().price; }
  Price Last() const { return last_; }
  // Shares resting at one price on one side.
  Shares SharesAt(Side side, Price price) const;
  // Up to n best prices of one side with the shares resting at each, best first.
  std::vector<std::pair<Price, Shares>> TopLevels(Side side, std::size_t n) const {
    const Levels& levels = side == Side::kBuy ? bids_ : asks_;
    std::vector<std::pair<Price, Shares>> top;
    for (auto it = levels.rbegin(); it != levels.rend() && top.size() < n; ++it) {
      top.emplace_back(it->price, it->total);
    }
    return top;
  }
  // The furthest price a Market order arriving now may trade at: the protection band's edge
  // beyond the best opposite price; 0 for a buy (the largest price for a sell) when that side is
  // empty.
  Price MarketLimit(Side side) const;
  // The reference price before the first trade (stops compare with it).
  void SetLast(Price price) { last_ = price; }
  std::size_t OpenOrders() const { return open_; }

  // Every open order (resting or parked), oldest first; for tests and audits.
  std::vector<Order> OpenOrderList() const;

 private:
  struct Node {
    OrderId id;
    Owner owner;
    Qty qty;
    Price price;
    Slot prev, next;
    Side side;
    Kind kind;
    bool aon;
    bool live;
  };
  struct Level {
    Price price;
    Shares total;
    Slot head, tail;
  };
  using Levels = std::vector<Level>;  // best price at the back

  template <bool kExecute>
  Qty Walk(const Order& taker, Price limit, Qty need, std::vector<Event>& out, bool& met_own);
  Qty Match(const Order& taker, Price limit, std::vector<Event>& out, bool& met_own);
  void Rest(Slot slot);
  Slot Allocate(const Order& order);
  void Release(Slot slot);
  void Unlink(Levels& levels, std::size_t level_index, Slot slot);
  void Park(Slot slot);
  bool Unpark(Slot slot);
  bool Triggers(const Node& stop) const;
  void RunTriggeredStops(std::vector<Event>& out);
  // buy_cap: a price no buy trades above (a triggered stop's band from its trigger).
  Slot Execute(const Order& order, std::vector<Event>& out,
               Price buy_cap = std::numeric_limits<Price>::max());

  std::vector<Node> pool_;
  std::vector<Slot> free_;
  Levels bids_;                            // ascending prices
  Levels asks_;                            // descending prices
  std::multimap<Price, Slot> buy_stops_;   // trigger when last >= price
  std::multimap<Price, Slot> sell_stops_;  // trigger when last <= price
  Price last_ = 0;
  std::size_t open_ = 0;
};

}  // namespace zve::engine
