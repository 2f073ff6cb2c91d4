// A lesson through the running server: started, watched and stopped over the real control
// socket, its state on GET /api/lesson, its headlines on a trader's desktop connection as
// exchange news, its number kept across a restart; and the lesson subcommands of zve-server,
// which check the file before any server sees it and say when no server runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "server/ops/control.h"
#include "server/ops/lesson_file.h"
#include "server/ops/lesson_json.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using nlohmann::json;

// Its times matter to the tests below: 20 minutes is 1200 seconds, and the two events fall at 3
// and 30 seconds, so a clock at 4 seconds lies between them and one at 125 is past both. It names
// no replay file, which lets Start parse it with an empty LessonFiles.
const char* const kLessonFile = R"(name = "Earnings surprise"
minutes = 20
balance = 100000.00
[[event]]
at = "0:03"
news = "ZVN beats its earnings forecast by 30%"
[[event]]
at = "0:30"
halt = "ZVC"
)";

// Gives the body of a GET to the loopback address, or "" when the connection fails or the response
// has no blank line after its headers.
std::string HttpBody(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  // The loop below reads until the server closes the connection, and HTTP/1.0 without keep-alive
  // asks for that close; a connection kept open would leave recv waiting.
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) response.append(chunk, n);
  ::close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  // The 4 is the length of the "\r\n\r\n" that ends the headers.
  return body == std::string::npos ? "" : response.substr(body + 4);
}

class LessonControl : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner block closes this store before the server opens the same database.
      accounts::Store store(db);
      AddTraders(store, 2, 10'000'00);
    }
    server = std::make_unique<TestServer>(db);
  }
  // Sends one request and fails the test when no answer comes. A refusal is an answer too: it
  // comes back as JSON with "ok" false, for the caller to check.
  json Ask(const json& request) {
    ops::ControlFailure failure;
    const auto answer = ops::ControlRequest(ops::ControlPath(db), request.dump(), failure, 5000);
    EXPECT_TRUE(answer) << failure.error;
    return answer ? json::parse(*answer) : json{};
  }
  // Parses the text as the command line would and sends the plan. If the text is refused, std::get
  // throws and the test ends there.
  json Start(const std::string& text = kLessonFile) {
    auto plan = ops::ParseLesson(text, "lesson.toml", {});
    EXPECT_TRUE(std::holds_alternative<venue::Lesson>(plan));
    return Ask({{"command", "lesson-start"},
                {"lesson", ops::LessonToJson(std::get<venue::Lesson>(plan))}});
  }
  // An empty body makes parse throw, so a failed connection cannot pass for an idle lesson.
  json Api() { return json::parse(HttpBody(server->http_port(), "/api/lesson")); }
  // Whether a news line containing text arrives as the exchange's own (trader number 0).
  static bool NewsArrives(WireClient& client, const std::string& text) {
    // Records are consumed up to the first match, so headlines must be asked for in the order they
    // are sent; an empty record ends the search.
    for (std::string record = client.Next(); !record.empty(); record = client.Next()) {
      const std::string line = RecordText(record);
      if (record.compare(0, 2, zv::records::kNewsCode) == 0 &&
          line.find(text) != std::string::npos) {
        // rfind with position 0 matches at the start of the line only, so this tests a prefix: the
        // sender's number, 0, padded to five columns.
        return line.rfind("    0 ", 0) == 0;
      }
    }
    return false;
  }

  // The order of these members counts: db is built from dir, and destruction runs backwards, so
  // the server stops while its directory still exists.
  TempDir dir;
  std::string db = dir.Path("zve.db");
  std::unique_ptr<TestServer> server;
};

