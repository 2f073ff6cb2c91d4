// The operator's subcommands of zve-server: each builds its request, sends it over the control
// socket and prints the answer; with no server running, the traders' table is read from the
// database itself, and statements and reports always are. What a request does on the server is
// in the commands' server side; a statement's figures are the statement part's.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "server/engine/order_text.h"
#include "server/ops/commands.h"
#include "server/ops/control.h"
#include "server/ops/lesson_cli.h"
#include "server/ops/results.h"
#include "server/ops/roster.h"
#include "server/ops/statement.h"

namespace zve::ops {

using nlohmann::json;

namespace {

// The table as the running server would give it, read from the database: equity at the prices
// paid, since the last prices live in the server; nobody is connected.
json StoredRows(const std::string& db) {
  accounts::Store store(db);
  // A trader without an open order has no entry until the lookup by number below, which adds one
  // with 0.
  std::map<int, std::size_t> open;
  for (const accounts::StoredOrder& o : store.LoadOpenOrders()) ++open[o.trader];
  const std::vector<int> disabled = store.DisabledTraders();
  json list = json::array();
  for (const accounts::Trader& t : store.LoadTraders()) {
    std::int64_t equity = t.cash_cents;
    for (const accounts::Position& p : t.positions) {
      // The average is in dollars, so times 100 gives cents, and the cast drops the fraction: 3
      // shares at 10.335 count as 3100 cents.
      equity += static_cast<std::int64_t>(static_cast<double>(p.shares) * p.average * 100);
    }
    // The keys must stay those of RowsJson in commands.cpp, since Traders hands either list to the
    // same printing.
    list.push_back(
        {{"number", t.number},
         {"id", t.id},
         {"cash_cents", t.cash_cents},
         {"equity_cents", equity},
         {"open_orders", open[t.number]},
         {"enabled", std::find(disabled.begin(), disabled.end(), t.number) == disabled.end()},
         {"connected", false}});
  }
  return list;
}

// Takes rows from the server and from StoredRows alike. Each row must carry all seven keys with
// these types; nothing here stands in for one that is absent.
void PrintTable(const json& rows) {
  std::printf("%-12s %6s %16s %16s %6s %-8s %s\n", "ID", "Number", "Cash", "Equity", "Open",
              "Enabled", "Connected");
  for (const json& r : rows) {
    // The strings made in the arguments live until printf returns, so their c_str pointers hold
    // for the call.
    std::printf("%-12s %6d %16s %16s %6zu %-8s %s\n", r["id"].get<std::string>().c_str(),
                r["number"].get<int>(), Dollars(r["cash_cents"].get<std::int64_t>()).c_str(),
                Dollars(r["equity_cents"].get<std::int64_t>()).c_str(),
                r["open_orders"].get<std::size_t>(), r["enabled"].get<bool>() ? "yes" : "no",
                r["connected"].get<bool>() ? "yes" : "no");
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  // True for whatever the path names, a directory too; it doesn't tell whether the file is a
  // database.
  return ::stat(path.c_str(), &st) == 0;
}

// One line from standard input, 6 to 12 characters, as add-trader reads it.
std::optional<std::string> ReadPassword() {
  std::string password;
  // Stops once 65 characters are held, so a long input can't grow the string without end; the
  // length check below then refuses it.
  for (int c = std::cin.get(); c != EOF && c != '\n' && password.size() <= 64; c = std::cin.get()) {
    password.push_back(static_cast<char>(c));
  }
  // A line ended by CR LF leaves its CR here: "abcdef" and CR are 7 characters, and 6 once it is
  // dropped.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // The length is in bytes, so a letter that UTF-8 writes in two bytes counts twice.
  if (password.size() < 6 || password.size() > 12) return std::nullopt;
  return password;
}

// The symbols as halt and resume take them: "ZVC, ZVH, ZVN or ZVL".
std::string SymbolChoices() {
  std::string text;
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    // The last symbol gets " or " before it, those between get a comma, and the first gets
    // nothing.
    if (i > 0) text += i + 1 == engine::kInstrumentCount ? " or " : ", ";
    text += engine::kSymbols[i];
  }
  return text;
}

}  // namespace

// The options write into this object's members when the command line is parsed, so it must stay in
// place until Run has read them. Subcommands share members, such as amount_ for deposit and
// withdraw; a member whose option wasn't given keeps its initial value.
Commands::Commands(CLI::App& cli) {
  CLI::App* statement = Add(cli, "statement", "A trader's day: cash, positions, fills, P&L", true);
  statement->add_option("--date", date_, "The UTC day, yyyy-mm-dd; default today");
  statement->add_flag("--csv", csv_, "Print CSV");
  Add(cli, "report", "One line per trader for a day", false)
      ->add_option("--date", date_, "The UTC day, yyyy-mm-dd; default today");
  Add(cli, "traders", "Every trader: cash, equity, open orders, enabled, connected", false)
      ->add_flag("--json", json_, "Print JSON for scripts");
  for (const char* name : {"deposit", "withdraw"}) {
    Add(cli, name,
        name[0] == 'd' ? "Add cash to a trader's account" : "Take cash from a trader's account",
        true)
        ->add_option("AMOUNT", amount_, "Dollars, such as 2500 or 2500.50")
        ->required();
  }
  Add(cli, "reset-password", "Set a trader's password, read from standard input", true);
  Add(cli, "disable", "Log a trader off, cancel its orders and refuse its log-ons", true);
  Add(cli, "enable", "Let a disabled trader log on again", true);
  Add(cli, "cancel-orders", "Cancel all of a trader's open orders", true);
  for (const char* name : {"halt", "resume"}) {
    // The symbol isn't required: left out, symbol_ stays empty, Run sends none, and the server's
    // InstrumentOf takes that as every instrument.
    Add(cli, name,
        name[0] == 'h' ? "Stop trading in one instrument, or all"
                       : "Restart trading in one instrument, or all",
        false)
        ->add_option("SYMBOL", symbol_, SymbolChoices() + "; none: all of them");
  }
  // The lesson, roster and results commands add themselves to the same command line but not to
  // subcommands_, so Run has to ask each of them by itself.
  lesson_ = std::make_unique<LessonCommands>(cli);
  runners_.push_back(AddRosterCommand(cli));
  runners_.push_back(AddResultsCommand(cli));
}

// Defined here, where lesson_cli.h has been included, because destroying lesson_ needs the whole
// LessonCommands type.
Commands::~Commands() = default;

// Registers a subcommand with the options common to all of them and enters it in subcommands_, the
// list Run searches. One added straight to cli would parse, but Run would pass it over.
CLI::App* Commands::Add(CLI::App& cli, const char* name, const char* what, bool with_trader) {
  CLI::App* sub = cli.add_subcommand(name, what);
  // The default shown in the help is what db_ holds at this moment, so db_ must have its value
  // before the constructor's body runs.
  sub->add_option("--db", db_, "The server's SQLite database file")->capture_default_str();
  if (with_trader) sub->add_option("ID", trader_, "Trader ID")->required();
  subcommands_.push_back(sub);
  return sub;
}

// Gives the exit code of the subcommand that was parsed, or nullopt when none of these was, which
// leaves the caller to go on. The lesson commands and the runners answer in the same way, so the
// first code that comes back ends the search.
std::optional<int> Commands::Run() {
  if (const auto code = lesson_->Run()) return code;
  for (const auto& run : runners_) {
    if (const auto code = run()) return code;
  }
  for (CLI::App* sub : subcommands_) {
    if (!sub->parsed()) continue;
    const std::string name = sub->get_name();
    // These three are done in this process and print more than a message; the names that fall
    // through become a request to the server.
    if (name == "traders") return Traders();
    if (name == "statement") return Statement();
    if (name == "report") return Report();
    // Options not given are left out of the request, and the server reads them as empty text. For
    // example, deposit for "T1" with 25.50 sends command "deposit", trader "T1" and amount
    // "25.50"; the amount stays text, so no rounding comes in before AmountCents reads it.
    json request{{"command", name}};
    if (!trader_.empty()) request["trader"] = trader_;
    if (!amount_.empty()) request["amount"] = amount_;
    if (!symbol_.empty()) request["symbol"] = symbol_;
    if (name == "reset-password") {
      auto password = ReadPassword();
      if (!password) {
        std::cerr << "the password (one line on standard input) must be 6 to 12 characters\n";
        return 1;
      }
      // Hashed on this side, so the request carries the hash and not the password itself.
      request["hash"] = accounts::HashPassword(*password);
      std::fill(password->begin(), password->end(), '\0');
    }
    return Send(request.dump());
  }
  return std::nullopt;
}

// Asks the server first and turns to the database only when no server answers. A server that
// answers with a refusal ends the command with 1, so stored rows never cover up its error.
int Commands::Traders() {
  json rows;
  ControlFailure failure;
  if (const auto answer = ControlRequest(ControlPath(db_), R"({"command":"traders"})", failure)) {
    const json in = json::parse(*answer, nullptr, false);
    if (in.is_discarded() || !in.value("ok", false)) {
      std::cerr << "zve-server: " << (in.is_object() ? in.value("error", *answer) : *answer)
                << "\n";
      return 1;
    }
    rows = in["traders"];
  } else if (failure.no_server && Exists(db_)) {
    rows = StoredRows(db_);
  } else {
    // A missing database is named ahead of the control socket's error, since the socket's path is
    // derived from db_ and a wrong --db makes both fail.
    std::cerr << "zve-server: " << (Exists(db_) ? failure.error : "no database " + db_) << "\n";
    return 1;
  }
  if (json_) {
    std::cout << rows.dump(2) << "\n";
  } else {
    PrintTable(rows);
  }
  return 0;
}

// Sends one request and turns its answer into an exit code: 0 only for a JSON object whose "ok" is
// true. The message goes to standard output and failures go to standard error, so a script can
// keep them apart.
int Commands::Send(const std::string& request) {
  ControlFailure failure;
  const auto answer = ControlRequest(ControlPath(db_), request, failure);
  if (!answer) {
    std::cerr << "zve-server: "
              << (failure.no_server
                      ? "the server is not running (no server answers for " + db_ + ")"
                      : failure.error)
              << "\n";
    return 1;
  }
  // With false as the last argument, text that isn't JSON gives a discarded value instead of an
  // exception.
  const json in = json::parse(*answer, nullptr, false);
  // The object check must come before value(), which throws on JSON of another kind.
  if (in.is_discarded() || !in.is_object()) {
    std::cerr << "zve-server: the server's answer is not understood: " << *answer << "\n";
    return 1;
  }
  if (!in.value("ok", false)) {
    std::cerr << "zve-server: " << in.value("error", std::string("failed")) << "\n";
    return 1;
  }
  std::cout << in.value("message", std::string()) << "\n";
  return 0;
}

namespace {

void PrintStatement(const std::string& id, int number, const std::string& date,
                    const struct Statement& s) {
  std::printf("Statement of %s (trader %d) for %s (UTC)\n", id.c_str(), number, date.c_str());
  const auto line = [](const char* what, std::int64_t cents) {
    std::printf("%-22s %16s\n", what, Dollars(cents).c_str());
  };
  line("Opening cash", s.opening_cash);
  line("Fills", s.fills_cash);
  line("Deposits, withdrawals", s.movements_cash);
  line("Closing cash", s.closing_cash);
  std::printf("%-22s", "Positions");
  for (std::string_view symbol : engine::kSymbols) {
    // A string_view needn't end in a zero byte, so its length is passed as the precision.
    std::printf(" %8.*s", static_cast<int>(symbol.size()), symbol.data());
  }
  std::printf("\n");
  for (const auto* row : {&s.opening_shares, &s.closing_shares}) {
    // The loop goes over the addresses of the two rows, so comparing addresses tells which label
    // belongs.
    std::printf("%-22s", row == &s.opening_shares ? "Opening" : "Closing");
    for (std::int64_t shares : *row) std::printf(" %8lld", static_cast<long long>(shares));
    std::printf("\n");
  }
  std::printf("Executions (%zu)\n", s.fills.size());
  for (const Fill& f : s.fills) {
    std::printf("  %s %-4s %8lld %s %10s\n", FillTime(f.time_ms).c_str(), f.buy ? "Buy" : "Sell",
                static_cast<long long>(f.shares),
                std::string(engine::kSymbols[f.instrument]).c_str(),
                Dollars(f.price_cents).c_str());
  }
  line("Realised P&L", s.realised);
  line("Unrealised P&L", s.unrealised);
}

void PrintStatementCsv(const std::string& id, const std::string& date, const struct Statement& s) {
  // Written with fputs because the text is data: a percent sign in it must not be read as a
  // format.
  std::fputs(StatementCsv(id, date, s).c_str(), stdout);
}

}  // namespace

bool Commands::Day(std::int64_t& day_ms) const {
  if (date_.empty()) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Unix time counts whole UTC days from midnight, so taking off the remainder gives the day's
    // start: with 86,400,000 ms to a day, 1,000,000,000 becomes 950,400,000.
    day_ms = now - now % kDayMs;
    return true;
  }
  if (ParseDate(date_, day_ms)) return true;
  std::cerr << "zve-server: the date must be a day such as 2026-12-21, not \"" << date_ << "\"\n";
  return false;
}

