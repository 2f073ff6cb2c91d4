// The venue's one admission of an order, for the desktop's and the programs' alike: the market
// hours, a program's name used before, the order text's columns, halts, the day's order
// numbers, the open-order caps and the risk check. Every refusal's text is written here once;
// each front turns a refusal into its own reply.
#include <cstdio>
#include <cstdlib>

#include "server/venue/order_form.h"
#include "server/venue/venue.h"

namespace zve::venue {

namespace {

std::string Dollars(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>(std::llabs(cents) / 100),
                static_cast<long long>(std::llabs(cents) % 100));
  return text;
}

// The reason of a refused risk check.
std::string ReasonOf(const engine::Check& check) {
  switch (check.refusal) {
    case engine::Refusal::kOpenShares:
      return "your open orders would pass " + std::to_string(engine::kMaxOpenShares) + " shares";
    case engine::Refusal::kLong:
      return "it could take your position past " + std::to_string(engine::kMaxLongShares) +
             " shares";
    case engine::Refusal::kShort:
      return "it could take you short more than " + std::to_string(engine::kMaxShortShares) +
             " shares";
    case engine::Refusal::kBuyingPower:
      return "needs " + Dollars(check.need_cents) + " of buying power, has " +
             Dollars(check.free_cents);
    case engine::Refusal::kCash:
      return "needs " + Dollars(check.need_cents) + " of cash, has " + Dollars(check.free_cents);
    case engine::Refusal::kNone:
      break;
  }
  return {};
}

// A refused risk check's kind for the metrics.
RefusalKind KindOf(engine::Refusal refusal) {
  switch (refusal) {
    case engine::Refusal::kOpenShares:
      return RefusalKind::kOpenShares;
    case engine::Refusal::kLong:
      return RefusalKind::kLong;
    case engine::Refusal::kShort:
      return RefusalKind::kShort;
    case engine::Refusal::kBuyingPower:
      return RefusalKind::kBuyingPower;
    case engine::Refusal::kCash:
      return RefusalKind::kCash;
    case engine::Refusal::kNone:
      break;
  }
  return RefusalKind::kMalformed;
}

}  // namespace

Refusal Venue::OrderRefusal(RefusalKind kind, std::string why) {
  Refusal r{kind, "Order refused: " + why + ".", std::move(why)};
  return r;
}

engine::Holdings Venue::HoldingsOf(const TraderState& trader) const {
  engine::Holdings holdings;
  holdings.cash_cents = trader.account.cash_cents;
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    holdings.shares[i] = trader.account.positions[i].shares;
    holdings.last[i] = books_[i].Last();
  }
  return holdings;
}

// Internal accounts (the market makers and the noise orders) never come through here, so they
// are not checked: their quotes are the market's liquidity.
engine::Check Venue::CheckOrder(const TraderState& trader, const OrderForm& form) const {
  const engine::Book& book = books_[static_cast<std::size_t>(form.instrument)];
  return engine::CheckOrder(HoldingsOf(trader), trader.exposure, form.instrument, form.side,
                            form.shares, engine::HoldPrice(book, form.kind, form.side, form.price));
}

std::optional<Refusal> Venue::ClosedRefusal() const {
  if (config_.hours.IsOpen(clock_.NowMs())) return std::nullopt;
  char text[80];
  std::snprintf(text, sizeof text, "Order refused: the market is open %02d:00 to %02d:00 UTC.",
                config_.hours.open_hour(), config_.hours.close_hour());
  return Refusal{RefusalKind::kMarketClosed, text, "market closed"};
}

// The checks run in this order for both fronts, so that an order that breaks several rules
// hears of the same one whichever way it came.
Venue::Admission Venue::Admit(const TraderState& trader, const OrderForm& form) const {
  if (auto closed = ClosedRefusal()) return {std::move(closed), {}};
  if (!form.client_id.empty() && trader.client.Known(form.client_id)) {
    return {Refusal{RefusalKind::kMalformed, "Duplicate ClOrdID.", "duplicate ClOrdID"}, {}};
  }
  if (!FitsOrderText(form, trader.account.number)) {
    return {OrderRefusal(RefusalKind::kMalformed, "it does not fit the order form"), {}};
  }
  if (auto refusal = LimitRefusal(trader, form)) return {std::move(refusal), {}};
  const engine::Check check = CheckOrder(trader, form);
  if (check.refusal != engine::Refusal::kNone) {
    return {OrderRefusal(KindOf(check.refusal), ReasonOf(check)), {}};
  }
  return {std::nullopt, check.hold};
}

// The exchange's own limits on taking an order, before the trader's money is looked at.
std::optional<Refusal> Venue::LimitRefusal(const TraderState& trader, const OrderForm& form) const {
  if (halted_[form.instrument]) {
    return OrderRefusal(
        RefusalKind::kHalted,
        "trading in " + std::string(engine::kSymbols[form.instrument]) + " is halted");
  }
  if (!NumbersLeft(trader, clock_.NowMs())) {
    return OrderRefusal(RefusalKind::kDayNumbers,
                        std::to_string(kMaxShown) + " of your orders traded or are open today");
  }
  if (trader.open.size() >= config_.max_open_orders_per_trader) {
    return OrderRefusal(RefusalKind::kOpenOrders, "you have " + std::to_string(trader.open.size()) +
                                                      " open orders, the most one trader may have");
  }
  if (orders_.size() >= config_.max_open_orders) {
    return OrderRefusal(
        RefusalKind::kOpenOrders,
        "the exchange holds " + std::to_string(orders_.size()) + " open orders, the most it takes");
  }
  return std::nullopt;
}

}  // namespace zve::venue
