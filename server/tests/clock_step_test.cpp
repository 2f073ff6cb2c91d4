// A wall clock that runs behind: set back while the venue runs (NTP stepping it), and the real
// server under a preloaded clock mover hours behind the real time. Quotes, news allowances and
// log-on locks must go on as if no time had passed. Market hours across a moved clock are the
// schedule's tests.
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "link/records.h"
#include "server/market/simulator.h"
#include "server/tests/support.h"
#include "server/venue/guesses.h"

extern char** environ;

namespace zve::testing {
namespace {

namespace rec = zv::records;
constexpr std::int64_t kHour = 3'600'000;

int CountCode(const std::vector<std::string>& records, std::string_view code) {
  int n = 0;
  for (const std::string& r : records) n += r.compare(0, 2, code) == 0;
  return n;
}

TEST(ClockStep, FeedBudgetRefillsAfterTheClockIsSetBack) {
  market::FeedBudget budget;
  while (budget.Take(kNoon, 88)) {
  }
  const std::int64_t back = kNoon - 5 * kHour;
  EXPECT_FALSE(budget.Take(back, 88)) << "a step back earns nothing";
  EXPECT_TRUE(budget.Take(back + 1000, 88)) << "a second after the step, the bucket has refilled";
}

// The venue with its market running: quotes must keep reaching a connection after the clock is
// set back five hours, as they did before.
TEST(ClockStep, QuotesKeepFlowingAfterTheClockIsSetBack) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  ManualClock clock(kNoon);
  FakeTransport transport;
  venue::Venue venue(store, clock, transport, transport, venue::VenueConfig{});
  venue.Connected(1);
  const auto quotes_over = [&](int seconds) {
    for (int step = 0; step < seconds * 4; ++step) {
      clock.Advance(250);
      venue.Tick();
      venue.PublishQuotes();
    }
    return CountCode(transport.Take(1), rec::kQuoteCode);
  };
  quotes_over(10);  // spends the burst
  ASSERT_GT(quotes_over(10), 10) << "the market moves and quotes flow";
  clock.Set(kNoon - 5 * kHour);
  quotes_over(10);
  EXPECT_GT(quotes_over(10), 10) << "quotes go on after the step back";
}

TEST(ClockStep, NewsAllowanceRefillsAfterTheClockIsSetBack) {
  TempDir dir;
  accounts::Store store(dir.Path("zve.db"));
  const int number = AddTraders(store, 1, 1'000'000).front();
  ManualClock clock(kNoon);
  FakeTransport transport;
  const venue::VenueConfig config;
  venue::Venue venue(store, clock, transport, transport, config);
  venue.Connected(1);
  std::string logon(rec::kAccountSize, '\0');
  logon.replace(0, 2, rec::kAccountCode);
  logon.replace(rec::account::kTraderId, 8, "trader01");
  logon.replace(rec::account::kPassword, 6, "pass01");
  ASSERT_TRUE(venue.Receive(1, logon));
  const auto publish = [&](int i) {
    char line[64];
    std::snprintf(line, sizeof line, "%5d 12:00 line %d", number, i);
    transport.Take(1);
    EXPECT_TRUE(venue.Receive(1, NewsRecord(line)));
    return CountCode(transport.Take(1), rec::kNewsCode) == 1;
  };
  for (int i = 0; i < config.news_burst; ++i) ASSERT_TRUE(publish(i)) << "line " << i;
  ASSERT_FALSE(publish(99)) << "the burst is spent";
  clock.Set(kNoon - 3 * kHour);
  EXPECT_FALSE(publish(100)) << "a step back earns nothing";
  clock.Advance(config.news_interval_ms);
  EXPECT_TRUE(publish(101)) << "one interval after the step back, a line is earned";
}

TEST(ClockStep, ALogOnLockLastsNoLongerThanItsCapAfterTheClockIsSetBack) {
  venue::GuessLimits limits;
  venue::GuessGuard guard(limits);
  for (int i = 0; i < 40; ++i) guard.Failed("alice1", "10.0.0.9", kNoon);
  const auto lock = guard.Locked("alice1", "10.0.0.9", kNoon - 4 * kHour);
  ASSERT_TRUE(lock);
  EXPECT_LE(lock->remaining_ms, limits.lock_cap_ms);
  EXPECT_FALSE(guard.Locked("alice1", "10.0.0.9", kNoon - 4 * kHour + limits.lock_cap_ms));
}

// ---- the real server under libfaketime ----

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string UtcText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "@%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The server, its clock six hours behind the real one; the monotonic clock stays real, as in
// the end-to-end runs. Killed at the end.
class BehindServer {
 public:
  explicit BehindServer(const std::string& db) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    env.push_back("LD_PRELOAD=" + std::string(kFakeTime));
    env.push_back(
        "FAKETIME=" +
        UtcText(std::chrono::duration_cast<std::chrono::seconds>(now).count() - 6 * 3600));
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0" + (asan ? ":" + std::string(asan) : ""));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {ZVE_SERVER_BINARY, "serve",  "--db",        db.c_str(),
                          "--exchange-port", "0",      "--http-port", "0",
                          "--hours",         "always", nullptr};
    posix_spawn(&pid_, ZVE_SERVER_BINARY, &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    log_ = fdopen(fds[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, log_)) {
      if (const char* at = std::strstr(line, "exchange port ")) {
        port = static_cast<std::uint16_t>(std::atoi(at + 14));
        break;
      }
    }
    drain_ = std::thread([this] {
      char rest[512];
      while (std::fgets(rest, sizeof rest, log_)) {
      }
    });
  }
  ~BehindServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    drain_.join();
    std::fclose(log_);
  }
  std::uint16_t port = 0;

 private:
  pid_t pid_ = 0;
  FILE* log_ = nullptr;
  std::thread drain_;
};

// The codes of the records that arrive within ms, in order; with until, the reading ends at
// once when a record of that code arrives (a log-on's answer waits for a password check, which
// on a busy machine may take seconds).
std::vector<std::string> CodesWithin(int fd, int ms, std::string_view until = {}) {
  std::vector<std::string> codes;
  std::string buffer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    while (buffer.size() >= 2) {
      const std::size_t size = rec::RecordSize(std::string_view(buffer).substr(0, 2));
      if (size == 0 || buffer.size() < size) break;
      codes.push_back(buffer.substr(0, 2));
      buffer.erase(0, size);
      if (!until.empty() && codes.back() == until) return codes;
    }
  }
  return codes;
}

TEST(ClockStep, ServerBehindTheRealClockKeepsFeedingALoggedOnTrader) {
  if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << "no libfaketime";
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 1, 1'000'000);
  }
  BehindServer server(db);
  ASSERT_NE(server.port, 0);
  WireClient client(server.port);
  client.LogOn("trader01", "pass01");
  const std::vector<std::string> first = CodesWithin(client.fd(), 30000, rec::kAccountCode);
  ASSERT_EQ(CountCode(first, rec::kAccountCode), 1) << "logged on";
  EXPECT_GT(CountCode(CodesWithin(client.fd(), 30000, rec::kQuoteCode), rec::kQuoteCode), 0)
      << "quotes go on after the log-on";
}

}  // namespace
}  // namespace zve::testing