// The day asked for, in a database that exists: 0, or the exit code of the failure.
int Commands::DayInDatabase(std::int64_t& day_ms) const {
  // The date is checked first, so a bad date is reported even when the database is missing too.
  // Both failures have printed their message by the time 1 is returned.
  if (!Day(day_ms)) return 1;
  if (Exists(db_)) return 0;
  std::cerr << "zve-server: no database " << db_ << "\n";
  return 1;
}

// Statements read the tables, which trail a running server by a fraction of a second, through
// the running totals they keep of each trader's days.
int Commands::Statement() {
  std::int64_t day_ms = 0;
  if (const int failed = DayInDatabase(day_ms)) return failed;
  accounts::Store store(db_);
  const auto credentials = store.Credentials(trader_);
  if (!credentials) {
    std::cerr << "zve-server: unknown trader ID \"" << trader_ << "\"\n";
    return 1;
  }
  const int number = credentials->second;
  const auto history = store.LoadHistory(number, day_ms, true);
  // The credentials and the history are separate reads, so finding the first doesn't prove the
  // second.
  if (!history) {
    std::cerr << "zve-server: unknown trader ID \"" << trader_ << "\"\n";
    return 1;
  }
  // The word struct is needed: inside Commands the plain name Statement means this method.
  const struct Statement s = BuildStatement(*history, day_ms, store.ClosingPrices(day_ms));
  if (csv_) {
    PrintStatementCsv(trader_, DateText(day_ms), s);
  } else {
    PrintStatement(trader_, number, DateText(day_ms), s);
  }
  return 0;
}

