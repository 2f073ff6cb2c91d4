// Abuse at the network edge, over real loopback sockets: floods of log-ons and of idle
// connections, password guessing across connections, news floods, slow readers against the
// server's output bound, the web side's cap, and text that would forge log lines. The floods
// are scaled down through the limits so that each test takes seconds; the accept back-off at
// the descriptor limit is in its own file, with the real binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "link/records.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using Clock = std::chrono::steady_clock;

class AbuseTest : public TwoTradersTest {
 protected:
  // Logs trader n on from an address and returns the first answer's code and text.
  static std::string LogOnAnswer(WireClient& client, int n, const std::string& password = "") {
    const std::string two = (n < 10 ? "0" : "") + std::to_string(n);
    client.LogOn("trader" + two, password.empty() ? "pass" + two : password);
    const std::string answer = client.Next();
    return answer.substr(0, 2) == "01" ? "account" : RecordText(answer);
  }
  std::string LogOnFrom(const std::string& from, int n, const std::string& password = "") {
    WireClient client(server->exchange_port(), from);
    return LogOnAnswer(client, n, password);
  }
};

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Address(int a, int b) {
  return "127.0." + std::to_string(a) + "." + std::to_string(b);
}

// A raw connection that sends one log-on of an unknown ID and closes at once.
void LogOnAndClose(std::uint16_t port, const std::string& from, int i) {
  WireClient client(port, from);
  client.LogOn("stranger" + std::to_string(i % 1000), "guess" + std::to_string(i));
}

TEST_F(AbuseTest, LogOnsOfClosedConnectionsDoNotDelayATrader) {
  Start();
  // What one log-on takes on this machine now, the slowest of three: the bound below is in
  // those, since a password check's time is the machine's.
  Clock::duration one{};
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    ASSERT_EQ(LogOnFrom("127.0.0.4", 2), "account");
    one = std::max(one, Clock::now() - start);
  }
  // A thousand strangers at 250 addresses, each sending one log-on and closing: their checks
  // are dropped as they close, so the trader waits for the few already running at most, not
  // for a thousand (which would take hundreds of log-ons' time).
  for (int i = 0; i < 1000; ++i) LogOnAndClose(server->exchange_port(), Address(1, i % 250), i);
  const auto start = Clock::now();
  EXPECT_EQ(LogOnFrom("127.0.0.3", 1), "account");
  EXPECT_LT(Clock::now() - start, std::max<Clock::duration>(std::chrono::seconds(1), 20 * one));
}

TEST_F(AbuseTest, LogOnChecksWaitingPerAddressAreBounded) {
  Start([](net::ServeOptions& o) { o.limits.max_checks_per_address = 4; });
  std::vector<std::unique_ptr<WireClient>> flood;
  for (int i = 0; i < 16; ++i) {
    flood.push_back(std::make_unique<WireClient>(server->exchange_port(), "127.0.0.2"));
    flood.back()->LogOn("stranger" + std::to_string(i), "guess1");
  }
  int busy = 0;
  for (auto& client : flood) busy += StartsWith(RecordText(client->Next()), "Log-on busy");
  EXPECT_GE(busy, 16 - 4);
  EXPECT_EQ(LogOnFrom("127.0.0.3", 1), "account");  // another address is not held up
}

