// The operator's subcommands of zve-server: each builds its request, sends it over the control
// socket and prints the answer; with no server running, the traders' table is read from the
// database itself. What a request does on the server is in the commands' server side.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "server/ops/commands.h"
#include "server/ops/control.h"

namespace zve::ops {

using nlohmann::json;

namespace {

std::string Dollars(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>((cents < 0 ? -cents : cents) / 100),
                static_cast<long long>((cents < 0 ? -cents : cents) % 100));
  return text;
}

// The table as the running server would give it, read from the database: equity at the prices
// paid, since the last prices live in the server; nobody is connected.
json StoredRows(const std::string& db) {
  accounts::Store store(db);
  std::map<int, std::size_t> open;
  for (const accounts::StoredOrder& o : store.LoadOpenOrders()) ++open[o.trader];
  const std::vector<int> disabled = store.DisabledTraders();
  json list = json::array();
  for (const accounts::Trader& t : store.LoadTraders()) {
    std::int64_t equity = t.cash_cents;
    for (const accounts::Position& p : t.positions) {
      equity += static_cast<std::int64_t>(static_cast<double>(p.shares) * p.average * 100);
    }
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

void PrintTable(const json& rows) {
  std::printf("%-12s %6s %16s %16s %6s %-8s %s\n", "ID", "Number", "Cash", "Equity", "Open",
              "Enabled", "Connected");
  for (const json& r : rows) {
    std::printf("%-12s %6d %16s %16s %6zu %-8s %s\n", r["id"].get<std::string>().c_str(),
                r["number"].get<int>(), Dollars(r["cash_cents"].get<std::int64_t>()).c_str(),
                Dollars(r["equity_cents"].get<std::int64_t>()).c_str(),
                r["open_orders"].get<std::size_t>(), r["enabled"].get<bool>() ? "yes" : "no",
                r["connected"].get<bool>() ? "yes" : "no");
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One line from standard input, 6 to 12 characters, as add-trader reads it.
std::optional<std::string> ReadPassword() {
  std::string password;
  for (int c = std::cin.get(); c != EOF && c != '\n' && password.size() <= 64; c = std::cin.get()) {
    password.push_back(static_cast<char>(c));
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < 6 || password.size() > 12) return std::nullopt;
  return password;
}

}  // namespace

Commands::Commands(CLI::App& cli) {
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
    Add(cli, name,
        name[0] == 'h' ? "Stop trading in one instrument, or all"
                       : "Restart trading in one instrument, or all",
        false)
        ->add_option("SYMBOL", symbol_, "ZVC, ZVH, ZVN or ZVL; none: all of them");
  }
}

CLI::App* Commands::Add(CLI::App& cli, const char* name, const char* what, bool with_trader) {
  CLI::App* sub = cli.add_subcommand(name, what);
  sub->add_option("--db", db_, "The server's SQLite database file")->capture_default_str();
  if (with_trader) sub->add_option("ID", trader_, "Trader ID")->required();
  subcommands_.push_back(sub);
  return sub;
}

std::optional<int> Commands::Run() {
  for (CLI::App* sub : subcommands_) {
    if (!sub->parsed()) continue;
    const std::string name = sub->get_name();
    if (name == "traders") return Traders();
    json request{{"command", name}};
    if (!trader_.empty()) request["trader"] = trader_;
    if (!amount_.empty()) request["amount"] = amount_;
    if (!symbol_.empty()) request["symbol"] = symbol_;
    if (name == "reset-password") {
      auto password = ReadPassword();
      if (!password) {
        std::cerr << "the password (one line on standard input) must be 6 to 12 characters\n";
        return 2;
      }
      request["hash"] = accounts::HashPassword(*password);
      std::fill(password->begin(), password->end(), '\0');
    }
    return Send(request.dump());
  }
  return std::nullopt;
}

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
  const json in = json::parse(*answer, nullptr, false);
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

}  // namespace zve::ops
