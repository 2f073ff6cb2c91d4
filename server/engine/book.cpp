// Matching of one instrument's book; the rules are described in the server's README and their
// interface in the header. Levels are sorted vectors with the best price at the back, so the
// common case (trading at or resting near the touch) touches only the last few elements.
#include "server/engine/book.h"

#include <algorithm>
#include <limits>

namespace zve::engine {

namespace {

bool Better(Side side, Price a, Price b) {
  return side == Side::kBuy ? a > b : a < b;
}

}  // namespace

Book::Book() {
  pool_.reserve(1024);
  bids_.reserve(64);
  asks_.reserve(64);
}

void Book::Reserve(std::size_t orders) {
  pool_.reserve(orders);
  free_.reserve(orders);
}

Slot Book::Allocate(const Order& order) {
  Slot slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<Slot>(pool_.size());
    pool_.emplace_back();
  }
  pool_[slot] = Node{order.id, order.owner, order.qty,  order.price, kNoSlot,
                     kNoSlot,  order.side,  order.kind, order.aon,   true};
  ++open_;
  return slot;
}

void Book::Release(Slot slot) {
  pool_[slot].live = false;
  free_.push_back(slot);
  --open_;
}

void Book::Rest(Slot slot) {
  Node& node = pool_[slot];
  Levels& levels = node.side == Side::kBuy ? bids_ : asks_;
  std::size_t i = levels.size();
  while (i > 0 && Better(node.side, levels[i - 1].price, node.price)) --i;
  if (i == 0 || levels[i - 1].price != node.price) {
    levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(i),
                  Level{node.price, 0, kNoSlot, kNoSlot});
    ++i;
  }
  Level& level = levels[i - 1];
  node.prev = level.tail;
  node.next = kNoSlot;
  if (level.tail != kNoSlot) {
    pool_[level.tail].next = slot;
  } else {
    level.head = slot;
  }
  level.tail = slot;
  level.total += node.qty;
}

void Book::Unlink(Levels& levels, std::size_t level_index, Slot slot) {
  Level& level = levels[level_index];
  Node& node = pool_[slot];
  if (node.prev != kNoSlot) pool_[node.prev].next = node.next;
  if (node.next != kNoSlot) pool_[node.next].prev = node.prev;
  if (level.head == slot) level.head = node.next;
  if (level.tail == slot) level.tail = node.prev;
  level.total -= node.qty;
}