// Whether a connection has been answered "Log-on ..." (reads what has come, without waiting).
bool Answered(const WireClient& client, std::string& seen) {
  char chunk[4096];
  for (ssize_t n; (n = recv(client.fd(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen.find("Log-on") != std::string::npos;
}

// A flood of strangers at fifty addresses, every connection held open with its check waiting,
// and then a class of twelve arrives from an address that has logged on before: the class goes
// ahead of the strangers' queue on the quarter of the workers kept for it and on every worker
// that frees up, so all twelve are in while most of the strangers still wait, and none of them is
// told "busy".
TEST_F(AbuseTest, AStrangerFloodBesideAKnownClassLetsTheWholeClassInFirst) {
  {
    accounts::Store store(dir.Path("zve.db"));
    for (int i = 1; i <= 12; ++i) {
      ASSERT_TRUE(store.AddTrader("class" + std::to_string(10 + i), TestHash("classpass"), 100));
    }
  }
  Start([](net::ServeOptions& o) {
    o.limits.check_workers = 4;
    o.limits.check_workers_for_strangers = net::StrangerWorkers(4);
  });
  const std::string classroom = "127.0.0.9";
  ASSERT_EQ(LogOnFrom(classroom, 1), "account");  // the classroom's address is known from now on

  std::vector<std::unique_ptr<WireClient>> strangers;
  for (int i = 0; i < 200; ++i) {
    strangers.push_back(std::make_unique<WireClient>(server->exchange_port(), Address(3, i % 50)));
    strangers.back()->LogOn("stranger" + std::to_string(i), "guess1");
  }
  // The strangers answered while the class logs on: those whose checks were already running
  // when it arrived, and no more, since every worker that frees up goes to a waiting pupil.
  std::vector<std::string> seen(strangers.size());
  const auto answered = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < strangers.size(); ++i) n += Answered(*strangers[i], seen[i]);
    return n;
  };
  const std::size_t before = answered();
  std::vector<std::unique_ptr<WireClient>> pupils;
  for (int i = 1; i <= 12; ++i) {
    pupils.push_back(std::make_unique<WireClient>(server->exchange_port(), classroom));
    pupils.back()->LogOn("class" + std::to_string(10 + i), "classpass");
  }
  for (auto& pupil : pupils) EXPECT_EQ(pupil->Next().substr(0, 2), "01");
  const std::size_t during = answered() - before;
  EXPECT_LT(during, pupils.size()) << "strangers took workers while the class waited";
  EXPECT_LT(before + during, strangers.size()) << "the strangers' checks ran out before the class";
  for (const std::string& text : seen) EXPECT_EQ(text.find("Log-on busy"), std::string::npos);
}

// Fills every slot with connections that never log on.
std::vector<std::unique_ptr<WireClient>> IdleFlood(std::uint16_t port, int per_address,
                                                   std::initializer_list<std::string> from) {
  std::vector<std::unique_ptr<WireClient>> flood;
  for (const std::string& address : from) {
    for (int i = 0; i < per_address; ++i) {
      flood.push_back(std::make_unique<WireClient>(port, address));
    }
  }
  return flood;
}

// Whether the server has not closed the connection (reads what has come, without waiting).
bool StillOpen(const WireClient& client) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(client.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

TEST_F(AbuseTest, IdleConnectionsGiveTheirSlotsToTraders) {
  Start([](net::ServeOptions& o) {
    o.limits.max_connections = 24;
    o.limits.max_connections_per_address = 8;
    o.limits.logon_grace_ms = 300;
  });
  const std::uint16_t port = server->exchange_port();
  WireClient trader(port, "127.0.0.3");
  ASSERT_EQ(LogOnAnswer(trader, 2), "account");
  auto flood = IdleFlood(port, 8, {"127.0.0.2"});
  auto others = IdleFlood(port, 8, {"127.0.0.4"});
  // Within their grace, the idle ones keep their slots: a newcomer is refused.
  WireClient early(port, "127.0.0.2");
  EXPECT_TRUE(early.ClosedByServer());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Past it, an address at its cap gives up its own oldest idle connection, not another's.
  WireClient again(port, "127.0.0.2");
  EXPECT_TRUE(flood[0]->ClosedByServer());
  EXPECT_TRUE(StillOpen(*others[0]));
  // With every slot taken, a trader takes the oldest idle slot past its grace, and logs on.
  auto fresh = IdleFlood(port, 7, {"127.0.0.6"});
  EXPECT_EQ(LogOnFrom("127.0.0.5", 1), "account");
  EXPECT_TRUE(flood[1]->ClosedByServer());
  // The logged-on trader kept its slot throughout.
  EXPECT_TRUE(StillOpen(trader));
  EXPECT_EQ(LogOnAnswer(trader, 2), "account");
}

// A log-on answer of each kind, by the words it starts with.
constexpr std::string_view kLocked = "Log-on locked";
constexpr std::string_view kRefused = "Log-on refused";

TEST_F(AbuseTest, GuessesAreCountedAcrossConnections) {
  Start();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(StartsWith(LogOnFrom("127.0.0.2", 1, "wrong1"), kRefused));
  // Reconnecting does not start over: even the right password waits, unchecked.
  EXPECT_TRUE(StartsWith(LogOnFrom("127.0.0.2", 1), kLocked));
  // The trader from a clean address is not locked out, and that log-on unlocks nothing.
  EXPECT_EQ(LogOnFrom("127.0.0.3", 1), "account");
  EXPECT_TRUE(StartsWith(LogOnFrom("127.0.0.2", 1, "wrong1"), kLocked));
  // The lock ends with time.
  server->TickAt(kNoon + 2000);
  EXPECT_EQ(LogOnFrom("127.0.0.2", 1), "account");
}

TEST_F(AbuseTest, GuessesFromManyAddressesLockTheIdForStrangersOnly) {
  Start();
  ASSERT_EQ(LogOnFrom("127.0.0.3", 1), "account");  // where the trader has logged on before
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(StartsWith(LogOnFrom(Address(2, i), 1, "wrong1"), kRefused));
  }
  EXPECT_TRUE(StartsWith(LogOnFrom("127.0.0.30", 1), kLocked));
  EXPECT_EQ(LogOnFrom("127.0.0.3", 1), "account");
  EXPECT_EQ(LogOnFrom("127.0.0.30", 2), "account");  // another ID is not affected
  server->TickAt(kNoon + 2000);
  EXPECT_EQ(LogOnFrom("127.0.0.30", 1), "account");  // not locked out for good
}

TEST_F(AbuseTest, AnAddressTryingManyIdsIsLocked) {
  Start();
  for (int i = 0; i < 20; ++i) {
    WireClient client(server->exchange_port(), "127.0.0.2");
    client.LogOn("nobody" + std::to_string(10 + i), "guess1");
    EXPECT_TRUE(StartsWith(RecordText(client.Next()), kRefused));
  }
  EXPECT_TRUE(StartsWith(LogOnFrom("127.0.0.2", 2), kLocked));
  EXPECT_EQ(LogOnFrom("127.0.0.3", 2), "account");
}

std::string NewsLine(int number, int i) {
  char line[64];
  std::snprintf(line, sizeof line, "%5d 12:00 line %d", number, i);
  return line;
}

// Sends a cancel of nothing and returns the records that came before its notice: everything
// the venue sent this connection up to now.
std::vector<std::string> Drain(WireClient& client) {
  client.Send(CancelRecord("Sell 100    ZVN Limit   18.85 GTC         9"));
  std::vector<std::string> records;
  for (std::string r = client.Next(); !r.empty(); r = client.Next()) {
    if (StartsWith(r, zv::records::kNoticeCode) && StartsWith(RecordText(r), "Cancel")) break;
    records.push_back(r);
  }
  return records;
}

int Count(const std::vector<std::string>& records, std::string_view code, std::string_view text) {
  int n = 0;
  for (const std::string& r : records) {
    n += StartsWith(r, code) && StartsWith(RecordText(r), text);
  }
  return n;
}

TEST_F(AbuseTest, NewsIsLimitedPerTraderWithANotice) {
  Start();
  WireClient watcher(server->exchange_port());
  ASSERT_EQ(LogOnAnswer(watcher, 2), "account");
  WireClient author(server->exchange_port());
  ASSERT_EQ(LogOnAnswer(author, 1), "account");
  for (int i = 0; i < 8; ++i) author.Send(NewsRecord(NewsLine(numbers[0], i)));
  EXPECT_EQ(Count(Drain(author), zv::records::kNoticeCode, "News refused"), 3);
  EXPECT_EQ(Count(Drain(watcher), zv::records::kNewsCode, ""), 5);
  // Another connection of the same trader shares the allowance; time refills it.
  WireClient second(server->exchange_port());
  ASSERT_EQ(LogOnAnswer(second, 1), "account");
  second.Send(NewsRecord(NewsLine(numbers[0], 9)));
  EXPECT_EQ(Count(Drain(second), zv::records::kNoticeCode, "News refused"), 1);
  server->TickAt(kNoon + 5000);
  second.Send(NewsRecord(NewsLine(numbers[0], 10)));
  Drain(second);  // the venue has taken the line before it takes the watcher's marker
  EXPECT_EQ(Count(Drain(watcher), zv::records::kNewsCode, ""), 1);
}

TEST_F(AbuseTest, NewsCountsAgainstEachConnectionsByteBudget) {
  Start([](net::ServeOptions& o) { o.venue.news_burst = 1000; });
  WireClient watcher(server->exchange_port());
  ASSERT_EQ(LogOnAnswer(watcher, 2), "account");
  WireClient author(server->exchange_port());
  ASSERT_EQ(LogOnAnswer(author, 1), "account");
  for (int i = 0; i < 300; ++i) author.Send(NewsRecord(NewsLine(numbers[0], i)));
  Drain(author);
  // The manual clock stands still, so the budget is its burst and the debt news may take.
  const int lines = Count(Drain(watcher), zv::records::kNewsCode, "");
  EXPECT_GT(lines, 0);
  EXPECT_LE(lines, static_cast<int>((1000 + 7000) / zv::records::kNewsSize) + 1);
}

// Sends cancels of nothing (each answered by a notice) and never reads, until the count is
// reached or the server cuts the connection.
void FloodWithoutReading(WireClient& client, int records) {
  // A small receive buffer, so that the replies pile up in the server, not in this socket.
  const int small = 16 << 10;
  setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const timeval timeout{10, 0};
  setsockopt(client.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const std::string cancel = CancelRecord("Sell 100    ZVN Limit   18.85 GTC         9");
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += cancel;
  for (int sent = 0; sent < records; sent += 1000) {
    std::size_t at = 0;
    while (at < chunk.size()) {
      const ssize_t n = send(client.fd(), chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
}

// The server's log lines, kept for a test to read or wait on. Shared with the server's sink,
// which may still log while the test's objects go away.
class LogWatch {
 public:
  void Adjust(net::ServeOptions& options) {
    options.venue.log = [shared = shared_](const std::string& line) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->lines;
  }
  // Waits up to 20 s for count lines that hold text.
  bool WaitFor(const std::string& text, int count) const {
    for (int i = 0; i < 400; ++i) {
      int n = 0;
      for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

TEST_F(AbuseTest, SlowReadersAreCutOffAtTheServersOutputBound) {
  LogWatch log;
  Start([&log](net::ServeOptions& o) {
    log.Adjust(o);
    o.limits.max_output_per_connection = 256 << 20;  // only the total bound is in play
    o.limits.max_output_total = 1 << 20;
    o.limits.slow_share = 64 << 10;
  });
  WireClient first(server->exchange_port()), second(server->exchange_port());
  ASSERT_EQ(LogOnAnswer(first, 1), "account");
  ASSERT_EQ(LogOnAnswer(second, 2), "account");
  // 100,000 notices of 80 bytes each: 8 MB each, more than the sockets' buffers hold.
  FloodWithoutReading(first, 100'000);
  FloodWithoutReading(second, 100'000);
  EXPECT_TRUE(log.WaitFor("closed: reader too slow", 2));
  EXPECT_EQ(LogOnFrom("127.0.0.1", 1), "account");
}

// One request on a raw socket; the whole answer, or empty.
std::string HttpExchange(std::uint16_t port, const std::string& request) {
  WireClient client(port);
  client.Send(request);
  std::string response;
  char chunk[1024];
  ssize_t n;
  while ((n = recv(client.fd(), chunk, sizeof chunk, 0)) > 0) response.append(chunk, n);
  return response;
}

TEST_F(AbuseTest, WebConnectionsAreCappedOldestFirst) {
  Start([](net::ServeOptions& o) {
    o.limits.max_http_connections = 4;
    o.limits.http_deadline_ms = 60'000;  // only the cap may close the idle ones
  });
  auto idle = IdleFlood(server->http_port(), 4, {"127.0.0.2"});
  const std::string answer =
      HttpExchange(server->http_port(), "GET /space/quillnest/serverip.txt HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200 OK"));
  EXPECT_TRUE(idle.front()->ClosedByServer());
}

TEST_F(AbuseTest, WebRequestEndedByLfLfIsAnswered) {
  Start();
  const std::string answer =
      HttpExchange(server->http_port(), "GET /space/quillnest/serverip.txt HTTP/1.0\n\n");
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.0 200 OK"));
  EXPECT_NE(answer.find("192.0.2.7\r\n"), std::string::npos);
}

TEST_F(AbuseTest, ControlCharactersNeverReachTheLog) {
  LogWatch log;
  Start([&log](net::ServeOptions& o) { log.Adjust(o); });
  const std::string forged = "\n12:00:00.000 log-on trader 2 on connection 9\r\x1b[2K";
  {
    WireClient client(server->exchange_port());
    client.LogOn("x\n12:00", "guess1");  // an ID with a line break, not logged as typed
    client.Next();
    ASSERT_EQ(LogOnAnswer(client, 1), "account");
    client.Send(NewsRecord(NewsLine(numbers[0], 1) + forged));
    Drain(client);
  }
  HttpExchange(server->http_port(), "GET /help\x1b[2K\r12:00 HTTP/1.0\r\n\r\n");
  int escaped = 0;
  for (const std::string& line : log.Lines()) {
    for (const char c : line) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    }
    escaped += line.find("\\x0a12:00") != std::string::npos ||
               line.find("\\x1b[2K\\x0d12:00") != std::string::npos;
  }
  EXPECT_GE(escaped, 2);  // the news and the web request, still readable
}

}  // namespace
}  // namespace zve::testing