int Commands::Report() {
  std::int64_t day_ms = 0;
  if (const int failed = DayInDatabase(day_ms)) return failed;
  accounts::Store store(db_);
  // Read once before the loop, so that every trader's line is reckoned at the same closing prices.
  const auto prices = store.ClosingPrices(day_ms);
  std::printf("Report for %s (UTC)\n%-12s %16s %16s %16s %16s %16s %6s\n", DateText(day_ms).c_str(),
              "ID", "Opening cash", "Closing cash", "Deposits", "Realised", "Unrealised", "Fills");
  // One short read per trader, so that a running server's log can start over in between.
  for (const accounts::Trader& t : store.LoadTraders()) {
    const auto history = store.LoadHistory(t.number, day_ms, false);
    if (!history) continue;  // gone since the list was read; traders are never removed
    const struct Statement s = BuildStatement(*history, day_ms, prices);
    std::printf("%-12s %16s %16s %16s %16s %16s %6lld\n", t.id.c_str(),
                Dollars(s.opening_cash).c_str(), Dollars(s.closing_cash).c_str(),
                Dollars(s.movements_cash).c_str(), Dollars(s.realised).c_str(),
                Dollars(s.unrealised).c_str(), static_cast<long long>(s.fill_count));
  }
  return 0;
}

}  // namespace zve::ops
