// Buying power and the limits an accepted order must keep; the definitions are in the header and
// the rules in the server's README.
#include "server/engine/risk.h"

#include <cstdlib>

#include "server/engine/limits.h"

namespace zve::engine {

namespace {

std::array<Shares, kInstrumentCount>& SideShares(Exposure& exposure, Side side) {
  return side == Side::kBuy ? exposure.buying : exposure.selling;
}

}  // namespace

// The caller must keep this hold and pass the same one to Filled and Ended, because the sums store
// no record of individual orders.
void Exposure::Add(int instrument, const Hold& hold) {
  SideShares(*this, hold.side)[static_cast<std::size_t>(instrument)] += hold.open;
  open_shares += hold.open;
  held_cents += hold.Cents();
  if (hold.side == Side::kBuy) buy_cents += std::int64_t{hold.open} * hold.price;
}

// Changes both the caller's hold and the sums, so that they stay in step. A fill larger than what
// is open is cut to it, so no sum drops below what this hold added.
void Exposure::Filled(int instrument, Hold& hold, Qty qty) {
  qty = std::min(qty, hold.open);
  // Taken before open shrinks, because only the drop in Cents() is released. With 100 open, 30 of
  // them opening, at 500 cents, a fill of 70 releases nothing and the last 30 release 15,000.
  const std::int64_t before = hold.Cents();
  hold.open -= qty;
  SideShares(*this, hold.side)[static_cast<std::size_t>(instrument)] -= qty;
  open_shares -= qty;
  held_cents -= before - hold.Cents();
  if (hold.side == Side::kBuy) buy_cents -= std::int64_t{qty} * hold.price;
}

// Releases whatever is still open. A second call finds zero open and changes nothing.
void Exposure::Ended(int instrument, Hold& hold) {
  Filled(instrument, hold, hold.open);
}

std::int64_t BuyingPowerCents(const Holdings& holdings) {
  std::int64_t power = holdings.cash_cents;
  for (std::size_t i = 0; i < kInstrumentCount; ++i) {
    const std::int64_t value = holdings.shares[i] * holdings.last[i];
    // A long position adds zero; a short of 100 at 500 cents adds -100,000.
    power += value - std::llabs(value);
  }
  return power;
}

Price HoldPrice(const Book& book, Kind kind, Side side, Price price) {
  const bool buy = side == Side::kBuy;
  switch (kind) {
    case Kind::kLimit:
      return buy ? price : std::max(price, book.BestBid());
    case Kind::kMarket:
      return buy ? book.MarketLimit(side) : book.BestBid();
    case Kind::kStop:
      return buy ? price + price * Book::kBandPercent / 100 : price;
  }
  return price;
}

Check CheckOrder(const Holdings& holdings, const Exposure& exposure, int instrument, Side side,
                 Qty qty, Price hold_price) {
  const std::size_t i = static_cast<std::size_t>(instrument);
  const Shares position = holdings.shares[i];
  const bool buy = side == Side::kBuy;
  // Shares of the position that no open order on this side closes yet.
  const Shares closable = buy ? std::max<Shares>(0, -position - exposure.buying[i])
                              : std::max<Shares>(0, position - exposure.selling[i]);
  Check check;
  // With a long position of 100 and 60 already being sold, a sell of 70 can close 40, so 30 are
  // opening.
  check.hold = Hold{side, qty, static_cast<Qty>(qty - std::min<Shares>(qty, closable)), hold_price};
  check.need_cents = check.hold.Cents();
  check.free_cents = BuyingPowerCents(holdings) - exposure.held_cents;
  // The first limit broken decides the refusal. Open orders on the other side are not netted, as
  // they may never fill.
  if (exposure.open_shares + qty > kMaxOpenShares) {
    check.refusal = Refusal::kOpenShares;
  } else if (buy && position + exposure.buying[i] + qty > kMaxLongShares) {
    check.refusal = Refusal::kLong;
  } else if (!buy && position - exposure.selling[i] - qty < -kMaxShortShares) {
    // Testing need_cents first lets a purely closing order through even when free buying power is
    // negative.
    check.refusal = Refusal::kShort;
  } else if (check.need_cents > 0 && check.free_cents < check.need_cents) {
    check.refusal = Refusal::kBuyingPower;
  } else if (buy && exposure.buy_cents + std::int64_t{qty} * hold_price > holdings.cash_cents) {
    check.refusal = Refusal::kCash;
    // Replaces the buying power figures with cash ones, counting closing shares too.
    check.need_cents = std::int64_t{qty} * hold_price;
    check.free_cents = holdings.cash_cents - exposure.buy_cents;
  }
  return check;
}

std::int64_t WithdrawableCents(const Holdings& holdings, const Exposure& exposure) {
  const std::int64_t free_power = BuyingPowerCents(holdings) - exposure.held_cents;
  const std::int64_t free_cash = holdings.cash_cents - exposure.buy_cents;
  return std::max<std::int64_t>(0, std::min(free_power, free_cash));
}

}  // namespace zve::engine
