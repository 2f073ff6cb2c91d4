// zve-server: the command line. "serve" runs the exchange; "add-trader" stores a new trader
// with a password read from standard input; the operator's commands are the operations part's.
// The exchange itself is in the library parts.
#include <sys/resource.h>
#include <sys/stat.h>

#include <pthread.h>
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "server/accounts/store.h"
#include "server/engine/thread_name.h"
#include "server/net/server.h"
#include "server/ops/commands.h"
#include "server/ops/roster.h"

namespace {

// Accepts the bytes 33 to 126 only. Reading each one as unsigned puts the bytes of non-ASCII
// characters at 128 and up, where the second test refuses them. Empty text passes, so the caller
// has to check the length itself.
bool PrintableWithoutSpaces(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 127) return false;
  }
  return true;
}

// Checks the ID, the balance and then the password before the store is opened, so refused input
// never touches the database. The return value is the process's exit code; errors go to stderr,
// which leaves stdout to the new trader's number alone.
int AddTrader(const std::string& id, const std::string& db, const std::string& balance) {
  if (id.size() < 6 || id.size() > 12 || !PrintableWithoutSpaces(id)) {
    std::cerr << "the trader ID must be 6 to 12 printable characters without spaces\n";
    return 1;
  }
  const auto cents = zve::ops::AmountCents(balance);
  if (!cents) {
    std::cerr << "the balance must be an amount such as 100000 or 2500.50\n";
    return 1;
  }
  // One line, read with a bound: anything longer than a password can be is refused below.
  std::string password;
  // c stays an int so that EOF differs from a byte of 255. The bound is tested before each append,
  // so at most 65 characters are kept: enough for an endless line to fail the length check below
  // without filling memory.
  for (int c = std::cin.get(); c != EOF && c != '\n' && password.size() <= 64; c = std::cin.get()) {
    password.push_back(static_cast<char>(c));
  }
  // Input with CR LF line ends leaves the CR in place, since the loop stops only at the LF:
  // "secret" would arrive as 7 characters and be stored with an invisible one at its end.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < 6 || password.size() > 12) {
    std::cerr << "the password (one line on standard input) must be 6 to 12 characters\n";
    return 1;
  }
  zve::accounts::Store store(db);
  zve::accounts::AddRefusal refusal{};
  // An empty number means the trader was not stored, and only then is refusal read, to choose the
  // message.
  const auto number = store.AddTrader(id, zve::accounts::HashPassword(password), *cents, &refusal);
  std::fill(password.begin(), password.end(), '\0');
  if (!number) {
    using zve::accounts::AddRefusal;
    // Any refusal other than the two named ones gets the general database message, so a new
    // AddRefusal value needs its own branch here to be told apart.
    std::cerr << (refusal == AddRefusal::kIdTaken ? "the trader ID \"" + id + "\" is taken"
                  : refusal == AddRefusal::kNumbersUsed
                      ? "no trader number is free: all " +
                            std::to_string(zve::accounts::kMaxTraderNumber) + " are given"
                      : std::string("the database did not take the new trader"))
              << "\n";
    return 1;
  }
  std::cout << *number << "\n";
  // Comes after the store has taken the trader, so a server that looks on being told finds the new
  // row.
  zve::ops::TellServerOfNewTraders(db);
  return 0;
}

// Many simultaneous connections need more descriptors than the usual soft limit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // A process may raise its soft limit up to the hard one without privileges: 1024 with a hard
  // limit of 4096 becomes 4096. The result of setrlimit is not checked, so on failure the server
  // starts with the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Refuses bad hours before anything is started, then prepares the process (descriptors, signals)
// before the app exists, and stays in Run until the server ends.
int Serve(zve::net::ServeOptions options, const std::string& hours) {
  const auto schedule = zve::venue::Schedule::Parse(hours);
  if (!schedule) {
    std::cerr << "--hours takes HH-HH (such as 01-23) or always\n";
    return 1;
  }
  options.venue.hours = *schedule;
  RaiseDescriptorLimit();
  // Signals are taken by one waiting thread, so every other thread runs undisturbed.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A new thread inherits the mask of the one that starts it, so this has to come before the app
  // and the signal thread are made. In a thread that had the signals unblocked, SIGTERM could end
  // the process by its default action, without Stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the other side has closed then fails with EPIPE instead of ending the
  // whole process.
  std::signal(SIGPIPE, SIG_IGN);
  zve::net::ServerApp app(std::move(options));
  // Detached, because joining would hang if Run returned without a signal having come. The app is
  // captured by reference, as Stop must reach the one Run is working on.
  std::thread([&app, signals] {
    zve::NameThisThread("zve-signal");
    int received = 0;
    sigwait(&signals, &received);
    app.Stop();
  }).detach();
  app.Run();
  return 0;
}

}  // namespace

