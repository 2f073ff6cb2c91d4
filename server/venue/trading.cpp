// The venue's trading part: the desktop's orders (parsed into the order form and admitted), fills
// with their executions and account states, cancels, day-order expiry, restoring open orders and
// the market makers' steps. The rules of admission are the venue's admission part.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "link/records.h"
#include "server/venue/log_text.h"
#include "server/venue/order_form.h"
#include "server/venue/venue.h"
#include "server/venue/wire.h"

namespace zve::venue {

namespace rec = zv::records;

namespace {

// Execution lines number a trader's orders 1, 2, 3 ... in the order they first trade within a
// numbering day, so that a number never stands for two orders in what the trader sees: the
// day's list of executions, which the client saves and empties at 23:30 UTC, when the
// numbering day begins. The line has six columns for it.
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kNumberingShiftMs = 30 * 60'000;

std::int64_t NumberingDay(std::int64_t ms) {
  return (ms + kNumberingShiftMs) / kDayMs;
}

// Moves a position by a trade: buying adds to a long position at a new average, selling out of
// it keeps the average (the difference is realised in the cash), and a position that changes
// sign starts again at the trade price.
void ApplyTrade(accounts::Trader& account, std::size_t instrument, std::int64_t delta,
                engine::Price price) {
  accounts::Position& p = account.positions[instrument];
  account.cash_cents -= delta * price;
  const double dollars = price / 100.0;
  const std::int64_t after = p.shares + delta;
  if (p.shares == 0 || (p.shares > 0) == (delta > 0)) {
    p.average = (p.average * std::llabs(p.shares) + dollars * std::llabs(delta)) /
                static_cast<double>(std::llabs(after));
  } else if (after == 0) {
    p.average = 0;
  } else if ((after > 0) != (p.shares > 0)) {
    p.average = dollars;
  }
  p.shares = after;
}

}  // namespace

// The desktop's front: the record's order text is parsed into the form and admitted; the text
// as sent is what the trader's sessions see echoed and what is stored. A text that does not
// parse is refused as the market hours would refuse it first.
void Venue::PlaceOrder(ConnId conn, std::string_view record) {
  const Connection& c = conns_.at(conn);
  if (c.trader == 0) {
    Refused(RefusalKind::kNotLoggedOn);
    return Notice(conn, "Please log on to place orders.");
  }
  const std::string line(record.substr(rec::order::kLine, rec::order::kLineSize));
  const std::string who = "trader " + std::to_string(c.trader);
  const engine::ParseResult parsed = engine::ParseOrderText(line);
  const bool readable = parsed.order && parsed.order->trader == c.trader;
  TraderState& trader = traders_.at(c.trader);
  const OrderForm form = readable ? FormOf(*parsed.order) : OrderForm{};
  const Admission admission = readable ? Admit(trader, form) : Unreadable(parsed);
  if (const auto& refusal = admission.refusal) {
    Refused(refusal->kind);
    Log("refused order (" + refusal->why + ") from " + who + ": " + line);
    return Notice(conn, refusal->text);
  }
  const std::uint64_t id = TakeAdmitted(trader, line);
  if (LogsDebug()) Log(LogText("order ", static_cast<std::int64_t>(id), " from ", who, ": ", line));
  Submit(c.trader, id, form, line, admission.hold);
}

// A desktop text that did not parse, or named another trader.
Venue::Admission Venue::Unreadable(const engine::ParseResult& parsed) const {
  if (auto closed = ClosedRefusal()) return {std::move(closed), {}};
  return {OrderRefusal(RefusalKind::kMalformed,
                       parsed.order ? "the trader number is not yours" : std::string(parsed.error)),
          {}};
}

std::uint64_t Venue::TakeAdmitted(const TraderState& trader, std::string_view line) {
  SendToTrader(trader, TextRecordBytes(rec::kOrderCode, line));
  ++counters_.orders;
  return TakeOrderId();
}

std::uint64_t Venue::Submit(int trader, std::uint64_t id, const OrderForm& form,
                            const std::string& line, const engine::Hold& hold) {
  return Submit(trader, form.instrument, EngineOrderOf(id, form, trader), line, form.tif, hold,
                form.client_id);
}

// Every order enters the open list before matching, so the events of its own fills find it;
// what is still open afterwards is stored.
std::uint64_t Venue::Submit(int trader, int instrument, const engine::Order& order,
                            const std::string& line, engine::TimeInForce tif,
                            const engine::Hold& hold, const std::string& client_id) {
  const std::int64_t now = clock_.NowMs();
  OpenOrder& open = orders_
                        .emplace(order.id, OpenOrder{.trader = trader,
                                                     .instrument = instrument,
                                                     .slot = engine::kNoSlot,
                                                     .line = line,
                                                     .tif = tif,
                                                     .placed_ms = now,
                                                     .hold = hold})
                        .first->second;
  open.client_id = client_id;
  open.SetForm(order.side, order.kind, order.aon, order.price, order.qty);
  open.immediacy = order.immediacy;
  TraderState& state = traders_.at(trader);
  // Order ids only grow, so each one belongs at the end of the trader's list.
  state.open.insert(order.id);
  state.exposure.Add(instrument, hold);
  events_.clear();
  const engine::Slot slot = books_[instrument].Submit(order, events_);
  auto it = orders_.find(order.id);
  if (it != orders_.end()) it->second.slot = slot;
  HandleEvents(instrument);
  it = orders_.find(order.id);
  if (it == orders_.end()) return order.id;
  if (!traders_.at(trader).internal) {
    StoreOrder(
        {order.id, trader, line, books_[instrument].Remaining(slot, order.id), now, client_id});
  }
  return order.id;
}

void Venue::HandleEvents(int instrument) {
  for (const engine::Event& e : events_) {
    if (e.type == engine::Event::Type::kFill) {
      ApplyFill(instrument, e);
    } else {
      OrderEnded(e.id, e.self_trade ? End::kSelfTrade : End::kDone);
    }
  }
  ++stats_[instrument].version;  // the book changed even when nothing traded
  CheckLargeMoves(instrument);
}

void Venue::ApplyFill(int instrument, const engine::Event& e) {
  stats_[instrument].Trade(e.price, e.qty);
  pictures_.Traded(instrument, e.qty);
  ++counters_.executions;
  board_.Add(Board::Trade{clock_.NowMs(), instrument, e.price, e.qty});
  const engine::Side maker_side =
      e.taker_side == engine::Side::kBuy ? engine::Side::kSell : engine::Side::kBuy;
  TraderState& taker = traders_.at(static_cast<int>(e.owner));
  TraderState& maker = traders_.at(static_cast<int>(e.maker_owner));
  for (auto [id, trader] : {std::pair{e.id, &taker}, std::pair{e.maker_id, &maker}}) {
    auto it = orders_.find(id);
    if (it != orders_.end()) trader->exposure.Filled(instrument, it->second.hold, e.qty);
  }
  Execution(taker, e.id, e.taker_side, e.qty, instrument, e.price);
  Execution(maker, e.maker_id, maker_side, e.qty, instrument, e.price);
  if (e.maker_left > 0 && !maker.internal) StoreRemaining(e.maker_id, e.maker_left);
}

void Venue::Execution(TraderState& trader, std::uint64_t order_id, engine::Side side,
                      engine::Qty qty, int instrument, engine::Price price) {
  const std::int64_t delta = side == engine::Side::kBuy ? qty : -static_cast<std::int64_t>(qty);
  ApplyTrade(trader.account, static_cast<std::size_t>(instrument), delta, price);
  if (trader.internal) return;
  ++trader.account.results.trades;
  trader.account.results.shares += qty;
  const std::int64_t now = clock_.NowMs();
  std::string line = engine::ExecutionLine(side, qty, instrument, price, UtcTime(now),
                                           ShownNumber(trader, order_id, now));
  MarkAccount(trader, 1u << instrument);
  if (LogsDebug())
    Log(LogText("execution trader ", std::int64_t{trader.account.number}, ": ", line));
  SendToTrader(trader, TextRecordBytes(rec::kExecutionCode, line));
  SendToTrader(trader, AccountRecordBytes(trader.account));
  auto it = orders_.find(order_id);
  if (it != orders_.end()) ReportFill(trader, order_id, it->second, qty, price);
  pending_executions_.push_back({order_id, trader.account.number, std::move(line), now});
}

// An order that filled or whose rest was cancelled leaves the trader's list with a cancel
// record carrying its line; one cancelled because it met the trader's own order is followed by
// a notice that says so.
void Venue::OrderEnded(std::uint64_t id, End end, const std::string& cancel_id) {
  auto it = orders_.find(id);
  if (it == orders_.end()) return;
  TraderState& trader = traders_.at(it->second.trader);
  trader.open.erase(id);
  trader.exposure.Ended(it->second.instrument, it->second.hold);
  if (!trader.internal) {
    StoreOrderEnd(id);
    SendToTrader(trader, TextRecordBytes(rec::kCancelCode, it->second.line));
    ReportEnd(trader, id, it->second, end, cancel_id);
    if (end == End::kSelfTrade) {
      Log("order " + std::to_string(id) + " of trader " + std::to_string(it->second.trader) +
          " cancelled: it met the trader's own order");
      SendToTrader(trader,
                   TextRecordBytes(rec::kNoticeCode,
                                   "Order cancelled: it would have traded with your own order."));
    }
  }
  orders_.erase(it);
}

// An order's fills are handled while it is still open, so it is always found.
std::uint32_t Venue::ShownNumber(TraderState& trader, std::uint64_t order_id, std::int64_t now) {
  auto it = orders_.find(order_id);
  if (it == orders_.end()) return 0;
  OpenOrder& order = it->second;
  const std::int64_t day = NumberingDay(now);
  if (order.shown_day != day) {
    if (trader.shown_day != day) {
      trader.shown_day = day;
      trader.shown_today = 0;
    }
    order.shown = ++trader.shown_today;
    order.shown_day = day;
  }
  return order.shown;
}

std::uint32_t Venue::ShownNumber(std::uint64_t order_id) const {
  auto it = orders_.find(order_id);
  if (it == orders_.end() || it->second.shown_day != NumberingDay(clock_.NowMs())) return 0;
  return it->second.shown;
}

// Every number still to be given today goes to an open order or a new one, so a new order is
// taken only while that many fit the line's columns.
bool Venue::NumbersLeft(const TraderState& trader, std::int64_t now) const {
  const std::uint32_t used = trader.shown_day == NumberingDay(now) ? trader.shown_today : 0;
  return used + trader.open.size() < kMaxShown;
}

void Venue::OpenIds::insert(std::uint64_t id) {
  if (ids_.empty() || ids_.back() < id) return ids_.push_back(id);
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (it == ids_.end() || *it != id) ids_.insert(it, id);
}

// A trader whose many orders have ended gives their room back.
void Venue::OpenIds::erase(std::uint64_t id) {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (it == ids_.end() || *it != id) return;
  ids_.erase(it);
  if (ids_.capacity() > 64 && ids_.size() < ids_.capacity() / 4) ids_.shrink_to_fit();
}

void Venue::CancelOpen(std::uint64_t id, End end, const std::string& cancel_id) {
  auto it = orders_.find(id);
  if (it == orders_.end()) return;
  books_[it->second.instrument].Cancel(it->second.slot, id);
  ++stats_[it->second.instrument].version;
  OrderEnded(id, end, cancel_id);
}

void Venue::CancelOrder(ConnId conn, std::string_view record) {
  const Connection& c = conns_.at(conn);
  if (c.trader == 0) return Notice(conn, "Please log on to cancel orders.");
  const std::string line = rec::RecordText(record);
  for (std::uint64_t id : traders_.at(c.trader).open) {
    if (std::string_view(orders_.at(id).line) != line) continue;
    if (LogsDebug())
      Log("cancel order " + std::to_string(id) + " of trader " + std::to_string(c.trader));
    CancelOpen(id);
    return;
  }
  Refused(RefusalKind::kUnknownCancel);
  Log("refused cancel from trader " + std::to_string(c.trader) + ": " + line);
  Notice(conn, "Cancel refused: you have no open order with that line.");
}

// Numbers are reserved a block at a time, in the batch that carries the block's first order, so
// that the batch that makes a number known has also kept it from being given again.
std::uint64_t Venue::TakeOrderId() {
  constexpr std::uint64_t kBlock = 1'000'000;
  if (next_id_ >= reserved_ids_) {
    reserved_ids_ = next_id_ + kBlock;
    reserve_pending_ = true;
  }
  return next_id_++;
}

void Venue::StoreOrder(const accounts::StoredOrder& row) {
  PendingOrder& p = pending_orders_[row.id];
  p.insert = true;
  p.row = row;
}

void Venue::StoreRemaining(std::uint64_t id, std::int32_t remaining) {
  PendingOrder& p = pending_orders_[id];
  p.update = true;
  p.row.id = id;
  p.row.remaining = remaining;
}

void Venue::StoreOrderEnd(std::uint64_t id) {
  auto it = pending_orders_.find(id);
  if (it != pending_orders_.end() && it->second.insert) {
    pending_orders_.erase(it);  // never written: nothing to delete
    return;
  }
  pending_orders_[id].erase = true;
}

void Venue::Persist() {
  store_.Write(TakeWrites());
}

void Venue::MarkAccount(TraderState& trader, unsigned positions) {
  trader.dirty_positions |= positions;
  if (std::exchange(trader.account_dirty, true)) return;
  dirty_accounts_.push_back(trader.account.number);
}

// The batch gets the executions in one allocation of its own size; the venue's list keeps its
// room, where handing the list itself over made it grow from nothing again in every batch.
accounts::WriteBatch Venue::TakeWrites() {
  accounts::WriteBatch batch;
  batch.executions.assign(std::make_move_iterator(pending_executions_.begin()),
                          std::make_move_iterator(pending_executions_.end()));
  pending_executions_.clear();
  batch.movements.swap(pending_movements_);
  batch.inserted_orders.reserve(pending_orders_.size());
  for (const auto& [id, p] : pending_orders_) {
    if (p.erase) {
      batch.deleted_orders.push_back(id);
    } else if (p.insert) {
      batch.inserted_orders.push_back(p.row);
    } else if (p.update) {
      batch.updated_orders.emplace_back(id, p.row.remaining);
    }
  }
  pending_orders_.clear();
  batch.accounts.reserve(dirty_accounts_.size());
  for (int number : dirty_accounts_) {
    TraderState& trader = traders_.at(number);
    const accounts::Trader& account = trader.account;
    batch.accounts.push_back({number, account.cash_cents, trader.dirty_positions, account.positions,
                              true, account.results});
    trader.account_dirty = false;
    trader.dirty_positions = 0;
  }
  dirty_accounts_.clear();
  if (std::exchange(reserve_pending_, false)) batch.reserved_ids = reserved_ids_;
  batch.traders.swap(pending_traders_);
  batch.reset = std::exchange(pending_reset_, std::nullopt);
  batch.saved.swap(pending_saved_);
  return batch;
}

void Venue::EndDayOrders() {
  std::vector<std::uint64_t> ending;
  for (const auto& [id, order] : orders_) {
    if (order.tif == engine::TimeInForce::kDay && !traders_.at(order.trader).internal) {
      ending.push_back(id);
    }
  }
  std::sort(ending.begin(), ending.end());
  for (std::uint64_t id : ending) CancelOpen(id, End::kExpired);
  if (!ending.empty()) Log("day orders ended: " + std::to_string(ending.size()));
}

// Puts the stored open orders back on the books in their old time priority; day orders whose
// session has ended since are dropped.
void Venue::Restore() {
  next_id_ = std::max(store_.NextOrderId(), store_.ReservedOrderIds());
  for (accounts::Trader& t : store_.LoadTraders()) traders_[t.number].account = std::move(t);
  for (int number : store_.DisabledTraders()) disabled_.insert(number);
  const std::int64_t now = clock_.NowMs();
  for (const accounts::StoredOrder& stored : store_.LoadOpenOrders()) {
    const auto parsed = engine::ParseOrderText(stored.line);
    TraderState* trader = FindTrader(stored.trader);
    if (!parsed.order || !trader || stored.remaining <= 0 ||
        (parsed.order->tif == engine::TimeInForce::kDay &&
         config_.hours.SessionEndedBetween(stored.placed_ms, now))) {
      store_.DeleteOrder(stored.id);
      if (parsed.order && trader && stored.remaining > 0) ExpiredWhileAway(stored, *trader);
      continue;
    }
    RestoreOrder(stored, *parsed.order, *trader);
  }
  RestoreShownNumbers();
  RestoreFilledCents();
}

// The numbers given today come back from today's execution lines, so that a restart neither
// gives an open order a second number nor gives a number twice.
void Venue::RestoreShownNumbers() {
  const std::int64_t day = NumberingDay(clock_.NowMs());
  store_.ScanExecutionsSince(day * kDayMs - kNumberingShiftMs, [&](const auto& e) {
    TraderState* trader = FindTrader(e.trader);
    if (!trader || e.line.size() < engine::kExecutionLineSize) return;
    const auto shown = static_cast<std::uint32_t>(
        std::strtoul(e.line.c_str() + engine::kExecutionLineSize - 6, nullptr, 10));
    if (trader->shown_day != day) {
      trader->shown_day = day;
      trader->shown_today = 0;
    }
    trader->shown_today = std::max(trader->shown_today, shown);
    auto it = orders_.find(e.order_id);
    if (it != orders_.end()) {
      it->second.shown = shown;
      it->second.shown_day = day;
    }
  });
}

// An order is restored even past today's limits (they may have been lower when it was placed);
// it then counts against the trader's room for new orders. What is left of it can never be
// more than the order's shares.
void Venue::RestoreOrder(const accounts::StoredOrder& stored, const engine::ParsedOrder& parsed,
                         TraderState& trader) {
  const OrderForm form = FormOf(parsed);
  engine::Qty remaining = stored.remaining;
  if (remaining > form.shares) {
    Log("order " + std::to_string(stored.id) + " had " + std::to_string(remaining) +
        " shares left of " + std::to_string(form.shares) + "; restored with " +
        std::to_string(form.shares));
    remaining = form.shares;
    StoreRemaining(stored.id, remaining);
  }
  OrderForm rest = form;
  rest.shares = remaining;
  const engine::Hold hold = CheckOrder(trader, rest).hold;
  const engine::Slot slot =
      books_[form.instrument].Restore(EngineOrderOf(stored.id, rest, parsed.trader));
  OpenOrder& open = orders_
                        .emplace(stored.id, OpenOrder{.trader = stored.trader,
                                                      .instrument = form.instrument,
                                                      .slot = slot,
                                                      .line = stored.line,
                                                      .tif = form.tif,
                                                      .placed_ms = stored.placed_ms,
                                                      .hold = hold})
                        .first->second;
  open.SetForm(form.side, form.kind, form.aon, form.price, form.shares);
  open.filled = form.shares - remaining;
  open.client_id = stored.client_id;
  if (!open.client_id.empty()) trader.client.Opened(open.client_id, stored.id);
  trader.open.insert(stored.id);
  trader.exposure.Add(form.instrument, hold);
}

void Venue::MarketStep() {
  simulator_.Step();
  // A halted instrument keeps the makers' last quotes and gets no noise orders, so nothing
  // trades in it until it resumes.
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
    if (!halted_[i]) Requote(i);
  }
  for (const market::NoiseOrder& n : simulator_.Noise()) {
    if (halted_[n.instrument]) continue;
    const engine::Order order{TakeOrderId(), kNoiseNumber, n.side, engine::Kind::kMarket,
                              false,         n.qty,        0};
    Submit(kNoiseNumber, n.instrument, order, "", engine::TimeInForce::kDay);
  }
}

void Venue::Shock(int instrument, double percent) {
  simulator_.Shock(instrument, percent);
  if (!config_.market_makers || !session_open_) return;
  // The composite follows every stock, so it requotes too.
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
    if (!halted_[i]) Requote(i);
  }
}

void Venue::Requote(int instrument) {
  for (std::uint64_t id : maker_orders_[instrument]) CancelOpen(id);
  maker_orders_[instrument].clear();
  for (const market::MakerQuote& q : simulator_.Quotes(instrument)) {
    const engine::Order order{TakeOrderId(), kMakerNumber, q.side, engine::Kind::kLimit,
                              false,         q.qty,        q.price};
    const std::uint64_t id = Submit(kMakerNumber, instrument, order, "", engine::TimeInForce::kDay);
    if (orders_.count(id)) maker_orders_[instrument].push_back(id);
  }
}

}  // namespace zve::venue
