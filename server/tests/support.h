// Small fixtures of the server tests: a temporary folder, a recording transport for venue tests
// without sockets, an in-process server on ephemeral ports, and a blocking wire client.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/records.h"
#include "server/accounts/store.h"
#include "server/engine/clock.h"
#include "server/net/server.h"
#include "server/venue/venue.h"

namespace zve::testing {

// A desktop log-on record with its ID and password in their columns.
inline std::string LogOnRecord(const std::string& id, const std::string& password) {
  std::string record(zv::records::kAccountSize, '\0');
  record.replace(0, 2, zv::records::kAccountCode);
  record.replace(zv::records::account::kTraderId, id.size(), id);
  record.replace(zv::records::account::kPassword, password.size(), password);
  return record;
}

// A fresh folder, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Records what the venue sends per connection; password checks run at once.
class FakeTransport final : public venue::Transport, public venue::ProgramTransport {
 public:
  void Send(venue::ConnId conn, std::string_view bytes) override;
  void Close(venue::ConnId conn) override { closed.push_back(conn); }
  void Pause(venue::ConnId) override {}
  void Resume(venue::ConnId, std::int64_t) override {}
  bool Offload(venue::ConnId, std::function<bool()> work, std::function<void(bool)> done) override {
    done(work());
    return true;
  }
  // Programs' order reports, in order, and their log-on answers (the number, 0 when refused).
  void Report(venue::OrderReport report) override { reports.push_back(std::move(report)); }
  void AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal) override {
    logons[conn] = refusal.empty() ? number : 0;
  }
  void EndProgram(venue::ConnId, const std::string&) override {}
  // News lines for the programs, in order.
  void News(const std::string& line, bool) override { news.push_back(line); }
  // Takes the records received so far by a connection, whole records in arrival order.
  std::vector<std::string> Take(venue::ConnId conn);

  std::map<venue::ConnId, std::string> received;
  std::vector<venue::ConnId> closed;
  std::vector<venue::OrderReport> reports;
  std::map<venue::ConnId, int> logons;
  std::vector<std::string> news;
};

// 2026-12-21 12:00:00 UTC, inside the default trading hours.
inline constexpr std::int64_t kNoon = 1'797'854'400'000;

// Hashes are slow by design; tests share one per password.
std::string TestHash(const std::string& password);
// Adds traders "trader01", "trader02", ... with password "pass" + number ("pass01"); returns
// their numbers.
std::vector<int> AddTraders(accounts::Store& store, int count, std::int64_t balance_cents);

// The real server in this process, on loopback with ephemeral ports, driven by a manual clock.
class TestServer {
 public:
  using Adjust = std::function<void(net::ServeOptions&)>;
  // adjust changes the options (limits, a log sink) before the server starts.
  explicit TestServer(const std::string& db, const std::string& hours = "always",
                      const Adjust& adjust = {});
  ~TestServer();
  std::uint16_t exchange_port() const { return app_->exchange_port(); }
  std::uint16_t http_port() const { return app_->http_port(); }
  std::uint16_t fix_port() const { return app_->fix_port(); }  // 0: the gateway is off
  // Sets the clock and runs a venue tick on the server's thread, waiting until it is done.
  void TickAt(std::int64_t ms);
  // Runs work on the venue's thread (an operator's halt, say), waiting until it is done.
  void OnVenue(const std::function<void(venue::Venue&)>& work);

  ManualClock clock{kNoon};

 private:
  std::unique_ptr<net::ServerApp> app_;
  std::thread thread_;
};

// A blocking TCP client that speaks records; every wait is bounded by a receive timeout.
class WireClient {
 public:
  // from: the local address to connect from; any of 127.0.0.0/8 works on loopback, so a test
  // can play traders and strangers at different addresses.
  explicit WireClient(std::uint16_t port, const std::string& from = "127.0.0.1");
  ~WireClient();
  void Send(std::string_view bytes);
  void LogOn(const std::string& id, const std::string& password);
  // The next record that is not market data ("00", "04"); empty on timeout or close.
  std::string Next();
  // Whether the server closed the connection (reads until end of stream or timeout).
  bool ClosedByServer();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// An order text as the tests write one: side "Buy" or "Sell", the symbol ("ZVN"), the order type
// ("Market", "Limit" or "Stop"), the price as written ("18.85"; "" for a market order), good
// till cancelled and not all-or-none.
std::string OrderLine(std::string_view side, int shares, std::string_view symbol,
                      std::string_view kind, std::string_view price, int trader);
// Two traders (trader01 and trader02, $10,000,000 each) in a fresh database, and the real
// server on it once a test starts it.
class TwoTradersTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void Start(const std::string& hours = "always", const TestServer::Adjust& adjust = {});
  void Start(const TestServer::Adjust& adjust) { Start("always", adjust); }
  // A client logged on as trader01 or trader02, its account record taken.
  std::unique_ptr<WireClient> LoggedOn(int n);

  TempDir dir;
  std::vector<int> numbers;
  std::unique_ptr<TestServer> server;
};

// A port no one listens on now, for a server started as a program.
std::uint16_t FreePort();

// The zve-server program on loopback with the given exchange port, a free web port, the market
// always open and no market makers, and any further flags; the start is complete once it has
// written its listening line. Its log is drained by a thread.
class ServerProcess {
 public:
  ServerProcess(const std::string& db, std::uint16_t port,
                const std::vector<std::string>& flags = {});
  ~ServerProcess() { Kill(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  void Kill();  // SIGKILL, and waits for it
  int pid() const { return pid_; }

 private:
  int pid_ = 0;
  FILE* log_ = nullptr;
  std::thread drain_;
};

std::string OrderRecord(std::string_view line);
std::string CancelRecord(std::string_view line);
std::string NewsRecord(std::string_view line);
std::string RecordText(const std::string& record);  // from offset 2, cut at NUL
std::int32_t SharesOf(const std::string& account, int instrument);
double AverageOf(const std::string& account, int instrument);
double BalanceOf(const std::string& account);

}  // namespace zve::testing
