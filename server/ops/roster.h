// A class roster added as traders in one go: the roster file's reading and checks, the
// passwords made for it, the add-traders subcommand, and the running server's side that makes
// the venue hold the new traders at once. Storing traders is the store's.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/venue/venue.h"

namespace zve::ops {

// The trader ID rule add-trader keeps: 6 to 12 printable characters without spaces. Empty when
// the ID keeps it, else why not.
std::string IdProblem(std::string_view id);

inline constexpr std::size_t kMaxNameBytes = 64;

struct RosterEntry {
  int line = 0;  // in the file, from 1
  std::string id;
  std::string name;
};

// A roster's text: one trader a line, "id" or "id,name" (a name may be quoted as in CSV), a
// header line "id" or "id,name" allowed, blank lines and CR LF ends fine. The whole text is
// checked; the first line that is wrong is named ("line 4: ..."), and then nothing is given.
std::variant<std::vector<RosterEntry>, std::string> ParseRoster(std::string_view text);

// A new password from libsodium's random source: 10 letters and digits, none that reads like
// another (no 0, O, o, 1, l, I), within the log-on's 6 to 12 characters.
std::string NewPassword();

// Registers add-traders; the runner gives its exit code when it was chosen.
std::function<std::optional<int>()> AddRosterCommand(CLI::App& cli);

// Tells a running server of traders just stored (add-traders, add-trader), so that its results
// show them at once; without a server there is nobody to tell.
void TellServerOfNewTraders(const std::string& db);

// The running server's side of "learn-traders", sent once a roster is stored.
std::string LearnTraders(venue::Venue& venue);

}  // namespace zve::ops
