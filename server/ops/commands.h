// The operator's commands: their zve-server subcommands, the requests they send over the control
// socket, and the running server's side that carries a request out on the venue. The socket
// itself is the control part's; the venue's actions are the venue's operator part.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/accounts/store.h"
#include "server/venue/venue.h"

namespace zve::ops {

// "1234", "1234.5" or "1234.56" dollars as cents, at most $1,000,000,000,000; empty otherwise.
std::optional<std::int64_t> AmountCents(const std::string& text);

// The running server's side: carries out one request (a JSON object on one line) on the venue's
// thread and gives the answer, a JSON object on one line. Every change goes through the venue,
// whose batch carries it to the store; the store is not touched here.
std::string Execute(venue::Venue& venue, accounts::Store& store, const std::string& request);

class LessonCommands;

// The subcommands, added to the command line; Run carries out the one chosen, if any.
class Commands {
 public:
  explicit Commands(CLI::App& cli);
  ~Commands();
  // The chosen subcommand's exit code; empty when none of these was chosen.
  std::optional<int> Run();

 private:
  CLI::App* Add(CLI::App& cli, const char* name, const char* what, bool with_trader);
  int Traders();
  int Send(const std::string& request);
  int Statement();
  int Report();
  bool Day(std::int64_t& day_ms) const;
  int DayInDatabase(std::int64_t& day_ms) const;

  std::string db_ = "zve.db";
  std::string trader_, amount_, symbol_, date_;
  bool json_ = false, csv_ = false;
  std::vector<CLI::App*> subcommands_;
  std::unique_ptr<LessonCommands> lesson_;
  // Subcommands kept in files of their own: each runner gives its exit code when it was chosen.
  std::vector<std::function<std::optional<int>()>> runners_;
};

}  // namespace zve::ops