// Options are bound by reference to the variables here: their initial values are the defaults, the
// parse overwrites them, and whatever needs converting or deriving is worked out only afterwards.
int main(int argc, char** argv) {
  // Everything the server makes (the database and its log, the journal, the FIX sessions' files
  // and folders) is its user's alone: the tables hold password hashes.
  ::umask(077);
  CLI::App cli{"ZVE server: the simulated exchange of Zelvar Trader"};
  // Exactly one subcommand must be given; the choice at the end of main relies on it.
  cli.require_subcommand(1);

  zve::net::ServeOptions options;
  std::string hours = "01-23";
  auto* serve = cli.add_subcommand("serve", "Run the exchange and its web side");
  serve->add_option("--db", options.db_path, "SQLite database file")->capture_default_str();
  serve->add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
  serve->add_option("--exchange-port", options.exchange_port)->capture_default_str();
  serve->add_option("--http-port", options.http_port)->capture_default_str();
  serve->add_option("--advertise", options.advertise, "Address in the address file");
  serve->add_option("--seed", options.venue.seed, "Seed of the simulated market")
      ->capture_default_str();
  bool quiet = false;
  serve->add_flag("--quiet-market", quiet,
                  "No market makers or noise orders: only the traders trade (for tests)");
  serve->add_flag("--sync", options.sync_journal,
                  "Sync each batch of the journal to the disk before its replies leave, so that "
                  "acknowledged orders survive a machine crash (slower)");
  serve->add_option("--hours", hours, "Trading hours HH-HH UTC, or always")->capture_default_str();
  serve->add_flag("--anonymous-board", options.anonymous_board,
                  "The market page's leaderboard shows trader numbers, not IDs");
  // -1 stands for "not given", since 0 already means any free port. No default is captured, so the
  // help does not show the -1.
  int fix_port = -1;
  serve
      ->add_option("--fix-port", fix_port,
                   "Port of the FIX 4.4 gateway on the bind address (0: any free one); off "
                   "unless given. Its sessions are kept in a folder beside the database")
      ->check(CLI::Range(0, 65535));
  serve
      ->add_option("--fix-threads", options.fix_threads, "Threads the FIX sessions are spread over")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  serve
      ->add_option("--network-threads", options.network_threads,
                   "Threads for the exchange connections' socket reads and writes")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  // An alias into options, so what is written through it travels along when options is moved into
  // Serve; it must not be used after that move.
  zve::net::EdgeLimits& limits = options.limits;
  serve
      ->add_option("--fix-store-window", limits.fix_store_window,
                   "Messages each FIX session keeps for resends (older ones are gap-filled)")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}));
  // The field is in bytes and the option in MB: 1,073,741,824 bytes show as 1024. The largest
  // value allowed, 2^30 MB, becomes 2^50 bytes when shifted back, well within 64 bits.
  std::uint64_t reserve_mb = limits.fix_store_reserve >> 20;
  serve
      ->add_option("--fix-store-reserve-mb", reserve_mb,
                   "Free disk in MB the FIX store leaves to the journal: it writes nothing while "
                   "its disk has less")
      ->capture_default_str()
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1} << 30));
  serve
      ->add_option("--fix-request-rate", limits.fix_requests_per_second,
                   "Status and market-data requests a FIX session may make a second (0: no limit)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1'000'000));
  serve->add_option("--max-connections", limits.max_connections, "Exchange connections at once")
      ->capture_default_str();
  serve
      ->add_option("--max-per-address", limits.max_connections_per_address,
                   "Exchange connections at once from one address")
      ->capture_default_str();
  serve
      ->add_option("--max-checks-per-address", limits.max_checks_per_address,
                   "Password checks waiting or running for one address")
      ->capture_default_str();
  serve
      ->add_option("--max-checks-per-known-address", limits.max_checks_per_known_address,
                   "The same for an address that has logged on before")
      ->capture_default_str();
  serve
      ->add_option("--max-http-connections", limits.max_http_connections, "Web connections at once")
      ->capture_default_str();
  serve
      ->add_option("--logon-grace-ms", limits.logon_grace_ms,
                   "Time a new connection keeps its slot before it has logged on")
      ->capture_default_str();
  serve
      ->add_option("--max-open-orders-per-trader", options.venue.max_open_orders_per_trader,
                   "Open orders (resting and waiting stops) one trader may have")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  serve
      ->add_option("--max-open-orders", options.venue.max_open_orders,
                   "Open orders the exchange holds in all")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  serve
      ->add_option("--check-threads", limits.check_workers,
                   "Threads checking passwords (each keeps 64 MB); default one per core")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  serve
      ->add_option("--check-pace-late-us", limits.check_pace_late_us,
                   "How late the exchange's timer may run before fewer checks run at once")
      ->capture_default_str()
      ->check(CLI::Range(100, 1'000'000));
  serve->add_option("--max-fix-connections", limits.max_fix_connections, "FIX connections at once")
      ->capture_default_str();
  serve
      ->add_option("--max-fix-per-address", limits.max_fix_connections_per_address,
                   "FIX connections at once from one address")
      ->capture_default_str();
  serve
      ->add_option("--fix-logon-grace-ms", limits.fix_logon_grace_ms,
                   "Time a new FIX connection keeps its slot before it has logged on")
      ->capture_default_str();
  std::string log_level = "info";
  serve
      ->add_option("--log-level", log_level,
                   "info: connections, log-ons, refusals, operator actions, the exchange's "
                   "events and errors; debug: every accepted order, cancel and execution too "
                   "(about 220 B an order)")
      ->capture_default_str()
      ->check(CLI::IsMember({"info", "debug"}));
  serve->add_option("--log-file", options.log_file.path,
                    "Log to this file (0600, in a folder others cannot write to) instead of "
                    "stderr, renamed FILE.1, FILE.2, ... as it fills");
  std::uint64_t log_max_mb = 64;
  serve->add_option("--log-max-mb", log_max_mb, "Size in MB past which the log file is renamed")
      ->capture_default_str()
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20));
  serve->add_option("--log-keep", options.log_file.keep, "Renamed log files kept")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));

  std::string id, db = "zve.db", balance = "100000";
  auto* add = cli.add_subcommand("add-trader", "Store a trader; the password is read from stdin");
  add->add_option("ID", id, "Trader ID, 6 to 12 characters")->required();
  add->add_option("--db", db, "SQLite database file")->capture_default_str();
  add->add_option("--balance", balance, "Opening balance")->capture_default_str();

  // Made before the parse, because a subcommand has to be registered on cli by then to be
  // recognised.
  zve::ops::Commands commands(cli);

  // Every error exits with 1, as the README promises, whatever CLI11's own code for it; asking
  // for help is no error.
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error message and returns CLI11's own code, which is 0 for a
    // help request.
    return cli.exit(e) == 0 ? 0 : 1;
  }
  options.venue.market_makers = !quiet;
  options.venue.log_debug = log_level == "debug";
  // MB to bytes: the default 64 becomes 67,108,864.
  options.log_file.max_bytes = log_max_mb << 20;
  try {
    if (*serve) {
      // The range check on the option has already kept the value within 0 to 65535, so the cast
      // loses nothing. Without the option, options.fix_port keeps its initial value.
      if (fix_port >= 0) options.fix_port = static_cast<std::uint16_t>(fix_port);
      limits.fix_store_reserve = reserve_mb << 20;
      // Derived from the number of check threads, so it has to wait until the parse has settled
      // that number.
      limits.check_workers_for_strangers = zve::net::StrangerWorkers(limits.check_workers);
      return Serve(std::move(options), hours);
    }
    // An empty result means the command given was none of the operator's. With serve ruled out
    // above and one subcommand required, only add-trader is left.
    if (const auto code = commands.Run()) return *code;
    return AddTrader(id, db, balance);
  } catch (const std::exception& e) {
    std::cerr << "zve-server: " << e.what() << "\n";
    return 1;
  }
}
