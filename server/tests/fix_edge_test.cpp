// The FIX gateway's slots and sessions against strangers, over real sockets: a flood of idle
// connections re-opened as they are dropped, wrong-password Logons under a trader's ID, and an
// operator's disable and enable of a logged-on trader. Orders and market data have their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kSoh = '\x01';
const std::string kLogonAnswer = std::string(1, kSoh) + "35=A" + kSoh;
const std::string kLogout = std::string(1, kSoh) + "35=5" + kSoh;

// Connections that send only the start of a header, "8=FIX.4.4" and part of a BodyLength, and
// never more; each one the server drops is opened again at once, from the same address.
class IdleFlood {
 public:
  IdleFlood(std::uint16_t port, const std::vector<std::string>& from, int per_address)
      : port_(port) {
    for (const std::string& address : from) {
      for (int i = 0; i < per_address; ++i) links_.push_back({address, Open(address)});
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
    for (const Link& link : links_) close(link.fd);
  }
  int reopened() const { return reopened_; }

 private:
  struct Link {
    std::string from;
    int fd;
  };
  int Open(const std::string& from) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string start = std::string("8=FIX.4.4") + kSoh + "9=1";
      send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    }
    return fd;
  }
  void Run() {
    std::vector<pollfd> polled(links_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < links_.size(); ++i) polled[i] = {links_[i].fd, POLLIN, 0};
      if (poll(polled.data(), polled.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < links_.size(); ++i) {
        if (polled[i].revents == 0) continue;
        char chunk[512];
        const ssize_t n = recv(links_[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
        close(links_[i].fd);
        links_[i].fd = Open(links_[i].from);
        ++reopened_;
      }
    }
  }

  std::uint16_t port_;
  std::vector<Link> links_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

class FixEdgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts::Store store(dir.Path("zve.db"));
    numbers = AddTraders(store, 12, 10'000'000);
  }
  void TearDown() override { server.reset(); }
  void Start(const std::function<void(net::EdgeLimits&)>& limits = {}) {
    server = std::make_unique<TestServer>(dir.Path("zve.db"), "always", FixWithLog(kept, limits));
  }
  std::uint16_t port() const { return server->fix_port(); }
  std::string Log() { return kept.Text(); }
  static std::string Id(int n) { return (n < 10 ? "trader0" : "trader") + std::to_string(n); }
  static std::string Password(int n) { return (n < 10 ? "pass0" : "pass") + std::to_string(n); }
  // The bytes of the gateway's store, in all: what a session's messages and numbers take.
  std::uintmax_t StoreBytes() const {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.Path("zve.db.fix"), ec)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
  }

  TempDir dir;
  std::vector<int> numbers;
  KeptLog kept;
  std::unique_ptr<TestServer> server;
};

// 300 idle connections from four addresses, re-opened as they are dropped, against 256 slots:
// each address is held to its cap, and a trader's connection takes the slot of the oldest idle
// one past its grace, so every trader logs on, each within a few tries.
TEST_F(FixEdgeTest, AFloodOfIdleConnectionsKeepsNoTraderOut) {
  Start([](net::EdgeLimits& l) {
    l.max_fix_connections = 256;
    l.max_fix_connections_per_address = 64;
    l.fix_logon_grace_ms = 1000;
  });
  IdleFlood flood(port(), {"127.0.0.61", "127.0.0.62", "127.0.0.63", "127.0.0.64"}, 75);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the flood's grace runs out
  std::vector<std::unique_ptr<RawFix>> traders;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  int tries = 0;
  for (int n = 1; n <= 12; ++n) {
    while (Clock::now() < deadline) {
      ++tries;
      auto trader = std::make_unique<RawFix>(port());
      trader->Logon(Id(n), Password(n));
      if (!trader->Sees(kLogonAnswer)) continue;
      traders.push_back(std::move(trader));
      break;
    }
  }
  EXPECT_EQ(traders.size(), 12u) << tries << " tries; " << flood.reopened() << " re-opened";
  EXPECT_LE(tries, 12 * 3) << "traders got in only after many tries";
  EXPECT_GT(flood.reopened(), 0) << "the flood was never dropped";
}

