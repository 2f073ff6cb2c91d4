// add-traders: a roster checked whole, a password made and hashed for each trader (on a few
// threads, since each Argon2id hash takes a good part of a second), all stored in one
// transaction, the passwords printed once and kept nowhere but as their hashes.
#include "server/ops/roster.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/accounts/passwords.h"
#include "server/accounts/store.h"
#include "server/ops/commands.h"
#include "server/ops/control.h"

namespace zve::ops {

using nlohmann::json;

namespace {

// Adds a whole roster of traders or none of them. AddRoster reads the text and the balance, has
// ParseRoster check each line, looks for IDs already stored, then makes and hashes the passwords
// and stores all traders in one call. Entries, passwords, hashes and returned numbers are matched
// by index, so their order must not change on the way. Passwords are printed only once the store
// has accepted everyone, and the running server is told last.
constexpr std::size_t kMaxRosterBytes = 1 << 20;
constexpr std::size_t kPasswordLength = 10;
constexpr std::string_view kPasswordLetters =
    "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Only spaces and tabs are cut. The result is a view into the caller's text and is valid only as
// long as that text is.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Case and spaces are ignored, so "ID, Name" counts as a header. No trader is mistaken for one,
// since "id" is shorter than an ID may be.
bool IsHeader(std::string_view line) {
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  lower.erase(std::remove(lower.begin(), lower.end(), ' '), lower.end());
  return lower == "id" || lower == "id,name";
}

// A name as CSV may quote it ("Smith, Alice", a doubled quote for one); false when a quote is
// left open.
bool Unquote(std::string_view field, std::string& name) {
  name.clear();
  if (field.empty() || field.front() != '"') {
    name.assign(field);
    return true;
  }
  // The length test is for a lone quote mark, which would otherwise pass as both the opening and
  // the closing one.
  if (field.size() < 2 || field.back() != '"') return false;
  field = field.substr(1, field.size() - 2);
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Inside the quotes a quote must be followed by a second one, and ++i steps over the first so
    // that a single quote is kept. "a""b" gives a"b, while "a"b" is refused.
    if (field[i] == '"' && (i + 1 == field.size() || field[++i] != '"')) return false;
    name.push_back(field[i]);
  }
  return true;
}

std::string NameProblem(const std::string& name) {
  // The limit is in bytes, not characters, so a name with accented letters in UTF-8 reaches it
  // sooner.
  if (name.size() > kMaxNameBytes) {
    return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  }
  // Read as unsigned, bytes above 127 are not negative and pass, so UTF-8 names are accepted.
  for (unsigned char c : name) {
    if (c < ' ' || c == 127) return "the name holds a control character";
  }
  return {};
}

// One line's entry, or why it is wrong; the IDs seen so far catch a duplicate.
std::string ReadEntry(std::string_view line, std::set<std::string>& seen, RosterEntry& entry) {
  // Only the first comma separates, and the rest of the line is the name, so an unquoted Smith,
  // Alice is kept whole. Without a comma the whole line is the ID and the name stays empty.
  const std::size_t comma = line.find(',');
  const std::string_view id = Trim(line.substr(0, comma));
  if (const std::string problem = IdProblem(id); !problem.empty()) {
    return problem + " (\"" + std::string(id) + "\")";
  }
  entry.id.assign(id);
  if (comma != std::string_view::npos && !Unquote(Trim(line.substr(comma + 1)), entry.name)) {
    return "the name's quotes are not closed";
  }
  if (const std::string problem = NameProblem(entry.name); !problem.empty()) return problem;
  // IDs are compared exactly, so two that differ only in case are not duplicates here.
  if (!seen.insert(entry.id).second) return "the ID " + entry.id + " is in the roster twice";
  return {};
}

std::optional<std::string> ReadText(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the roster " + path;
    return std::nullopt;
  }
  // One byte more than the limit is asked for: if it arrives the file is too large, and a file of
  // exactly the limit still passes.
  std::string text(kMaxRosterBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRosterBytes) {
    error = "the roster " + path + " is larger than 1 MB";
    return std::nullopt;
  }
  return text;
}

// The hashes of the passwords, made on up to four threads: each hash takes 64 MB for a moment.
std::vector<std::string> HashAll(const std::vector<std::string>& passwords) {
  std::vector<std::string> hashes(passwords.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // Each thread takes the next index from the shared counter, so no password is hashed twice.
    // Each result goes into its own slot of a vector that never grows, which needs no lock and
    // keeps the order of the passwords.
    for (std::size_t i = next++; i < passwords.size(); i = next++) {
      hashes[i] = accounts::HashPassword(passwords[i]);
    }
  };
  // hardware_concurrency may return 0 when the count is not known; the clamp turns that into 1.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does a share of the work too. With one thread the pool
  // stays empty.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return hashes;
}

struct RosterOptions {
  std::string roster, db = "zve.db", balance = "100000";
};

// The IDs the database holds already: the first line that names one.
std::string TakenProblem(accounts::Store& store, const std::vector<RosterEntry>& entries) {
  // Run before any hashing, so a taken ID is reported without the slow work. The store can still
  // refuse an ID taken in the meantime, which AddRefused words the same way.
  for (const RosterEntry& e : entries) {
    if (store.Credentials(e.id)) {
      return "line " + std::to_string(e.line) + ": the trader ID " + e.id + " is taken";
    }
  }
  return {};
}

std::string AddRefused(accounts::AddRefusal refusal, const RosterEntry& entry) {
  const std::string where = "line " + std::to_string(entry.line) + ": ";
  switch (refusal) {
    case accounts::AddRefusal::kIdTaken:
      return where + "the trader ID " + entry.id + " is taken";
    case accounts::AddRefusal::kNumbersUsed:
      return where + "no trader number is free: all " + std::to_string(accounts::kMaxTraderNumber) +
             " are given";
    default:
      return where + "the database did not take the trader";
  }
}

}  // namespace

