// add-traders, the results command and /api/results: rosters that are wrong somewhere add nobody
// and name the line, a good roster's traders get passwords that log on and are kept only as
// hashes, traders added while the server runs are on its results at once (anonymous when the
// board is), and the results' files are written beside a running server.
#include <sys/socket.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "server/accounts/passwords.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using nlohmann::json;

// The program's output (both streams) and exit status.
std::string RunProgram(const std::string& command, int& code) {
  std::string out;
  // popen hands the line to a shell, so callers can put redirections such as "< file" in the
  // command. Without 2>&1 the error messages, which the tests compare, would miss the pipe.
  FILE* p = ::popen((std::string(ZVE_SERVER_BINARY) + " " + command + " 2>&1").c_str(), "r");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  // This is the raw wait status rather than the exit code, so compare it with zero only. pclose
  // also waits for the program to end, so its writes are done when this returns.
  code = ::pclose(p);
  return out;
}

// Each call overwrites the same roster.csv, so callers can work out the path that the program's
// messages will name.
std::string AddRoster(TempDir& dir, const std::string& db, const std::string& text, int& code) {
  const std::string roster = dir.Path("roster.csv");
  // Binary mode keeps the \r\n of some rosters as written. The temporary stream closes at the end
  // of the statement, so the text is on disk before the program reads it.
  std::ofstream(roster, std::ios::binary) << text;
  return RunProgram("add-traders " + roster + " --db " + db, code);
}

// One roster that must be refused, with the exact reason printed for it.
struct BadRoster {
  const char* name;
  std::string text;
  std::string why;  // after the roster's path and ": "
};

const BadRoster kBadRosters[] = {
    {"an ID too short", "abc\n",
     "line 1: the trader ID must be 6 to 12 printable characters without spaces (\"abc\")"},
    {"an ID too long", "alice01\nabcdefghijklm\n",
     "line 2: the trader ID must be 6 to 12 printable characters without spaces "
     "(\"abcdefghijklm\")"},
    {"a space in an ID", "alice smith\n",
     "line 1: the trader ID must be 6 to 12 printable characters without spaces (\"alice "
     "smith\")"},
    {"an ID twice", "alice01\nbob0001\nalice01\n", "line 3: the ID alice01 is in the roster twice"},
    {"an ID the database holds", "alice01\ntrader01\n", "line 2: the trader ID trader01 is taken"},
    {"a name too long", "alice01," + std::string(65, 'x') + "\n",
     "line 1: the name is longer than 64 bytes"},
    {"a control character in a name", "alice01,Al\tice\n",
     "line 1: the name holds a control character"},
    {"a quote left open", "alice01,\"Smith, Al\n", "line 1: the name's quotes are not closed"},
    {"wrong after a header and blank lines", "id,name\r\n\r\nalice01,Alice\r\nbad\r\n",
     "line 4: the trader ID must be 6 to 12 printable characters without spaces (\"bad\")"},
    {"a header alone", "id,name\n", "the roster names no trader"},
};

// The cases share one database, so a trader wrongly added by one of them would show in the count
// after it. It starts with trader01, the ID the "taken" case needs.
TEST(Roster, AWrongLineAddsNobodyAndIsNamed) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    // The inner scope closes the store before the program opens the same file.
    accounts::Store store(db);
    AddTraders(store, 1, 1000'00);
  }
  for (const BadRoster& c : kBadRosters) {
    SCOPED_TRACE(c.name);
    int code = 0;
    // The whole output is compared, so a refused roster cannot have printed a password for its
    // good lines.
    EXPECT_EQ(AddRoster(dir, db, c.text, code),
              "zve-server: " + dir.Path("roster.csv") + ": " + c.why + "; no trader was added\n");
    EXPECT_NE(code, 0);
    accounts::Store store(db);
    EXPECT_EQ(store.LoadTraders().size(), 1u);
  }
}