// Wrong-password Logons under a trader's ID, from a stranger's address, are refused outside the
// trader's session: each Logout is numbered as its Logon was, nothing is stored, and the
// trader's own engine then logs on from its usual address with the numbers it had (no resend).
TEST_F(FixEdgeTest, WrongPasswordLogonsLeaveTheTradersSessionAlone) {
  Start();
  FixOptions options;
  options.port = port();
  options.sender = Id(1);
  options.password = Password(1);
  options.store_folder = dir.Path("fix-client-01");
  FixClient fix(options);
  ASSERT_TRUE(fix.Start());
  ASSERT_TRUE(fix.WaitLoggedOn());
  ASSERT_TRUE(fix.Send("1", {{112, "before"}}));
  ASSERT_FALSE(fix.WaitFor(OfType("0", 112, "before")).empty());
  fix.Stop();
  const int expected = fix.NextTargetSeq();
  const std::uintmax_t stored = StoreBytes();
  for (int i = 0; i < 300; ++i) {
    RawFix stranger(port(), "127.0.0.41");
    stranger.Logon(Id(1), "guess" + std::to_string(i), 1000 + i, i % 2 == 0);
    const FixMessage logout = stranger.Next();
    ASSERT_EQ(logout.type, "5") << "attempt " << i << ": " << logout.Text();
    ASSERT_EQ(logout.Get(tag::kMsgSeqNum), std::to_string(1000 + i)) << logout.Text();
  }
  EXPECT_EQ(StoreBytes(), stored) << "the refusals were written into the trader's store";
  const std::size_t from = fix.ReceivedCount();
  ASSERT_TRUE(fix.Start());
  ASSERT_TRUE(fix.WaitLoggedOn()) << fix.Transcript();
  const FixMessage logon = fix.WaitFor(OfType("A"), 1000, from);
  EXPECT_EQ(Num(logon, tag::kMsgSeqNum), expected) << logon.Text();
  for (const FixMessage& m : fix.Sent()) EXPECT_NE(m.type, "2") << "a resend was asked for";
  fix.Drop();
}

// A disable cancels the trader's orders and logs its session off: the cancels' reports go out
// first, then the Logout, since an engine stops reading at the Logout. Once enabled again the
// trader logs on at once, though its engine never answered the Logout.
TEST_F(FixEdgeTest, ADisableReportsTheCancelsBeforeTheLogoutAndAnEnableLetsTheTraderIn) {
  Start();
  RawFix trader(port());
  trader.Logon(Id(1), Password(1));
  ASSERT_TRUE(trader.Sees(kLogonAnswer));
  for (int i = 0; i < 3; ++i) {
    trader.Send("D", Id(1), 2 + i,
                Limit("d" + std::to_string(i), "1", 10, "ZVC", "1.0" + std::to_string(i)));
  }
  ASSERT_TRUE(trader.Sees("11=d2" + std::string(1, kSoh)));
  server->OnVenue([this](venue::Venue& v) { EXPECT_EQ(v.SetEnabled(numbers[0], false), ""); });
  ASSERT_TRUE(trader.Sees("58=You are logged off: the exchange has disabled this account."));
  const std::string& got = trader.received();
  const std::size_t logout = got.find(kLogout);
  int canceled = 0;
  for (std::size_t at = got.find("150=4"); at != std::string::npos;
       at = got.find("150=4", at + 1)) {
    EXPECT_LT(at, logout) << "a cancel's report after the Logout";
    ++canceled;
  }
  EXPECT_EQ(canceled, 3) << got;
  server->OnVenue([this](venue::Venue& v) { EXPECT_EQ(v.SetEnabled(numbers[0], true), ""); });
  RawFix again(port());
  again.Logon(Id(1), Password(1), 5);
  EXPECT_TRUE(again.Sees(kLogonAnswer)) << again.received();
}

}  // namespace
}  // namespace zve::testing