TEST_F(LessonControl, ALessonStartsRunsByTheClockAndStopsOverTheControlSocket) {
  EXPECT_EQ(Api(), json({{"active", false}}));
  WireClient desk(server->exchange_port());
  desk.LogOn("trader01", "pass01");
  // Takes the first record, an execution or whatever else carries code 01, off the connection
  // before the news is looked for.
  ASSERT_EQ(desk.Next().substr(0, 2), "01");

  EXPECT_EQ(Start(),
            json({{"ok", true}, {"message", "lesson 1 \"Earnings surprise\" started: 20:00"}}));
  EXPECT_TRUE(NewsArrives(desk, "Lesson \"Earnings surprise\" starts: 20 minutes"));
  // The clock has not been ticked since the first start, which is why the refusal reads 0:00.
  const json second = Start();
  EXPECT_EQ(second["ok"], false);
  EXPECT_EQ(second["error"],
            "lesson 1 \"Earnings surprise\" is running (0:00 of 20:00): stop it first with "
            "\"zve-server lesson stop\"");

  // Ticks are in milliseconds from noon, where the lesson began: 3'000 brings the event at "0:03"
  // due.
  server->TickAt(kNoon + 3'000);
  EXPECT_TRUE(NewsArrives(desk, "ZVN beats its earnings forecast by 30%"));
  // Passes the halt at 30 seconds and leaves 1200 - 125 = 1075 seconds to run.
  server->TickAt(kNoon + 125'000);
  const json api = Api();
  EXPECT_EQ(api["active"], true);
  EXPECT_EQ(api["number"], 1);
  EXPECT_EQ(api["name"], "Earnings surprise");
  EXPECT_EQ(api["minutes"], 20);
  EXPECT_EQ(api["elapsed_s"], 125);
  EXPECT_EQ(api["left_s"], 1075);
  EXPECT_EQ(api["ended"], false);
  // The start counts as an event of its own, ahead of the two from the file.
  ASSERT_EQ(api["events"].size(), 3u);
  EXPECT_EQ(api["events"][0]["kind"], "start");
  EXPECT_EQ(api["events"][1], json({{"at_s", 3},
                                    {"at", "0:03"},
                                    {"kind", "news"},
                                    {"text", "ZVN beats its earnings forecast by 30%"}}));
  EXPECT_EQ(api["events"][2]["text"], "ZVC halted");

  const json status = Ask({{"command", "lesson-status"}});
  EXPECT_EQ(status["lesson"]["next"], json::array());
  EXPECT_EQ(Ask({{"command", "lesson-stop"}}),
            json({{"ok", true}, {"message", "lesson 1 stopped; trading is halted"}}));
  // A stopped lesson stays readable: it is no longer active, but its events and the 125 seconds it
  // ran are kept, unlike the bare "active" of a server that has run none.
  const json ended = Api();
  EXPECT_EQ(ended["active"], false);
  EXPECT_EQ(ended["ended"], true);
  EXPECT_EQ(ended["elapsed_s"], 125);
  EXPECT_EQ(ended["events"].back()["kind"], "end");
  EXPECT_EQ(Ask({{"command", "lesson-stop"}})["error"], "no lesson is running");
}

TEST_F(LessonControl, TheServerRefusesABadPlanWhateverTheClientSent) {
  // Changing the JSON after the parse goes round the file's own checks, so the refusal has to come
  // from the server. Event 1 is the halt of ZVC.
  json plan = ops::LessonToJson(std::get<venue::Lesson>(ops::ParseLesson(kLessonFile, "l", {})));
  plan["events"][1]["symbol"] = "ZVQ";
  const json refused = Ask({{"command", "lesson-start"}, {"lesson", plan}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "the lesson is not understood: unknown symbol");
  EXPECT_EQ(Ask({{"command", "lesson-start"}})["error"], "the request carries no lesson");
  // Neither refusal left a lesson behind: the answer is that of a fresh server.
  EXPECT_EQ(Api(), json({{"active", false}}));
}

TEST_F(LessonControl, NumbersGoOnAfterARestart) {
  EXPECT_EQ(Start()["ok"], true);
  EXPECT_EQ(Ask({{"command", "lesson-stop"}})["ok"], true);
  // Two lessons are run before the restart so that a count begun again, which would give 1, cannot
  // be mistaken for the right number, 3.
  EXPECT_EQ(Start()["message"], "lesson 2 \"Earnings surprise\" started: 20:00");
  // The old server must be gone first: the assignment alone would build the new one while the old
  // still ran on the same database.
  server.reset();
  server = std::make_unique<TestServer>(db);
  EXPECT_EQ(Start()["message"], "lesson 3 \"Earnings surprise\" started: 20:00");
}

// Runs the real binary and gives its exit code, or -1 if it did not exit normally. Standard error
// is joined to the output, since the messages the tests compare may go to either.
int RunServer(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = ::popen((std::string(ZVE_SERVER_BINARY) + " " + command + " 2>&1").c_str(), "r");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LessonCommand, TheFileIsCheckedFirstAndTheServerIsNeeded) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  // The shock is on the fifth line, the line the refusal must name.
  std::ofstream(dir.Path("bad.toml")) << "name = \"N\"\nminutes = 20\n[[event]]\nat = \"0:05\"\n"
                                         "shock = { symbol = \"ZVQ\", percent = 10 }\n";
  std::ofstream(dir.Path("good.toml")) << kLessonFile;
  std::string out;
  // No server runs in this test, yet the complaint is about the file: it was read before a server
  // was looked for. The good file gets past that step and fails on the missing server instead.
  EXPECT_EQ(RunServer("lesson start " + dir.Path("bad.toml") + " --db " + db, out), 1);
  EXPECT_EQ(out, "zve-server: " + dir.Path("bad.toml") +
                     " line 5, key 'shock': unknown symbol \"ZVQ\" (one of ZVC ZVH ZVN ZVL)\n");
  EXPECT_EQ(RunServer("lesson start " + dir.Path("good.toml") + " --db " + db, out), 1);
  EXPECT_EQ(out, "zve-server: the server is not running (no server answers for " + db +
                     "); a lesson runs in a running server\n");
  EXPECT_EQ(RunServer("lesson status --db " + db, out), 1);
  EXPECT_EQ(RunServer("lesson start " + dir.Path("none.toml") + " --db " + db, out), 1);
  EXPECT_EQ(out, "zve-server: cannot read \"" + dir.Path("none.toml") +
                     "\": No such file or directory\n");
}

TEST(LessonCommand, StatusShowsTheClockAndThePastAndNextEvents) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 1, 10'000'00);
  }
  TestServer server(db);
  std::ofstream(dir.Path("lesson.toml")) << kLessonFile;
  std::string out;
  ASSERT_EQ(RunServer("lesson start " + dir.Path("lesson.toml") + " --db " + db, out), 0) << out;
  EXPECT_EQ(out, "lesson 1 \"Earnings surprise\" started: 20:00\n");
  // Four seconds is after the news at 0:03 and before the halt at 0:30, so Past and Next both have
  // something to show.
  server.TickAt(kNoon + 4'000);
  ASSERT_EQ(RunServer("lesson status --db " + db, out), 0) << out;
  EXPECT_EQ(out,
            "Lesson 1 \"Earnings surprise\": 0:04 of 20:00, running\n"
            "Past:\n"
            "    0:00  start      Lesson \"Earnings surprise\" starts: 20 minutes\n"
            "    0:03  news       ZVN beats its earnings forecast by 30%\n"
            "Next:\n"
            "    0:30  halt       ZVC halted\n");
  ASSERT_EQ(RunServer("lesson status --json --db " + db, out), 0) << out;
  EXPECT_EQ(json::parse(out)["elapsed_s"], 4);
  ASSERT_EQ(RunServer("lesson stop --db " + db, out), 0) << out;
  EXPECT_EQ(out, "lesson 1 stopped; trading is halted\n");
}

}  // namespace
}  // namespace zve::testing