// Having no server is normal and stays silent. Any other failure is only a warning, because the
// traders are already stored and the command has done its work.
void TellServerOfNewTraders(const std::string& db) {
  ControlFailure failure;
  if (ControlRequest(ControlPath(db), R"({"command":"learn-traders"})", failure) ||
      failure.no_server) {
    return;
  }
  std::cerr << "zve-server: the traders are stored, but the running server was not told of them ("
            << failure.error << "); they appear once each logs on\n";
}

namespace {

int AddRoster(const RosterOptions& o) {
  std::string error;
  const auto text = ReadText(o.roster, error);
  const auto cents = AmountCents(o.balance);
  // When both the roster and the balance are wrong, the balance message replaces the roster's and
  // is the one printed.
  if (!cents) error = "the balance must be an amount such as 100000 or 2500.50";
  if (!text || !cents) {
    std::cerr << "zve-server: " << error << "\n";
    return 1;
  }
  auto parsed = ParseRoster(*text);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "zve-server: " << o.roster << ": " << *problem << "; no trader was added\n";
    return 1;
  }
  // A reference into parsed, which must therefore outlive every use of entries below.
  const auto& entries = std::get<std::vector<RosterEntry>>(parsed);
  accounts::Store store(o.db);
  if (const std::string taken = TakenProblem(store, entries); !taken.empty()) {
    std::cerr << "zve-server: " << o.roster << ": " << taken << "; no trader was added\n";
    return 1;
  }
  std::vector<std::string> passwords;
  for (std::size_t i = 0; i < entries.size(); ++i) passwords.push_back(NewPassword());
  const std::vector<std::string> hashes = HashAll(passwords);
  std::vector<accounts::NewTrader> traders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    traders.push_back({entries[i].id, entries[i].name, hashes[i], *cents});
  }
  accounts::AddRefusal refusal{};
  std::size_t failed = 0;
  // On a refusal, failed is the index of the trader at fault, and entries[failed] leads back to
  // the line in the roster.
  const auto numbers = store.AddTraders(traders, &refusal, &failed);
  if (!numbers) {
    std::cerr << "zve-server: " << o.roster << ": " << AddRefused(refusal, entries[failed])
              << "; no trader was added\n";
    return 1;
  }
  std::cout << "id,password,number\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::cout << entries[i].id << "," << passwords[i] << "," << (*numbers)[i] << "\n";
    // Each password is wiped from this vector as soon as it is printed; from then on only its hash
    // is needed.
    sodium_memzero(passwords[i].data(), passwords[i].size());
  }
  // Flushed before the server is contacted, so the passwords are out even if that request is slow.
  std::cout.flush();
  TellServerOfNewTraders(o.db);
  return 0;
}

}  // namespace

std::string IdProblem(std::string_view id) {
  // The characters are taken as unsigned, so bytes above 126 fail the test. An empty ID passes
  // all_of and is caught by the length check.
  const bool printable =
      std::all_of(id.begin(), id.end(), [](unsigned char c) { return c > ' ' && c < 127; });
  if (id.size() < 6 || id.size() > 12 || !printable) {
    return "the trader ID must be 6 to 12 printable characters without spaces";
  }
  return {};
}

std::variant<std::vector<RosterEntry>, std::string> ParseRoster(std::string_view text) {
  std::vector<RosterEntry> entries;
  std::set<std::string> seen;
  bool first = true;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    // exchange clears the flag on the first line that is not blank, whether or not it is a header.
    // A header further down is read as a trader and refused for its short ID.
    if (std::exchange(first, false) && IsHeader(line)) continue;
    RosterEntry entry;
    entry.line = number;
    if (const std::string problem = ReadEntry(line, seen, entry); !problem.empty()) {
      return "line " + std::to_string(number) + ": " + problem;
    }
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return std::string("the roster names no trader");
  return entries;
}

std::string NewPassword() {
  // sodium_init returns 1 when it has already run, so calling it for each password is fine and
  // only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  std::string password(kPasswordLength, ' ');
  for (char& c : password) {
    // randombytes_uniform picks each of the 56 characters with equal chance, which taking a random
    // byte modulo 56 would not.
    c = kPasswordLetters[randombytes_uniform(static_cast<std::uint32_t>(kPasswordLetters.size()))];
  }
  return password;
}

std::function<std::optional<int>()> AddRosterCommand(CLI::App& cli) {
  // The option fields are filled at parse time, after this function returns, so the returned
  // runner holds them through the shared pointer.
  auto options = std::make_shared<RosterOptions>();
  CLI::App* sub = cli.add_subcommand(
      "add-traders", "Store a roster's traders; prints each one's new password once, as CSV");
  sub->add_option("ROSTER", options->roster, "CSV file: id or id,name per line")->required();
  sub->add_option("--db", options->db, "The server's SQLite database file")->capture_default_str();
  sub->add_option("--balance", options->balance, "Opening balance of each")->capture_default_str();
  return [sub, options]() -> std::optional<int> {
    if (!sub->parsed()) return std::nullopt;
    return AddRoster(*options);
  };
}

// The venue does the learning and returns how many traders were new to it, which goes into the
// reply's message.
std::string LearnTraders(venue::Venue& venue) {
  const std::size_t learned = venue.LearnTraders();
  return json{{"ok", true}, {"message", "learned " + std::to_string(learned) + " traders"}}.dump();
}

}  // namespace zve::ops