TEST(Roster, EachTraderGetsAPasswordThatLogsOnAndIsKeptOnlyAsItsHash) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  int code = 0;
  // One roster with what must be accepted: \r\n endings, a header, a blank line, an ID without a
  // name, and a quoted name holding a comma.
  const std::string out = AddRoster(
      dir, db, "id,name\r\nalice01,Alice Smith\r\n\r\nbob0001\r\ncarol01,\"Jones, Carol\"\r\n",
      code);
  ASSERT_EQ(code, 0) << out;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "id,password,number");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"alice01", "Alice Smith"}, {"bob0001", ""}, {"carol01", "Jones, Carol"}};
  std::set<std::string> passwords;
  std::string file;
  {
    // The raw bytes of the database file, searched below for each password, so a plaintext copy is
    // noticed whatever column it is in.
    std::ifstream in(db, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  accounts::Store store(db);
  const auto traders = store.LoadTraders();
  ASSERT_EQ(traders.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    ASSERT_TRUE(std::getline(lines, line));
    const std::string prefix = expected[i].first + ",";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    // The password lies between the ID's comma and the last comma of "id,password,number".
    const std::string password = line.substr(prefix.size(), line.rfind(',') - prefix.size());
    // Numbers follow the roster's order from 1 because the database was empty.
    EXPECT_EQ(line.substr(line.rfind(',') + 1), std::to_string(i + 1));
    EXPECT_EQ(password.size(), 10u);
    // The alphabet leaves out characters that are easily confused when read from paper: l, o, I,
    // O, 0 and 1.
    EXPECT_EQ(
        password.find_first_not_of("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"),
        std::string::npos);
    passwords.insert(password);
    const auto credentials = store.Credentials(expected[i].first);
    ASSERT_TRUE(credentials);
    EXPECT_TRUE(accounts::VerifyPassword(credentials->first, password));
    EXPECT_EQ(file.find(password), std::string::npos);
    EXPECT_EQ(traders[i].name, expected[i].second);
    // The roster gives no balance, so each trader opens with the default 100,000.00. The baseline
    // must equal it, or the trader would start with a profit or loss.
    EXPECT_EQ(traders[i].cash_cents, 100'000'00);
    EXPECT_EQ(traders[i].results.baseline_cents, 100'000'00);
  }
  // A set drops duplicates, so equal sizes mean that no two traders got the same password.
  EXPECT_EQ(passwords.size(), expected.size());
}

// Asks in HTTP/1.0 and reads until the server closes the connection, which is what ends the loop.
// The JSON starts 4 bytes after the start of the blank line's \r\n\r\n; a response without one
// gives a null value.
json Results(std::uint16_t port) {
  WireClient client(port);
  client.Send("GET /api/results HTTP/1.0\r\n\r\n");
  std::string response;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(client.fd(), chunk, sizeof chunk, 0)) > 0) response.append(chunk, n);
  const std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? json() : json::parse(response.substr(body + 4));
}

