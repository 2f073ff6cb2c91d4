// The operator's actions on the running venue: the traders' table, cash deposited or withdrawn,
// traders disabled and enabled, their orders cancelled, instruments halted and resumed. The
// control socket and the commands that reach these are the operations layer's.
#include <optional>
#include <string>

#include "link/records.h"
#include "server/engine/risk.h"
#include "server/venue/venue.h"
#include "server/venue/wire.h"

namespace zve::venue {

namespace rec = zv::records;

namespace {

// Cash a deposit may bring an account up to: the largest opening balance add-trader takes, far
// inside what a fill's arithmetic allows.
constexpr std::int64_t kMaxCashCents = 100'000'000'000'000;

std::string Dollars(std::int64_t cents) {
  const std::string c = std::to_string(cents % 100);
  return "$" + std::to_string(cents / 100) + "." + (c.size() < 2 ? "0" : "") + c;
}

// What a refused withdrawal says: the cash, and when less may be withdrawn, what holds the rest.
std::string WithdrawalRefusal(std::int64_t cents, std::int64_t cash, std::int64_t free,
                              const engine::Holdings& holdings) {
  const std::string asked = "the withdrawal of " + Dollars(cents) + " is more than ";
  if (free >= cash) return asked + "the trader's cash of " + Dollars(cash);
  bool short_position = false;
  for (engine::Shares shares : holdings.shares) short_position |= shares < 0;
  return asked + "the " + Dollars(free) + " that may be withdrawn: of the trader's cash of " +
         Dollars(cash) + ", " + Dollars(cash - free) + " is held by " +
         (short_position ? "open orders and short positions" : "open orders") +
         " (cancel-orders frees what orders hold)";
}

}  // namespace

// Traders are numbered from 1 without gaps and never removed. The venue holds all of them but
// those added while it runs and not seen since, which the tables give without waiting for the
// journal (the venue has not written to them), so the venue never waits for the tables here.
std::vector<Venue::TraderRow> Venue::TraderRows() {
  std::vector<TraderRow> rows;
  for (int number = 1; number <= accounts::kMaxTraderNumber; ++number) {
    const TraderState* held = FindTrader(number);
    std::optional<accounts::Trader> stored;
    if (!held && !(stored = store_.LoadTrader(number))) break;
    const accounts::Trader& account = held ? held->account : *stored;
    TraderRow row;
    row.number = number;
    row.id = account.id;
    row.cash_cents = account.cash_cents;
    row.equity_cents = account.cash_cents;
    for (std::size_t i = 0; i < accounts::kPositions; ++i) {
      row.equity_cents += account.positions[i].shares * stats_[i].last;
    }
    row.open_orders = held ? held->open.size() : 0;
    row.enabled = !disabled_.count(number);
    row.connected = held && (!held->sessions.empty() || !held->programs.empty());
    rows.push_back(std::move(row));
  }
  return rows;
}

// A withdrawal takes at most the cash that the open orders and short positions leave free
// (what the order checks keep), so that no fill afterwards can take cash below zero; the
// operator may cancel the orders first. The new cash goes out through the venue's batch like a
// fill's, so the journal covers it and the trader's clients get the account record once it is
// written.
std::string Venue::MoveCash(int number, std::int64_t cents) {
  TraderState& trader = LoadedTrader(number);
  const std::int64_t cash = trader.account.cash_cents;
  if (cents < 0) {
    const engine::Holdings holdings = HoldingsOf(trader);
    const std::int64_t free = engine::WithdrawableCents(holdings, trader.exposure);
    if (-cents > free) return WithdrawalRefusal(-cents, cash, free, holdings);
  }
  if (cents > 0 && cash + cents > kMaxCashCents) {
    return "the deposit would take the trader's cash past " + Dollars(kMaxCashCents);
  }
  trader.account.cash_cents += cents;
  trader.account.results.baseline_cents += cents;  // cash brought in or taken out is no P&L
  MarkAccount(trader, 0);
  pending_movements_.push_back({number, cents, clock_.NowMs()});
  Log((cents < 0 ? "operator withdrew " : "operator deposited ") +
      Dollars(cents < 0 ? -cents : cents) + (cents < 0 ? " from trader " : " to trader ") +
      std::to_string(number));
  SendToTrader(trader, AccountRecordBytes(trader.account));
  return {};
}

// A disabled trader is logged off at once and its open orders are cancelled; the flag goes out
// in the venue's next batch, so it holds across restarts (the journal replays it), and the venue
// never waits for the tables here.
std::string Venue::SetEnabled(int number, bool enabled) {
  if (!FindTrader(number) && !store_.LoadTrader(number)) return "no such trader";
  pending_traders_.push_back({number, !enabled, std::nullopt});
  if (enabled) {
    disabled_.erase(number);
    Log("operator enabled trader " + std::to_string(number));
    return {};
  }
  disabled_.insert(number);
  Log("operator disabled trader " + std::to_string(number));
  TraderState& trader = LoadedTrader(number);
  CancelAllOrders(number);
  const std::set<ConnId> sessions = trader.sessions;
  // Each connection stays open without a trader, as before a log-on: closing it would throw
  // away the cancel records and the notice before they are written.
  for (ConnId conn : sessions) {
    Notice(conn, "You are logged off: the exchange has disabled this account.");
    conns_.at(conn).trader = 0;
  }
  trader.sessions.clear();
  for (ConnId conn : trader.programs) {
    conns_.at(conn).trader = 0;
    transport_.EndProgram(conn, "You are logged off: the exchange has disabled this account.");
  }
  trader.programs.clear();
  return {};
}

// The new hash is the venue's from now on: a log-on right after this checks against it, though
// the tables may get it only later.
std::string Venue::SetPasswordHash(int number, const std::string& password_hash) {
  if (!FindTrader(number) && !store_.LoadTrader(number)) return "no such trader";
  new_hashes_[number] = password_hash;
  pending_traders_.push_back({number, std::nullopt, password_hash});
  return {};
}

// IDs never change and traders are never removed, so a number once found stays right; an ID not
// found is asked again next time, since add-trader may add it while the venue runs.
std::optional<int> Venue::TraderNumber(const std::string& id) {
  if (const auto known = KnownNumber(id)) return known;
  const auto credentials = id.empty() ? std::nullopt : store_.Credentials(id);
  if (!credentials) return std::nullopt;
  trader_numbers_[id] = credentials->second;
  return credentials->second;
}

std::size_t Venue::CancelAllOrders(int number) {
  TraderState& trader = LoadedTrader(number);
  const std::vector<std::uint64_t> open(trader.open.begin(), trader.open.end());
  for (std::uint64_t id : open) CancelOpen(id, End::kByExchange);
  if (!open.empty()) {
    Log("operator cancelled " + std::to_string(open.size()) + " orders of trader " +
        std::to_string(number));
  }
  return open.size();
}

void Venue::SetHalted(int instrument, bool halted) {
  std::string what = "all trading";
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
    if (instrument < 0 || i == instrument) halted_[i] = halted;
  }
  if (instrument >= 0) what = "trading in " + std::string(engine::kSymbols[instrument]);
  Headline("The exchange has " + std::string(halted ? "halted " : "resumed ") + what + ".");
}

}  // namespace zve::venue
