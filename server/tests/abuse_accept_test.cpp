// Abuse at the descriptor limit, with the real zve-server binary in a child process whose limit
// is lowered and whose caps are set above it: the server must neither spin nor flood its log,
// and must go on serving a trader, on the exchange's port and on the FIX gateway's.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "server/tests/fix_support.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

constexpr rlim_t kDescriptors = 128;

// The server in a child process with few descriptors, its log in a file.
class LimitedServer {
 public:
  // flags: more of the serve command's.
  LimitedServer(const std::string& db, const std::string& log,
                const std::vector<std::string>& flags = {})
      : log_(log) {
    pid_ = fork();
    if (pid_ == 0) Child(db, flags);
  }
  ~LimitedServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The port the log names after the words ("exchange port ", "fix port "); 0 if the server
  // did not start in 10 s.
  std::uint16_t WaitForPort(const std::string& words = "exchange port ") const {
    for (int i = 0; i < 500; ++i) {
      const std::string text = Log();
      const std::size_t at = text.find(words);
      if (at != std::string::npos) {
        return static_cast<std::uint16_t>(std::stoi(text.substr(at + words.size())));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // User and system CPU time of the server so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && in >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  [[noreturn]] void Child(const std::string& db, const std::vector<std::string>& flags) {
    const rlimit limit{kDescriptors, kDescriptors};
    setrlimit(RLIMIT_NOFILE, &limit);
    const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    std::vector<std::string> args = {ZVE_SERVER_BINARY,
                                     "serve",
                                     "--db",
                                     db,
                                     "--exchange-port",
                                     "0",
                                     "--http-port",
                                     "0",
                                     "--hours",
                                     "always",
                                     "--quiet-market",
                                     "--max-connections",
                                     "100000",
                                     "--max-per-address",
                                     "100000"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(ZVE_SERVER_BINARY, argv.data());
    _exit(127);
  }

  std::string log_;
  pid_t pid_ = -1;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Once a flood has settled, the server's loop does not spin on accepts that keep failing.
void ExpectNoSpinning(LimitedServer& server) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double before = server.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(server.CpuSeconds() - before, 0.3);  // a spinning loop takes a whole core
}

TEST(AbuseAcceptTest, AtTheDescriptorLimitItNeitherSpinsNorStopsServing) {
  TempDir dir;
  {
    accounts::Store store(dir.Path("zve.db"));
    AddTraders(store, 1, 10'000'000);
  }
  LimitedServer server(dir.Path("zve.db"), dir.Path("server.log"));
  const std::uint16_t port = server.WaitForPort();
  ASSERT_NE(port, 0) << server.Log();
  // More connections than the server has descriptors: the rest wait in its listen queue.
  std::vector<std::unique_ptr<WireClient>> flood;
  for (rlim_t i = 0; i < 2 * kDescriptors; ++i) flood.push_back(std::make_unique<WireClient>(port));
  ExpectNoSpinning(server);
  const std::string log = server.Log();
  EXPECT_LE(Occurrences(log, "accept failed"), 3u);
  EXPECT_LE(Occurrences(log, "refused connection"), 3u);
  flood.clear();
  WireClient trader(port);
  trader.LogOn("trader01", "pass01");
  EXPECT_EQ(trader.Next().substr(0, 2), "01");
}

// The FIX gateway's connections count in the descriptor budget: a flood of them past the
// descriptors is refused at its cap, not met by failing accepts, and a FIX trader still gets in
// once an idle connection's grace is over.
TEST(AbuseAcceptTest, AFloodOfFixConnectionsAtTheDescriptorLimitKeepsNoTraderOut) {
  TempDir dir;
  {
    accounts::Store store(dir.Path("zve.db"));
    AddTraders(store, 1, 10'000'000);
  }
  LimitedServer server(dir.Path("zve.db"), dir.Path("server.log"),
                       {"--fix-port", "0", "--max-fix-connections", "100000",
                        "--max-fix-per-address", "100000", "--fix-logon-grace-ms", "100"});
  const std::uint16_t port = server.WaitForPort("fix port ");
  ASSERT_NE(port, 0) << server.Log();
  std::vector<std::unique_ptr<WireClient>> flood;
  for (rlim_t i = 0; i < 2 * kDescriptors; ++i) flood.push_back(std::make_unique<WireClient>(port));
  ExpectNoSpinning(server);
  const std::string log = server.Log();
  EXPECT_EQ(Occurrences(log, "accept failed"), 0u) << log.substr(0, 2000);
  EXPECT_LE(Occurrences(log, "refused FIX connection"), 3u);
  for (int tries = 0; tries < 20; ++tries) {
    RawFix trader(port);
    trader.Logon("trader01", "pass01");
    if (trader.Sees(std::string("\x01") + "35=A\x01")) return;
  }
  ADD_FAILURE() << "the FIX trader never got in\n" << server.Log().substr(0, 4000);
}

}  // namespace
}  // namespace zve::testing
