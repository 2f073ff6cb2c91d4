// The results' files: the leaderboard, every execution and each trader's statement, written into
// a private folder one file at a time through a temporary file and a rename, so that a reader
// never sees half a file; and the subcommand and server request that lead to them.
#include "server/ops/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "server/engine/order_text.h"
#include "server/ops/control.h"
#include "server/ops/statement.h"

namespace zve::ops {

using nlohmann::json;

namespace {

// Turns the accounts database into CSV files, either from the accounts as they stand or from the
// rows saved for one lesson. RunResults asks a running server for its last prices, unless a lesson
// is named, then opens the store and passes both to WriteResults, which makes the folder and
// writes the leaderboard, the executions and the statements in that order. The file helpers hand
// errors back as text, empty meaning success, and the first error ends the run with the files
// already written left in place. Prices is the server's half of the price request.
std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The folder, made private when it is new; a file of that name is refused.
std::string MakeFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // A folder that is already there is used as it is; its permissions are not changed.
    return S_ISDIR(st.st_mode) ? std::string() : dir + " exists and is not a folder";
  }
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  // Missing parents get the default permissions, and only the last folder is made 0700. An error
  // here is not reported by itself, since mkdir then fails and names the cause.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (::mkdir(dir.c_str(), 0700) != 0) return SystemError("cannot make the folder " + dir);
  return {};
}

std::string WriteAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());  // left by a run that stopped half-way
  // O_EXCL makes the open fail if something has taken the temporary name since the unlink, instead
  // of writing into it.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("cannot write " + temporary);
  std::size_t written = 0;
  // write may take only part of the text or be interrupted by a signal, so the loop goes on from
  // the bytes already written. Any other error, or a write of nothing, leaves written short, and
  // that is how the failure is noticed below.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that the final name is not given to a file whose
  // contents have yet to reach the disk.
  const bool kept = written == text.size() && ::fsync(fd) == 0;
  // The message is built before close and unlink, because either may overwrite errno.
  const std::string error = kept ? std::string() : SystemError("cannot write " + temporary);
  ::close(fd);
  if (!kept) {
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string failed = SystemError("cannot rename " + temporary + " to " + path);
    ::unlink(temporary.c_str());
    return failed;
  }
  return {};
}

// A trader ID as a file name: IDs may hold any printable character, "/" and ".." among them, so
// every character but letters, digits, '-', '_' and '.' is written as %XX.
std::string FileNameOf(const std::string& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : id) {
    // A dot is kept only after the first character, so no name is "." or ".." or hidden: "../a"
    // becomes "%2E.%2Fa". Since '%' is itself escaped, as %25, two different IDs cannot give the
    // same name.
    if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !name.empty())) {
      name.push_back(static_cast<char>(c));
    } else {
      name += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return name;
}

std::string LeaderboardCsv(const std::vector<accounts::ResultRow>& rows) {
  std::string out = "rank,id,name,equity,pnl,trades,shares\n";
  for (const accounts::ResultRow& r : rows) {
    out += std::to_string(r.rank) + "," + CsvField(r.id) + "," + CsvField(r.name) + "," +
           Dollars(r.equity_cents) + "," + Dollars(r.pnl_cents) + "," + std::to_string(r.trades) +
           "," + std::to_string(r.shares) + "\n";
  }
  return out;
}

std::string ExecutionsCsv(accounts::Store& store, const std::unordered_map<int, std::string>& ids,
                          std::int64_t from_ms, std::int64_t to_ms) {
  std::string out = "trader,time,symbol,side,shares,price\n";
  store.ScanExecutions(from_ms, to_ms, [&](const accounts::StoredExecution& e) {
    Fill f;
    // A stored execution that ParseFill does not accept is left out of the file, and the scan goes
    // on.
    if (!ParseFill(e, f)) return;
    const auto id = ids.find(e.trader);
    // An execution whose trader is not in the map is still listed, under the trader's number.
    out += CsvField(id == ids.end() ? std::to_string(e.trader) : id->second) + "," +
           IsoTime(e.time_ms) + "," + std::string(engine::kSymbols[f.instrument]) + "," +
           (f.buy ? "Buy" : "Sell") + "," + std::to_string(f.shares) + "," +
           Dollars(f.price_cents) + "\n";
  });
  return out;
}

