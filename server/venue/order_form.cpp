// The venue's order form filled from the desktop's parsed text and from a program's order, and
// made back into what the engine, the store and the programs' reports take.
#include "server/venue/order_form.h"

namespace zve::venue {

namespace {

// The form's immediacy and client_id are not carried over, so an IOC or FOK order gives the same
// text as a resting one with the same other fields.
engine::ParsedOrder ParsedOf(const OrderForm& form, int trader) {
  engine::ParsedOrder p;
  p.side = form.side;
  p.shares = form.shares;
  p.instrument = form.instrument;
  p.kind = form.kind;
  p.price = form.price;
  p.tif = form.tif;
  p.aon = form.aon;
  p.trader = trader;
  return p;
}

// The trader number's six columns of the order text.
constexpr int kMaxTextTrader = 999'999;

}  // namespace

OrderForm FormOf(const ClientOrder& order) {
  OrderForm form;
  form.instrument = order.instrument;
  form.side = order.buy ? engine::Side::kBuy : engine::Side::kSell;
  // A letter other than 'L' or 'S' makes a market order, so an unknown kind is not refused here.
  form.kind = order.kind == 'L'   ? engine::Kind::kLimit
              : order.kind == 'S' ? engine::Kind::kStop
                                  : engine::Kind::kMarket;
  form.shares = static_cast<engine::Qty>(order.shares);
  // A market order's price is dropped: kind 'M' sent with price_cents 1250 gives a form with price
  // 0.
  form.price =
      form.kind == engine::Kind::kMarket ? 0 : static_cast<engine::Price>(order.price_cents);
  form.tif = order.gtc ? engine::TimeInForce::kGtc : engine::TimeInForce::kDay;
  // As with the kind, an unknown letter falls to the last case and the order rests.
  form.immediacy = order.immediacy == 'I'   ? engine::Immediacy::kIoc
                   : order.immediacy == 'F' ? engine::Immediacy::kFok
                                            : engine::Immediacy::kRest;
  form.aon = order.aon;
  form.client_id = order.client_id;
  return form;
}

bool FitsOrderText(const OrderForm& form, int trader) {
  if (form.instrument < 0 || form.instrument >= static_cast<int>(engine::kInstrumentCount)) {
    return false;
  }
  if (form.shares < 1 || form.shares > engine::kMaxShares) return false;
  // Prices are in cents, so 1 is 0.01. Market orders skip the check because a program's carry
  // price 0, which would fail it.
  if (form.kind != engine::Kind::kMarket && (form.price < 1 || form.price > engine::kMaxPrice)) {
    return false;
  }
  return trader >= 1 && trader <= kMaxTextTrader;
}

// No range check is made here; a caller that must know beforehand whether the form fits asks
// FitsOrderText.
std::string OrderTextOf(const OrderForm& form, int trader) {
  return engine::OrderText(ParsedOf(form, trader));
}

// The ID comes from the argument and form.client_id is not read. The letters undo FormOf's
// mapping, with unknown ones returning as 'M' or 'R'.
ClientOrder ClientOrderOf(const OrderForm& form, const std::string& client_id) {
  ClientOrder o;
  o.client_id = client_id;
  o.instrument = form.instrument;
  o.buy = form.side == engine::Side::kBuy;
  o.kind = form.kind == engine::Kind::kLimit ? 'L' : form.kind == engine::Kind::kStop ? 'S' : 'M';
  o.price_cents = form.price;
  o.shares = form.shares;
  o.gtc = form.tif == engine::TimeInForce::kGtc;
  o.aon = form.aon;
  o.immediacy = form.immediacy == engine::Immediacy::kIoc   ? 'I'
                : form.immediacy == engine::Immediacy::kFok ? 'F'
                                                            : 'R';
  return o;
}

}  // namespace zve::venue
