// Fixtures shared by the server tests.
#include "server/tests/support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>

#include "link/records.h"
#include "server/engine/order_text.h"

// Builds the surroundings a server test needs: temporary databases with known traders, a server
// run in a thread or as a separate process, and a TCP client that exchanges records with it. A
// test usually creates traders in a database file first, starts a server on that file, then logs a
// client on and reads its answers. Incoming bytes gather in a buffer and are cut into records by
// the size their two-byte code implies, both in the recording transport and in the client. Work on
// the in-process venue is posted to its thread and waited for, so a test sees the result when the
// call returns.
extern char** environ;

namespace zve::testing {

namespace rec = zv::records;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zve-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string must be writable and is kept only after the
  // call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void FakeTransport::Send(venue::ConnId conn, std::string_view bytes) {
  received[conn].append(bytes);
}

// Cuts whole records off the front of the connection's bytes. An incomplete tail stays for the
// next call, and a code of size 0 stops the loop, since the start of the following record cannot
// be known.
std::vector<std::string> FakeTransport::Take(venue::ConnId conn) {
  std::vector<std::string> records;
  std::string& bytes = received[conn];
  std::size_t pos = 0;
  while (bytes.size() - pos >= 2) {
    const std::size_t size = rec::RecordSize(std::string_view(bytes).substr(pos, 2));
    if (size == 0 || bytes.size() - pos < size) break;
    records.push_back(bytes.substr(pos, size));
    pos += size;
  }
  bytes.erase(0, pos);
  return records;
}

// Returns the identical string for a repeated password, so tests can compare hashes for equality.
// The lock is held while hashing, so threads asking for the same new password compute it once.
std::string TestHash(const std::string& password) {
  static std::mutex mutex;
  static std::map<std::string, std::string> hashes;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = hashes.find(password);
  if (it == hashes.end()) it = hashes.emplace(password, accounts::HashPassword(password)).first;
  return it->second;
}

std::vector<int> AddTraders(accounts::Store& store, int count, std::int64_t balance_cents) {
  std::vector<int> numbers;
  for (int i = 1; i <= count; ++i) {
    char id[16], password[16];
    // Numbers are padded to two digits: 1 gives trader01 and pass01, the names the tests log on
    // with.
    std::snprintf(id, sizeof id, "trader%02d", i);
    std::snprintf(password, sizeof password, "pass%02d", i);
    numbers.push_back(*store.AddTrader(id, TestHash(password), balance_cents));
  }
  return numbers;
}

TestServer::TestServer(const std::string& db, const std::string& hours, const Adjust& adjust) {
  net::ServeOptions options;
  options.db_path = db;
  options.exchange_port = 0;
  options.http_port = 0;
  options.advertise = "192.0.2.7";
  options.venue.hours = *venue::Schedule::Parse(hours);
  options.venue.market_makers = false;
  options.venue.logon_delay_ms = 1;
  // Set ZVE_TEST_LOG to see the server's log lines while a test runs.
  if (!std::getenv("ZVE_TEST_LOG")) options.venue.log = [](const std::string&) {};
  options.clock = &clock;
  // Runs after the defaults so that a test can override any of them, and before the options are
  // moved into the server.
  if (adjust) adjust(options);
  app_ = std::make_unique<net::ServerApp>(std::move(options));
  thread_ = std::thread([this] { app_->Run(); });
}

TestServer::~TestServer() {
  // Run must return before the join can finish, so Stop comes first.
  app_->Stop();
  thread_.join();
}

// Setting the clock inside the posted task keeps the change and the tick together on the venue's
// thread. Calling this from that thread would deadlock, because the wait would block the task it
// waits for.
void TestServer::TickAt(std::int64_t ms) {
  std::promise<void> done;
  app_->Post([this, ms, &done](venue::Venue& venue) {
    clock.Set(ms);
    venue.Tick();
    done.set_value();
  });
  done.get_future().wait();
}

void TestServer::OnVenue(const std::function<void(venue::Venue&)>& work) {
  std::promise<void> done;
  // Capturing by reference is sound because this frame stays alive until the task has set the
  // promise.
  app_->Post([&work, &done](venue::Venue& venue) {
    work(venue);
    done.set_value();
  });
  done.get_future().wait();
}

WireClient::WireClient(std::uint16_t port, const std::string& from) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Five seconds for each recv, not for a whole call to Next or ClosedByServer.
  timeval timeout{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd_);
    throw std::runtime_error("cannot bind to " + from);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    throw std::runtime_error("connect failed");
  }
}

WireClient::~WireClient() {
  close(fd_);
}