// Each trader's statement of the day, as `statement --csv` prints it.
std::string WriteStatements(accounts::Store& store, const std::string& dir,
                            const std::vector<accounts::Trader>& traders, std::int64_t day_ms) {
  const std::string folder = dir + "/statements";
  if (std::string error = MakeFolder(folder); !error.empty()) return error;
  // Read once for the whole loop, so every statement is valued at the same closing prices.
  const auto closing = store.ClosingPrices(day_ms);
  for (const accounts::Trader& t : traders) {
    const auto history = store.LoadHistory(t.number, day_ms, true);
    // A trader without a history for the day gets no file, and that is not an error.
    if (!history) continue;
    const std::string csv =
        StatementCsv(t.id, DateText(day_ms), BuildStatement(*history, day_ms, closing));
    if (std::string error = WriteAtomically(folder + "/" + FileNameOf(t.id) + ".csv", csv);
        !error.empty()) {
      return error;
    }
  }
  return {};
}

struct ResultsOptions {
  std::string dir, db = "zve.db";
  std::optional<int> lesson;
};

// The running server's last prices; nothing when no server runs or it did not answer.
std::optional<std::array<std::int64_t, accounts::kPositions>> ServerPrices(const std::string& db) {
  ControlFailure failure;
  const auto answer = ControlRequest(ControlPath(db), R"({"command":"prices"})", failure);
  if (!answer) return std::nullopt;
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // is_object test below.
  const json in = json::parse(*answer, nullptr, false);
  // The count must match exactly, because prices are paired with positions by index alone. With
  // any other shape the caller falls back to closing prices.
  if (!in.is_object() || !in.value("ok", false) || !in.contains("prices") ||
      !in["prices"].is_array() || in["prices"].size() != accounts::kPositions) {
    return std::nullopt;
  }
  std::array<std::int64_t, accounts::kPositions> prices{};
  for (std::size_t i = 0; i < prices.size(); ++i) prices[i] = in["prices"][i].get<std::int64_t>();
  return prices;
}

int RunResults(const ResultsOptions& o) {
  struct stat st {};
  // A mistyped path is reported here, before a server is asked or the store opened.
  if (::stat(o.db.c_str(), &st) != 0) {
    std::cerr << "zve-server: no database " << o.db << "\n";
    return 1;
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A lesson's saved rows already hold their equity, so the server is not asked when one is named.
  const auto prices = o.lesson ? std::nullopt : ServerPrices(o.db);
  accounts::Store store(o.db);
  const std::string error = WriteResults(store, o.dir, o.lesson, prices, now);
  if (!error.empty()) {
    std::cerr << "zve-server: " << error << "\n";
    return 1;
  }
  std::cout << "results written to " << o.dir << "\n";
  return 0;
}

}  // namespace