// A database of traders with $1,000 each, and the real server on it.
struct RunningServer {
  explicit RunningServer(int traders) {
    {
      // The traders are stored and this store closed before the server starts on the file.
      accounts::Store store(db);
      AddTraders(store, traders, 1000'00);
    }
    server = std::make_unique<TestServer>(db);
  }
  // The order of these members matters: db is built from dir, and destruction runs backwards, so
  // the server goes before the folder its database is in.
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  // A pointer, because members are built before the constructor's body runs and the server must
  // start only after the body has filled the database.
  std::unique_ptr<TestServer> server;
};

TEST(Roster, TradersAddedWhileTheServerRunsAreOnItsResultsAtOnce) {
  RunningServer running(1);
  TempDir& dir = running.dir;
  const std::string& db = running.db;
  TestServer& server = *running.server;
  int code = 0;
  const std::string out = AddRoster(dir, db, "alice01,Alice Smith\nbob0001,Bob\n", code);
  ASSERT_EQ(code, 0) << out;
  const json results = Results(server.http_port());
  EXPECT_EQ(results["lesson"], nullptr);
  // P&L is 0 for all three, so equity sets the order: the roster's two at 100,000.00 come ahead of
  // trader01 at 1,000.00.
  ASSERT_EQ(results["traders"].size(), 3u) << results.dump();
  const json& bob = results["traders"][1];  // alice01 first by number, trader01 poorest
  EXPECT_EQ(bob["rank"], 2);
  EXPECT_EQ(bob["id"], "bob0001");
  EXPECT_EQ(bob["name"], "Bob");
  EXPECT_EQ(bob["equity_cents"], 100'000'00);
  EXPECT_EQ(bob["pnl_cents"], 0);
  EXPECT_EQ(bob["trades"], 0);
  EXPECT_EQ(bob["shares"], 0);
  EXPECT_EQ(bob["connected"], false);
}

// A single trader stored with add-trader while the server runs is on its results at once too.
TEST(Roster, OneTraderAddedWhileTheServerRunsIsOnItsResultsAtOnce) {
  RunningServer running(1);
  TempDir& dir = running.dir;
  const std::string& db = running.db;
  TestServer& server = *running.server;
  int code = 0;
  const std::string out = RunProgram("add-trader carol01 --db " + db + " < /dev/null", code);
  ASSERT_NE(code, 0) << out;  // no password on standard input: nothing stored
  std::ofstream(dir.Path("password.txt")) << "secret99\n";
  const std::string stored =
      RunProgram("add-trader carol01 --db " + db + " < " + dir.Path("password.txt"), code);
  ASSERT_EQ(code, 0) << stored;
  const json results = Results(server.http_port());
  // trader01 and carol01. The second attempt could use the same ID because the first had stored
  // nothing.
  ASSERT_EQ(results["traders"].size(), 2u) << results.dump();
  // Either place will do: this test is about the trader being listed, not about its rank.
  EXPECT_TRUE(results["traders"][0]["id"] == "carol01" || results["traders"][1]["id"] == "carol01")
      << results.dump();
}

// The results command beside a running server: at its prices, and into a folder only.
TEST(Roster, TheResultsCommandWritesBesideTheRunningServer) {
  RunningServer running(2);
  TempDir& dir = running.dir;
  const std::string& db = running.db;
  int code = 0;
  const std::string out = dir.Path("out");
  EXPECT_EQ(RunProgram("results --csv " + out + " --db " + db, code),
            "results written to " + out + "\n");
  EXPECT_EQ(code, 0);
  std::ifstream board(out + "/leaderboard.csv");
  std::string header, first;
  std::getline(board, header);
  std::getline(board, first);
  EXPECT_EQ(header, "rank,id,name,equity,pnl,trades,shares");
  // Both traders have the same equity, so the lower number comes first. The name is empty because
  // the fixture's traders have none.
  EXPECT_EQ(first, "1,trader01,,1000.00,0.00,0,0");
  const std::string file = dir.Path("file");
  std::ofstream(file) << "x";
  EXPECT_EQ(RunProgram("results --csv " + file + " --db " + db, code),
            "zve-server: " + file + " exists and is not a folder\n");
  EXPECT_NE(code, 0);
  // The folder already exists from the first run and is accepted again, so the missing lesson is
  // the only reason to refuse.
  EXPECT_EQ(RunProgram("results --csv " + out + " --lesson 9 --db " + db, code),
            "zve-server: no results are kept for lesson 9\n");
  EXPECT_NE(code, 0);
}

TEST(ResultsApi, AnAnonymousBoardGivesNumbersAndTheLessonShown) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 2, 1000'00);
  }
  TestServer server(db, "always", [](net::ServeOptions& o) { o.anonymous_board = true; });
  // Only the lesson's number and name are set and no snapshot is saved, so the traders listed are
  // the live ones.
  server.OnVenue([](venue::Venue& venue) { venue.NameResults(3, "Earnings surprise"); });
  const json results = Results(server.http_port());
  EXPECT_EQ(results["lesson"], json({{"number", 3}, {"name", "Earnings surprise"}}));
  ASSERT_EQ(results["traders"].size(), 2u);
  // The keys themselves must be absent, not just empty. The trader's number takes their place, so
  // a row can still be told from the others.
  for (const json& row : results["traders"]) {
    EXPECT_FALSE(row.contains("id"));
    EXPECT_FALSE(row.contains("name"));
    EXPECT_TRUE(row.contains("number"));
  }
  EXPECT_EQ(results["traders"][0]["number"], 1);
}

}  // namespace
}  // namespace zve::testing
