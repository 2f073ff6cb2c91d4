// The venue's side of the programs (the FIX gateway's traders): their orders under their own
// names, the reports on those orders, status requests and the books' pictures for the market
// data. The orders follow the same checks, books and storage as the desktop's; the FIX messages
// are the gateway's business.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "link/records.h"
#include "server/venue/log_text.h"
#include "server/venue/order_form.h"
#include "server/venue/venue.h"
#include "server/venue/wire.h"

namespace zve::venue {

namespace {

OrderState StateOf(engine::Qty shares, engine::Qty filled) {
  if (filled == 0) return OrderState::kNew;
  return filled < shares ? OrderState::kPartiallyFilled : OrderState::kFilled;
}

// Shares and price of an execution line: side (5), shares (7), a space, symbol and space (4),
// price (7).
bool ReadExecutionLine(const std::string& line, std::int64_t& shares, std::int64_t& cents) {
  if (line.size() < 24) return false;
  shares = std::strtoll(line.substr(5, 7).c_str(), nullptr, 10);
  const double price = std::strtod(line.substr(17, 7).c_str(), nullptr);
  cents = static_cast<std::int64_t>(price * 100 + 0.5);
  return shares > 0;
}

}  // namespace

// Order numbers are never given twice, so a number and what happened to it name a report for
// good: "N" new, "F" and the shares filled so far, "C" canceled, "E" expired, "R" rejected and
// "S" a status (these two take a number of their own).
std::string Venue::ExecId(std::uint64_t order_id, char what, std::int64_t n) const {
  std::string id = std::to_string(order_id);
  id += '.';
  id += what;
  if (n >= 0) id += std::to_string(n);
  return id;
}

OrderReport Venue::ReportOf(const TraderState& trader, std::uint64_t id, const OpenOrder& order,
                            ReportType type) const {
  OrderReport r;
  r.type = type;
  r.trader_id = trader.account.id;
  r.order_id = id;
  r.client_id = order.client_id;
  r.orig_client_id = order.client_id;
  r.order = ClientOrderOf(order.Form(), order.client_id);
  r.filled_shares = order.filled;
  r.filled_cents = order.filled_cents;
  r.left_shares = order.shares - order.filled;
  r.state = StateOf(order.shares, order.filled);
  r.time_ms = clock_.NowMs();
  return r;
}

void Venue::SendReport(OrderReport report) {
  transport_.Report(std::move(report));
}

// A program's orders are always reported; a desktop order's fills too while its trader has a
// program logged on, so that a trader sees its fills both ways.
void Venue::ReportFill(const TraderState& trader, std::uint64_t id, OpenOrder& order,
                       engine::Qty qty, engine::Price price) {
  order.filled += qty;
  order.filled_cents += static_cast<std::int64_t>(qty) * price;
  if (order.client_id.empty() && trader.programs.empty()) return;
  OrderReport r = ReportOf(trader, id, order, ReportType::kTrade);
  r.last_shares = qty;
  r.last_cents = price;
  r.exec_id = ExecId(id, 'F', order.filled);
  SendReport(std::move(r));
}

void Venue::ReportEnd(TraderState& trader, std::uint64_t id, const OpenOrder& order, End end,
                      const std::string& cancel_id) {
  if (order.client_id.empty()) return;
  const bool filled = order.filled >= order.shares;
  ClientOrders::Ended ended{id, OrderState::kFilled, order.Form(), order.filled,
                            order.filled_cents};
  if (!(end == End::kDone && filled)) {
    OrderReport r = ReportOf(trader, id, order, ReportType::kCanceled);
    r.state = OrderState::kCanceled;
    r.left_shares = 0;
    r.exec_id = ExecId(id, 'C');
    if (end == End::kExpired) {
      r.type = ReportType::kExpired;
      r.state = OrderState::kExpired;
      r.exec_id = ExecId(id, 'E');
      r.text = "Day order expired at the close.";
    } else if (end == End::kSelfTrade) {
      r.text = "Order canceled: it would have traded with your own order.";
    } else if (end == End::kByExchange) {
      r.text = "Order canceled by the exchange.";
    } else if (end == End::kDone && order.immediacy == engine::Immediacy::kFok) {
      r.text = "Order canceled: it could not fill whole at once.";
    } else if (end == End::kDone) {
      r.text = "Order canceled: its rest could not trade at once.";
    }
    if (!cancel_id.empty()) r.client_id = cancel_id;
    ended.state = r.state;
    SendReport(std::move(r));
  }
  trader.client.Closed(order.client_id, std::move(ended));
}

void Venue::RefuseClientOrder(const TraderState& trader, const ClientOrder& order,
                              const std::string& text) {
  OrderReport r;
  r.type = ReportType::kRejected;
  r.state = OrderState::kRejected;
  r.trader_id = trader.account.id;
  r.client_id = order.client_id;
  r.orig_client_id = order.client_id;
  r.order = order;
  r.time_ms = clock_.NowMs();
  r.exec_id = ExecId(TakeOrderId(), 'R');
  r.text = text;
  Log("refused program order " + order.client_id + " of trader " +
      std::to_string(trader.account.number) + ": " + text);
  SendReport(std::move(r));
}

// The FIX front: the program's order fills the form directly and takes the desktop's admission;
// the order text its desktop sessions see echoed, and that is stored, is made from the form.
void Venue::PlaceClientOrder(ConnId conn, const ClientOrder& order, const std::string& refusal) {
  auto c = conns_.find(conn);
  if (c == conns_.end() || !c->second.program || c->second.trader == 0) return;
  TraderState& trader = traders_.at(c->second.trader);
  const OrderForm form = FormOf(order);
  Admission admission;
  if (!refusal.empty()) {
    admission.refusal = Refusal{RefusalKind::kMalformed, refusal, refusal};
  } else {
    admission = Admit(trader, form);
  }
  if (const auto& refused = admission.refusal) {
    Refused(refused->kind);
    return RefuseClientOrder(trader, order, refused->text);
  }
  const int number = trader.account.number;
  const std::string line = OrderTextOf(form, number);
  const std::uint64_t id = TakeAdmitted(trader, line);
  ++counters_.program_orders;
  if (LogsDebug())
    Log(LogText("program order ", static_cast<std::int64_t>(id), " (", order.client_id,
                ") from trader ", std::int64_t{number}, ": ", line));
  trader.client.Opened(order.client_id, id);
  SendReport(NewReport(trader, id, order));
  Submit(number, id, form, line, admission.hold);
}

OrderReport Venue::NewReport(const TraderState& trader, std::uint64_t id,
                             const ClientOrder& order) const {
  OrderReport r;
  r.type = ReportType::kNew;
  r.trader_id = trader.account.id;
  r.order_id = id;
  r.client_id = r.orig_client_id = order.client_id;
  r.order = order;
  r.left_shares = order.shares;
  r.time_ms = clock_.NowMs();
  r.exec_id = ExecId(id, 'N');
  return r;
}

void Venue::CancelClientOrder(ConnId conn, const std::string& client_id,
                              const std::string& orig_client_id, bool replace) {
  auto c = conns_.find(conn);
  if (c == conns_.end() || !c->second.program || c->second.trader == 0) return;
  TraderState& trader = traders_.at(c->second.trader);
  if (replace) return RefuseReplace(trader, client_id, orig_client_id);
  if (const auto open = trader.client.FindOpen(orig_client_id)) {
    if (LogsDebug())
      Log("cancel order " + std::to_string(*open) + " of trader " +
          std::to_string(trader.account.number) + " (" + orig_client_id + ")");
    return CancelOpen(*open, End::kCanceled, client_id);
  }
  Refused(RefusalKind::kUnknownCancel);
  OrderReport r = CancelRefusal(trader, client_id, orig_client_id);
  r.text = r.order_id == 0                  ? "Cancel refused: no open order has that ClOrdID."
           : r.state == OrderState::kFilled ? "Cancel refused: the order is filled."
                                            : "Cancel refused: the order has ended.";
  SendReport(std::move(r));
}

// Replacing is not offered: a program cancels and sends a new order instead.
void Venue::RefuseReplace(const TraderState& trader, const std::string& client_id,
                          const std::string& orig_client_id) {
  OrderReport r = CancelRefusal(trader, client_id, orig_client_id);
  r.replace = true;
  r.text = "Replace is not supported; cancel the order and send a new one.";
  SendReport(std::move(r));
}

// A refused cancel or replace, with the number and state of the order it names, when the
// trader has one by that name.
OrderReport Venue::CancelRefusal(const TraderState& trader, const std::string& client_id,
                                 const std::string& orig_client_id) const {
  OrderReport r;
  r.type = ReportType::kCancelRejected;
  r.state = OrderState::kRejected;
  r.trader_id = trader.account.id;
  r.client_id = client_id;
  r.orig_client_id = orig_client_id;
  r.time_ms = clock_.NowMs();
  if (const auto open = trader.client.FindOpen(orig_client_id)) {
    const OpenOrder& order = orders_.at(*open);
    r.order_id = *open;
    r.state = StateOf(order.shares, order.filled);
  } else if (const ClientOrders::Ended* ended = trader.client.FindEnded(orig_client_id)) {
    r.order_id = ended->id;
    r.state = ended->state;
  }
  return r;
}

void Venue::ClientOrderStatus(ConnId conn, const std::string& client_id) {
  auto c = conns_.find(conn);
  if (c == conns_.end() || !c->second.program || c->second.trader == 0) return;
  TraderState& trader = traders_.at(c->second.trader);
  OrderReport r;
  if (const auto open = trader.client.FindOpen(client_id)) {
    r = ReportOf(trader, *open, orders_.at(*open), ReportType::kStatus);
  } else if (const ClientOrders::Ended* e = trader.client.FindEnded(client_id)) {
    r.trader_id = trader.account.id;
    r.order_id = e->id;
    r.order = ClientOrderOf(e->form, client_id);
    r.state = e->state;
    r.filled_shares = e->filled;
    r.filled_cents = e->filled_cents;
    r.time_ms = clock_.NowMs();
  } else {
    r.trader_id = trader.account.id;
    r.state = OrderState::kRejected;
    r.order.client_id = client_id;
    r.time_ms = clock_.NowMs();
    r.text = "Unknown order.";
  }
  r.type = ReportType::kStatus;
  r.client_id = r.orig_client_id = client_id;
  r.exec_id = ExecId(TakeOrderId(), 'S');
  SendReport(std::move(r));
}

// A restored order that had traded gets back what its fills cost, from its stored execution
// lines, so that its average price goes on from where it was.
void Venue::RestoreFilledCents() {
  std::int64_t since = -1;
  for (const auto& [id, order] : orders_) {
    if (!order.client_id.empty() && order.filled > 0) {
      since = since < 0 ? order.placed_ms : std::min(since, order.placed_ms);
    }
  }
  if (since < 0) return;
  store_.ScanExecutionsSince(since, [&](const accounts::StoredExecution& e) {
    auto it = orders_.find(e.order_id);
    std::int64_t shares = 0, cents = 0;
    if (it == orders_.end() || it->second.client_id.empty() ||
        !ReadExecutionLine(e.line, shares, cents)) {
      return;
    }
    it->second.filled_cents += shares * cents;
  });
}

// A program's day order whose close passed while the exchange was down is reported expired
// at the start, as it would have been at the close.
void Venue::ExpiredWhileAway(const accounts::StoredOrder& stored, TraderState& trader) {
  const engine::ParseResult parsed = engine::ParseOrderText(stored.line);
  if (stored.client_id.empty() || !parsed.order) return;
  OpenOrder order{.trader = stored.trader,
                  .instrument = parsed.order->instrument,
                  .slot = engine::kNoSlot,
                  .line = stored.line,
                  .tif = parsed.order->tif,
                  .placed_ms = stored.placed_ms,
                  .hold = {}};
  order.client_id = stored.client_id;
  const engine::ParsedOrder& p = *parsed.order;
  order.SetForm(p.side, p.kind, p.aon, p.price, p.shares);
  order.filled = std::max<engine::Qty>(0, order.shares - stored.remaining);
  if (order.filled > 0) {
    store_.ScanExecutionsSince(stored.placed_ms, [&](const accounts::StoredExecution& e) {
      std::int64_t shares = 0, cents = 0;
      if (e.order_id == stored.id && ReadExecutionLine(e.line, shares, cents)) {
        order.filled_cents += shares * cents;
      }
    });
  }
  ReportEnd(trader, stored.id, order, End::kExpired, {});
}

std::vector<DepthPicture> Venue::ChangedPictures() {
  return pictures_.Changed(books_, stats_);
}

}  // namespace zve::venue