std::vector<accounts::ResultRow> StoredResults(
    const std::vector<accounts::Trader>& traders,
    const std::array<std::int64_t, accounts::kPositions>& prices) {
  std::vector<accounts::ResultRow> rows;
  for (const accounts::Trader& t : traders) {
    // Rank stays 0 until the sort is done, and equity starts as the trader's cash, to which the
    // loop adds each position.
    accounts::ResultRow row{
        0, t.number, t.id, t.name, t.cash_cents, 0, t.results.trades, t.results.shares};
    for (std::size_t i = 0; i < accounts::kPositions; ++i) {
      const accounts::Position& p = t.positions[i];
      // Prices are in cents but the average cost is in dollars, hence the factor of 100. With no
      // price, 100 shares at an average of 12.345 count as 123450 cents; at a price of 1300 they
      // count as 130000.
      row.equity_cents += prices[i] ? p.shares * prices[i]
                                    : static_cast<std::int64_t>(std::llround(
                                          static_cast<double>(p.shares) * p.average * 100));
    }
    // Profit is measured from the trader's stored baseline, not from the opening cash.
    row.pnl_cents = row.equity_cents - t.results.baseline_cents;
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // Equal equity is ordered by trader number, so the same accounts give the same order each
    // time. Ranks follow that order, and two equal traders get different ranks.
    return a.equity_cents != b.equity_cents ? a.equity_cents > b.equity_cents : a.number < b.number;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<int>(i + 1);
  return rows;
}

std::string CsvField(const std::string& text) {
  // Plain text is returned unchanged. Otherwise the field is wrapped in quotes and each inner
  // quote doubled: Al "Ace" Lee, with a comma after it, becomes "Al ""Ace"" Lee,".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// Whole seconds go through gmtime_r, which fills a local struct and not a shared one, and the
// remainder gives the three decimals: 1500 becomes 1970-01-01T00:00:01.500Z.
std::string IsoTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string WriteResults(accounts::Store& store, const std::string& dir, std::optional<int> lesson,
                         std::optional<std::array<std::int64_t, accounts::kPositions>> prices,
                         std::int64_t now_ms) {
  std::optional<accounts::SavedResults> saved;
  // Loads the saved results within the condition, and does so before the folder is made, so an
  // unknown lesson leaves nothing on the disk.
  if (lesson && !(saved = store.LoadSaved(*lesson))) {
    return "no results are kept for lesson " + std::to_string(*lesson);
  }
  if (std::string error = MakeFolder(dir); !error.empty()) return error;
  const std::vector<accounts::Trader> traders = store.LoadTraders();
  std::unordered_map<int, std::string> ids;
  for (const accounts::Trader& t : traders) ids.emplace(t.number, t.id);
  // Integer division drops the time of day, giving the start of the UTC day. A lesson uses the day
  // its results were saved, not today.
  const std::int64_t day_ms = (saved ? saved->saved_ms : now_ms) / kDayMs * kDayMs;
  // Saved rows are written as they were kept. Only live results are computed, at the server's
  // prices or else at the day's closing prices.
  const auto rows =
      saved ? saved->rows : StoredResults(traders, prices ? *prices : store.ClosingPrices(day_ms));
  if (std::string error = WriteAtomically(dir + "/leaderboard.csv", LeaderboardCsv(rows));
      !error.empty()) {
    return error;
  }
  // A lesson lists the executions between its start and its saving; without one the range spans
  // all of int64, so nothing is cut off.
  const std::string executions = saved
                                     ? ExecutionsCsv(store, ids, saved->started_ms, saved->saved_ms)
                                     : ExecutionsCsv(store, ids, INT64_MIN, INT64_MAX);
  if (std::string error = WriteAtomically(dir + "/executions.csv", executions); !error.empty()) {
    return error;
  }
  // The statements cover the whole day, for a lesson too, so they may hold trades made outside it.
  return WriteStatements(store, dir, traders, day_ms);
}

std::function<std::optional<int>()> AddResultsCommand(CLI::App& cli) {
  // CLI11 fills these fields while parsing, after this function has returned. The runner shares
  // ownership, which keeps them alive until then.
  auto options = std::make_shared<ResultsOptions>();
  CLI::App* sub = cli.add_subcommand(
      "results", "Write the leaderboard, executions and statements as CSV files into a folder");
  sub->add_option("--csv", options->dir, "The folder (made, private, when missing)")->required();
  sub->add_option("--db", options->db, "The server's SQLite database file")->capture_default_str();
  sub->add_option("--lesson", options->lesson, "The results kept at this lesson's end");
  return [sub, options]() -> std::optional<int> {
    // No value tells the caller that another subcommand was chosen, which an exit code of 0 could
    // not.
    if (!sub->parsed()) return std::nullopt;
    return RunResults(*options);
  };
}

// The prices go out in instrument order without names, and ServerPrices reads them back by the
// same index, so both sides must agree on order and count.
std::string Prices(venue::Venue& venue) {
  json prices = json::array();
  for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
    prices.push_back(venue.stats(static_cast<int>(i)).last);
  }
  return json{{"ok", true}, {"prices", prices}}.dump();
}

}  // namespace zve::ops