void WireClient::Send(std::string_view bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
  // that ends the test program.
  ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

void WireClient::LogOn(const std::string& id, const std::string& password) {
  std::string record(rec::kAccountSize, '\0');
  // Each replace swaps equal lengths, so the record keeps its fixed size and unused columns stay
  // NUL.
  record.replace(0, 2, rec::kAccountCode);
  record.replace(rec::account::kTraderId, id.size(), id);
  record.replace(rec::account::kPassword, password.size(), password);
  Send(record);
}

// Serves buffered records before reading again, so several records arriving in one recv are
// returned one per call. Quotes and bid-ask records are dropped on the way. An unknown code also
// gives an empty string.
std::string WireClient::Next() {
  for (;;) {
    while (buffer_.size() >= 2) {
      const std::size_t size = rec::RecordSize(std::string_view(buffer_).substr(0, 2));
      if (size == 0) return "";
      if (buffer_.size() < size) break;
      std::string record = buffer_.substr(0, size);
      buffer_.erase(0, size);
      if (record.compare(0, 2, rec::kQuoteCode) != 0 &&
          record.compare(0, 2, rec::kBidAskCode) != 0) {
        return record;
      }
    }
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return "";
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reads the socket directly and discards what arrives, so later calls to Next miss those records.
// A reset counts as closed; a timeout does not.
bool WireClient::ClosedByServer() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

std::string OrderLine(std::string_view side, int shares, std::string_view symbol,
                      std::string_view kind, std::string_view price, int trader) {
  // The position here is cast to engine::Kind below, so the order must match that enum.
  constexpr std::string_view kKinds[] = {"Market", "Limit", "Stop"};
  const auto instrument = std::find(engine::kSymbols.begin(), engine::kSymbols.end(), symbol);
  const auto type = std::find(std::begin(kKinds), std::end(kKinds), kind);
  if (instrument == engine::kSymbols.end() || type == std::end(kKinds)) {
    ADD_FAILURE() << "no such symbol or order type: " << symbol << ", " << kind;
    return "";
  }
  engine::ParsedOrder order;
  order.side = side == "Sell" ? engine::Side::kSell : engine::Side::kBuy;
  order.shares = shares;
  order.instrument = static_cast<int>(instrument - engine::kSymbols.begin());
  order.kind = static_cast<engine::Kind>(type - std::begin(kKinds));
  // Prices are held in cents: "18.85" becomes 1885. Rounding matters because the binary product
  // may fall just below the whole number.
  if (!price.empty()) order.price = std::lround(std::stod(std::string(price)) * 100);
  order.tif = engine::TimeInForce::kGtc;
  order.trader = trader;
  return engine::OrderText(order);
}

std::string OrderRecord(std::string_view line) {
  return std::string(rec::kOrderCode) += line;
}
std::string CancelRecord(std::string_view line) {
  return std::string(rec::kCancelCode) += line;
}

std::string NewsRecord(std::string_view line) {
  return rec::TextRecord(rec::kNewsCode, rec::kNewsSize, line);
}

std::string RecordText(const std::string& record) {
  return rec::RecordText(record);
}

std::int32_t SharesOf(const std::string& account, int instrument) {
  // Share counts are four bytes apart, so instrument 2 is read 8 bytes after kShares0.
  return rec::ReadInt32(reinterpret_cast<const std::uint8_t*>(account.data()),
                        rec::account::kShares0 + 4 * static_cast<std::size_t>(instrument));
}

double AverageOf(const std::string& account, int instrument) {
  return rec::ReadDouble(reinterpret_cast<const std::uint8_t*>(account.data()),
                         rec::account::kAverage0 + 8 * static_cast<std::size_t>(instrument));
}

double BalanceOf(const std::string& account) {
  return rec::ReadDouble(reinterpret_cast<const std::uint8_t*>(account.data()),
                         rec::account::kBalance);
}

void TwoTradersTest::SetUp() {
  // The store is local, so it is closed before Start opens the same file. The balance is in cents:
  // 10'000'000 is 100,000 dollars.
  accounts::Store store(dir.Path("zve.db"));
  numbers = AddTraders(store, 2, 10'000'000);
}

void TwoTradersTest::Start(const std::string& hours, const TestServer::Adjust& adjust) {
  server = std::make_unique<TestServer>(dir.Path("zve.db"), hours, adjust);
}

// Needs Start to have run, and a single-digit n, since the name is built as "trader0" plus n.
std::unique_ptr<WireClient> TwoTradersTest::LoggedOn(int n) {
  auto client = std::make_unique<WireClient>(server->exchange_port());
  client->LogOn("trader0" + std::to_string(n), "pass0" + std::to_string(n));
  EXPECT_EQ(client->Next().substr(0, 2), "01");
  return client;
}

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The port is not
// reserved once the socket closes.
std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

ServerProcess::ServerProcess(const std::string& db, std::uint16_t port,
                             const std::vector<std::string>& flags) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr becomes the pipe, which is where the listening line is read from.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> args = {ZVE_SERVER_BINARY,
                                   "serve",
                                   "--db",
                                   db,
                                   "--exchange-port",
                                   std::to_string(port),
                                   "--http-port",
                                   std::to_string(FreePort()),
                                   "--hours",
                                   "always",
                                   "--quiet-market"};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  // These pointers refer into args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn(&pid, ZVE_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
  pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end left open, fgets would never see end of file after the child
  // exits.
  close(pipe_fds[1]);
  log_ = fdopen(pipe_fds[0], "r");
  char line[512];
  while (std::fgets(line, sizeof line, log_) && !std::strstr(line, "exchange port")) {
  }
  // Keeps reading after the start, since a full pipe would block the server on its next log line.
  drain_ = std::thread([this] {
    char rest[512];
    while (std::fgets(rest, sizeof rest, log_)) {
    }
  });
}

// The child's death closes its end of the pipe, which ends the drain thread; only then can log_ be
// closed. Zeroing pid_ makes the destructor's second call do nothing.
void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
  drain_.join();
  std::fclose(log_);
}

}  // namespace zve::testing
