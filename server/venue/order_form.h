// Filling the venue's one order form from what each front receives, and turning it back into
// the engine's order, its 43-column text and a program's order. Admission of a filled form is
// the venue's (admission part); parsing and writing the text itself is the engine's.
#pragma once

#include <cstdint>
#include <string>

#include "server/engine/book.h"
#include "server/engine/order_text.h"
#include "server/venue/types.h"

namespace zve::venue {

// The desktop's form, from its parsed order text (whose trader number the front has checked).
// This and the engine's order are made for every order, so they are inline.
inline OrderForm FormOf(const engine::ParsedOrder& parsed) {
  OrderForm form;
  form.instrument = parsed.instrument;
  form.side = parsed.side;
  form.kind = parsed.kind;
  form.shares = parsed.shares;
  form.price = parsed.price;
  form.tif = parsed.tif;
  form.aon = parsed.aon;
  return form;
}
// A program's form, from its order as the gateway read it: no text is made or parsed.
OrderForm FormOf(const ClientOrder& order);
// Whether the form fits the order text's columns for this trader number, as the text would
// parse back: a known instrument, 1 to 9,999,999 shares, a price of 0.01 to 9999.99 for a
// limit or a stop, and a number of one to six digits.
bool FitsOrderText(const OrderForm& form, int trader);
// The form's 43-column text, where one is still needed (the echo to the trader's desktop
// sessions, the stored order row); "" when it does not fit.
std::string OrderTextOf(const OrderForm& form, int trader);
inline engine::Order EngineOrderOf(std::uint64_t id, const OrderForm& form, int trader) {
  return engine::Order{id,         static_cast<engine::Owner>(trader),
                       form.side,  form.kind,
                       form.aon,   form.shares,
                       form.price, form.immediacy};
}
// The order as a program would have sent it, named by its ClOrdID.
ClientOrder ClientOrderOf(const OrderForm& form, const std::string& client_id);

}  // namespace zve::venue
