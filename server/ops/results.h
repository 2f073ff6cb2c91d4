// The traders' results as files to grade: the results subcommand, which writes a folder of CSV
// (the leaderboard, every execution, each trader's statement) from the database, now or as kept
// for a lesson, and the running server's side that gives it the last prices. The venue's own
// counting is the venue's; the page's JSON is the web side's.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/accounts/store.h"
#include "server/venue/venue.h"

namespace zve::ops {

// Every trader's result from the stored accounts at these prices (cents; 0 values a position at
// its cost), richest first, ranked from 1.
std::vector<accounts::ResultRow> StoredResults(
    const std::vector<accounts::Trader>& traders,
    const std::array<std::int64_t, accounts::kPositions>& prices);

// A field for a CSV line: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);
// Milliseconds since the epoch as UTC ISO-8601, "2026-12-21T14:03:07.250Z".
std::string IsoTime(std::int64_t ms);

// Writes the folder's files (see the subcommand's help); an error for the operator, empty when
// all were written. lesson: the results kept for it instead of now; prices: the running
// server's, else the prices statements use.
std::string WriteResults(accounts::Store& store, const std::string& dir, std::optional<int> lesson,
                         std::optional<std::array<std::int64_t, accounts::kPositions>> prices,
                         std::int64_t now_ms);

// Registers the results subcommand; the runner gives its exit code when it was chosen.
std::function<std::optional<int>()> AddResultsCommand(CLI::App& cli);

// The running server's side of "prices": each instrument's last price.
std::string Prices(venue::Venue& venue);

}  // namespace zve::ops
