// The operator's commands on both ends of the control socket: the zve-server subcommands that
// build a request and print its answer, and the server's side that checks a request and calls
// the venue. Requests and answers are JSON objects, one line each.
#include "server/ops/commands.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "server/engine/order_text.h"
#include "server/ops/control.h"
#include "server/ops/lesson_json.h"
#include "server/ops/results.h"
#include "server/ops/roster.h"
#include "server/ops/statement.h"

namespace zve::ops {

using nlohmann::json;

namespace {

// Counted in whole dollars. In cents the limit is 100,000,000,000,000, which leaves ample room in
// 64 bits.
constexpr std::int64_t kMaxAmountDollars = 1'000'000'000'000;

// Error and Done make the two answers that Send understands. dump without an indent escapes line
// breaks inside the text, so an answer stays on one line.
std::string Error(const std::string& text) {
  return json{{"ok", false}, {"error", text}}.dump();
}

std::string Done(const std::string& text) {
  return json{{"ok", true}, {"message", text}}.dump();
}

// StoredRows in cli.cpp builds the same keys for when no server runs; a key changed here must
// change there and in PrintTable.
json RowsJson(const std::vector<venue::Venue::TraderRow>& rows) {
  json list = json::array();
  for (const auto& r : rows) {
    list.push_back({{"number", r.number},
                    {"id", r.id},
                    {"cash_cents", r.cash_cents},
                    {"equity_cents", r.equity_cents},
                    {"open_orders", r.open_orders},
                    {"enabled", r.enabled},
                    {"connected", r.connected}});
  }
  return list;
}

// -1 for every instrument, -2 for a symbol that does not exist.
int InstrumentOf(const std::string& symbol) {
  if (symbol.empty()) return -1;
  for (std::size_t i = 0; i < engine::kSymbols.size(); ++i) {
    if (engine::kSymbols[i] == symbol) return static_cast<int>(i);
  }
  return -2;
}

std::string Halt(venue::Venue& venue, const std::string& symbol, bool halted) {
  // An unknown symbol must be turned away before SetHalted, while -1 is passed on to mean all
  // instruments.
  const int instrument = InstrumentOf(symbol);
  if (instrument == -2) return Error("unknown symbol \"" + symbol + "\": one of ZVC ZVH ZVN ZVL");
  venue.SetHalted(instrument, halted);
  const std::string what = symbol.empty() ? "all instruments" : symbol;
  return Done((halted ? "halted " : "resumed ") + what);
}

std::string MoveCash(venue::Venue& venue, int number, const json& in, bool deposit) {
  const auto cents = AmountCents(in.value("amount", ""));
  // A minus sign isn't a digit, so AmountCents has already refused negative text; zero, as in
  // "0.00", parses and is refused here.
  if (!cents || *cents == 0) {
    return Error(
        "the amount must be a positive number of dollars such as 2500 or 2500.50, at "
        "most 1000000000000");
  }
  // The sign carries the direction: withdrawing 25.50 passes -2550. An empty string back means it
  // was done.
  const std::string error = venue.MoveCash(number, deposit ? *cents : -*cents);
  if (!error.empty()) return Error(error);
  return Done((deposit ? "deposited $" : "withdrew $") + Dollars(*cents));
}

// The commands that name a trader.
std::string ForTrader(venue::Venue& venue, const std::string& command, const json& in) {
  const std::string id = in.value("trader", "");
  // The trader is looked up before the command is, so an unknown command without a valid trader is
  // answered with the unknown trader.
  const auto found = venue.TraderNumber(id);
  if (!found) return Error("unknown trader ID \"" + id + "\"");
  const int number = *found;
  if (command == "deposit" || command == "withdraw") {
    return MoveCash(venue, number, in, command == "deposit");
  }
  if (command == "disable" || command == "enable") {
    const std::string error = venue.SetEnabled(number, command == "enable");
    return error.empty() ? Done(id + (command == "enable" ? " enabled" : " disabled"))
                         : Error(error);
  }
  if (command == "cancel-orders") {
    return Done("cancelled " + std::to_string(venue.CancelAllOrders(number)) + " orders of " + id);
  }
  if (command == "reset-password") {
    const std::string hash = in.value("hash", "");
    // Only the beginning is compared, which is enough to keep a plain password sent by mistake
    // from being stored as a hash.
    if (hash.rfind("$argon2id$", 0) != 0) return Error("the request carries no password hash");
    const std::string error = venue.SetPasswordHash(number, hash);
    return error.empty() ? Done("password of " + id + " changed") : Error(error);
  }
  return Error("unknown command \"" + command + "\"");
}

}  // namespace

// Works in whole numbers, so no cent is lost to rounding: "2500.5" gives whole 2500 and cents 50,
// so 250050. Refused with nullopt are empty text, ".50", "2500.", "1.234" and anything with a
// sign, a space or a comma.
std::optional<std::int64_t> AmountCents(const std::string& text) {
  std::int64_t whole = 0, cents = 0;
  std::size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    whole = whole * 10 + (text[i] - '0');
    // Checked at each digit, so whole never gets near overflow however long the text is.
    if (whole > kMaxAmountDollars) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  if (i < text.size()) {
    // The index moves past the point here, so the two tests after it look at what follows.
    if (text[i++] != '.' || i == text.size() || text.size() - i > 2) return std::nullopt;
    for (std::size_t d = 0; d < 2; ++d) {
      // A missing second digit counts as 0, which makes ".5" fifty cents and not five.
      const char c = i + d < text.size() ? text[i + d] : '0';
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      cents = cents * 10 + (c - '0');
    }
  }
  return whole * 100 + cents;
}

// Answers each request with one JSON text, failures included: JSON that doesn't parse, a field of
// the wrong type and a standard exception from the venue all end as an error answer, not as an
// exception in the caller.
std::string Execute(venue::Venue& venue, accounts::Store& /*store*/, const std::string& request) {
  try {
    const json in = json::parse(request);
    if (!in.is_object()) return Error("the request is not a JSON object");
    const std::string command = in.value("command", "");
    if (command == "traders")
      return json{{"ok", true}, {"traders", RowsJson(venue.TraderRows())}}.dump();
    if (command == "learn-traders") return LearnTraders(venue);
    if (command == "prices") return Prices(venue);
    if (command == "halt" || command == "resume") {
      return Halt(venue, in.value("symbol", ""), command == "halt");
    }
    if (command.rfind("lesson-", 0) == 0)
      return LessonRequest(venue, command, in, venue.clock().NowMs());
    // Comes last because it takes any name left over and needs a trader; a new command without one
    // must be matched above.
    return ForTrader(venue, command, in);
  } catch (const json::exception& e) {
    // This handler must precede the next, since JSON exceptions are standard exceptions too.
    return Error(std::string("bad request: ") + e.what());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace zve::ops