// Walks the opposite side in price-time priority up to the limit price. An all-or-none order
// on the book is taken only when all of it fits into what the incoming order still needs;
// otherwise it is passed over and the orders behind it are still reached. The walk stops before
// the first order it would take from the incoming order's own owner, and says so in met_own:
// an owner never trades with itself. Without kExecute the walk only measures what could be
// filled.
template <bool kExecute>
Qty Book::Walk(const Order& taker, Price limit, Qty need, std::vector<Event>& out, bool& met_own) {
  const bool buy = taker.side == Side::kBuy;
  Levels& levels = buy ? asks_ : bids_;
  Qty remaining = need;
  std::size_t i = levels.size();
  while (i > 0 && remaining > 0 && !met_own) {
    --i;
    const Price price = levels[i].price;
    if (buy ? price > limit : price < limit) break;
    for (Slot s = levels[i].head; s != kNoSlot && remaining > 0;) {
      Node& maker = pool_[s];
      const Slot next = maker.next;
      if (!maker.aon || maker.qty <= remaining) {
        if (maker.owner == taker.owner) {
          met_own = true;
          break;
        }
        const Qty q = std::min(maker.qty, remaining);
        remaining -= q;
        if constexpr (kExecute) {
          maker.qty -= q;
          levels[i].total -= q;
          last_ = price;
          out.push_back(Event{Event::Type::kFill, taker.side, taker.id, taker.owner, maker.id,
                              maker.owner, price, q, remaining, maker.qty, false});
          if (maker.qty == 0) {
            Unlink(levels, i, s);
            out.push_back(Event{Event::Type::kDone, taker.side, maker.id, maker.owner, 0, 0, 0, 0,
                                0, 0, false});
            Release(s);
          }
        }
      }
      s = next;
    }
    if constexpr (kExecute) {
      if (levels[i].head == kNoSlot) levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return need - remaining;
}

// An all-or-none or fill-or-kill order that cannot be filled wholly before it would meet its
// owner's own order does not trade, and met_own tells the caller to cancel it rather than rest it.
Qty Book::Match(const Order& taker, Price limit, std::vector<Event>& out, bool& met_own) {
  if (taker.aon || taker.immediacy == Immediacy::kFok) {
    bool own = false;
    if (Walk<false>(taker, limit, taker.qty, out, own) < taker.qty) {
      met_own = own;
      return 0;
    }
  }
  return Walk<true>(taker, limit, taker.qty, out, met_own);
}

Price Book::MarketLimit(Side side) const {
  if (side == Side::kBuy) {
    if (asks_.empty()) return 0;
    const Price touch = asks_.back().price;
    return touch + touch * kBandPercent / 100;
  }
  if (bids_.empty()) return std::numeric_limits<Price>::max();
  const Price touch = bids_.back().price;
  return touch - touch * kBandPercent / 100;
}

// What an incoming order leaves rests when it is a Limit order that may rest; otherwise (a
// Market order, an immediate-or-cancel or fill-or-kill one), or when it met its owner's own order
// ("cancel newest": the resting order stays), the rest is cancelled.
Slot Book::Execute(const Order& order, std::vector<Event>& out, Price buy_cap) {
  Price limit = order.kind == Kind::kLimit ? order.price : MarketLimit(order.side);
  if (order.side == Side::kBuy) limit = std::min(limit, buy_cap);
  bool met_own = false;
  const Qty left = order.qty - Match(order, limit, out, met_own);
  const bool may_rest = order.kind == Kind::kLimit && order.immediacy == Immediacy::kRest;
  if (left > 0 && may_rest && !met_own) {
    Order rest = order;
    rest.qty = left;
    const Slot slot = Allocate(rest);
    Rest(slot);
    return slot;
  }
  out.push_back(
      Event{Event::Type::kDone, order.side, order.id, order.owner, 0, 0, 0, 0, left, 0, met_own});
  return kNoSlot;
}

bool Book::Triggers(const Node& stop) const {
  if (last_ <= 0) return false;
  return stop.side == Side::kBuy ? last_ >= stop.price : last_ <= stop.price;
}

void Book::Park(Slot slot) {
  const Node& node = pool_[slot];
  (node.side == Side::kBuy ? buy_stops_ : sell_stops_).emplace(node.price, slot);
}

bool Book::Unpark(Slot slot) {
  const Node& node = pool_[slot];
  auto& stops = node.side == Side::kBuy ? buy_stops_ : sell_stops_;
  auto [first, last] = stops.equal_range(node.price);
  for (auto it = first; it != last; ++it) {
    if (it->second == slot) {
      stops.erase(it);
      return true;
    }
  }
  return false;
}

// A triggered stop becomes a Market order; its trades move the last price and may trigger
// further stops, so this loops until no waiting stop is triggered. Buy stops are taken lowest
// trigger first and sell stops highest first: the order in which a moving price reaches them.
// A buy stop trades no higher than the band beyond its trigger, the price its cash is held at,
// even when the asks have moved further away by the time it triggers.
void Book::RunTriggeredStops(std::vector<Event>& out) {
  for (;;) {
    Slot slot = kNoSlot;
    if (!buy_stops_.empty() && Triggers(pool_[buy_stops_.begin()->second])) {
      slot = buy_stops_.begin()->second;
      buy_stops_.erase(buy_stops_.begin());
    } else if (!sell_stops_.empty() && Triggers(pool_[std::prev(sell_stops_.end())->second])) {
      slot = std::prev(sell_stops_.end())->second;
      sell_stops_.erase(std::prev(sell_stops_.end()));
    }
    if (slot == kNoSlot) return;
    const Node& node = pool_[slot];
    const Order market{node.id, node.owner, node.side, Kind::kMarket, node.aon, node.qty, 0};
    const Price cap = node.price + node.price * kBandPercent / 100;
    Release(slot);
    Execute(market, out, cap);
  }
}

Slot Book::Submit(const Order& order, std::vector<Event>& out) {
  Slot slot = kNoSlot;
  if (order.kind == Kind::kStop) {
    slot = Allocate(order);
    Park(slot);
  } else {
    slot = Execute(order, out);
  }
  if (buy_stops_.empty() && sell_stops_.empty()) return slot;
  RunTriggeredStops(out);
  // The cascade may have filled the order that just rested, or triggered the new stop at once.
  return Remaining(slot, order.id) > 0 ? slot : kNoSlot;
}

Slot Book::Restore(const Order& order) {
  const Slot slot = Allocate(order);
  if (order.kind == Kind::kStop) {
    Park(slot);
  } else {
    Rest(slot);
  }
  return slot;
}

bool Book::Cancel(Slot slot, OrderId id) {
  if (Remaining(slot, id) == 0) return false;
  const Node& node = pool_[slot];
  if (node.kind == Kind::kStop) {
    if (!Unpark(slot)) return false;
  } else {
    Levels& levels = node.side == Side::kBuy ? bids_ : asks_;
    std::size_t i = levels.size();
    while (i > 0 && levels[i - 1].price != node.price) --i;
    if (i == 0) return false;
    Unlink(levels, i - 1, slot);
    if (levels[i - 1].head == kNoSlot)
      levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
  Release(slot);
  return true;
}

Shares Book::SharesAt(Side side, Price price) const {
  for (const Level& level : side == Side::kBuy ? bids_ : asks_) {
    if (level.price == price) return level.total;
  }
  return 0;
}

Qty Book::Remaining(Slot slot, OrderId id) const {
  if (slot >= pool_.size() || !pool_[slot].live || pool_[slot].id != id) return 0;
  return pool_[slot].qty;
}

std::vector<Order> Book::OpenOrderList() const {
  std::vector<Order> orders;
  for (const Node& n : pool_) {
    if (n.live) orders.push_back(Order{n.id, n.owner, n.side, n.kind, n.aon, n.qty, n.price});
  }
  std::sort(orders.begin(), orders.end(),
            [](const Order& a, const Order& b) { return a.id < b.id; });
  return orders;
}

}  // namespace zve::engine
