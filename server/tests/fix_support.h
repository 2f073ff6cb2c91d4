// Fixtures of the FIX gateway's tests: traders in a fresh database, the in-process server with
// its FIX port, logged-on FIX and desktop-protocol clients owned by the test, and the messages the
// tests send, written as tag lists. The initiator itself is the fix_client library's.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/fix/tags.h"
#include "server/tests/fix_client/fix_client.h"
#include "server/tests/support.h"

namespace zve::testing {

// FIX tags by name, as the gateway names them.
namespace tag = ::zve::fix::tag;

// A NewOrderSingle: side "1" buy or "2" sell, OrdType "1" market (price ""), "2" limit or
// "3" stop (the price is the StopPx), good till cancelled.
FixFields NewOrder(const std::string& id, const std::string& side, int qty,
                   const std::string& symbol, const std::string& type = "1",
                   const std::string& price = "");
inline FixFields Limit(const std::string& id, const std::string& side, int qty,
                       const std::string& symbol, const std::string& price) {
  return NewOrder(id, side, qty, symbol, "2", price);
}
// The fields with the tag's value set (replaced, or added at the end); an empty value removes it.
FixFields With(FixFields fields, int tag, const std::string& value);
FixFields Cancel(const std::string& id, const std::string& orig, const std::string& side,
                 const std::string& symbol);
// A MarketDataRequest for bids and offers (and trades when asked) of the symbols.
FixFields MarketData(const std::string& request, const std::string& subscription,
                     const std::vector<std::string>& symbols, bool trades = false);

// A numeric field; NaN when the message lacks it, so that every comparison fails.
double Num(const FixMessage& message, int tag);

// The client's next expected sequence number once QuickFIX has counted `last`, the latest
// message received (the record has a message before QuickFIX counts it); waits up to a second.
int NextTargetAfter(const FixClient& fix, const FixMessage& last);

// A match of the ExecutionReport of that ClOrdID and ExecType.
FixClient::Match Report(const std::string& client_id, const std::string& exec_type);

// Traders trader01 to trader04 ($100,000 each) in a fresh database, the server once a test
// starts it, and clients that the fixture ends (and, when the test failed, prints the FIX
// sessions of) before the server stops.
class FixTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // adjust: further changes of the server's options (limits) before it starts.
  void Start(const std::string& hours = "always", const TestServer::Adjust& adjust = {});
  // The server's log lines so far.
  std::string Log() const;
  // The options of trader n's FIX session, its store a folder of the test's own.
  FixOptions OptionsFor(int n) const;
  // A FIX client of trader n, logged on (the test fails at once when it is not).
  FixClient& Fix(int n);
  FixClient& FixWith(const FixOptions& options);  // started, not waited for
  // A desktop-protocol client of trader n, logged on, its account record taken.
  WireClient& Desktop(int n);
  // The trader's desktop order, echoed: side "Buy" or "Sell", a limit price or "" for market.
  void DesktopOrder(WireClient& desktop, int n, std::string_view side, int shares,
                    std::string_view symbol, std::string_view price);
  // The desktop client's next record of that code ("15" an execution), skipping others.
  std::string NextOf(WireClient& desktop, std::string_view code);

  TempDir dir;
  std::vector<int> numbers;
  std::shared_ptr<std::pair<std::mutex, std::string>> log_ =
      std::make_shared<std::pair<std::mutex, std::string>>();
  std::unique_ptr<TestServer> server;
  std::vector<std::unique_ptr<FixClient>> fix_clients;
  std::vector<std::unique_ptr<WireClient>> desktops;
};

// What an in-process server logs, kept for the test to read while the server runs. A fixture
// that holds one stops its server first, since the server logs into it as it stops.
class KeptLog {
 public:
  std::function<void(const std::string&)> Sink();
  std::string Text();
  void Clear();
  // Waits, bounded, until the log has the text.
  bool Shows(const std::string& text);

 private:
  std::mutex mutex_;
  std::string text_;
};

// The adjustment of a test server that opens its FIX port on a free port, applies the edge's
// limits given and keeps its log.
TestServer::Adjust FixWithLog(KeptLog& log,
                              const std::function<void(net::EdgeLimits&)>& limits = {});

// A FIX peer written by hand, for what a well-behaved engine never sends (garbage, a second
// Logon of a session logged on elsewhere, a reset with a wrong password): messages are built
// with BodyLength and CheckSum, and every read is bounded by a timeout.
class RawFix {
 public:
  // from: the local address to connect from, as a WireClient's; any when empty.
  explicit RawFix(std::uint16_t port, const std::string& from = "");
  ~RawFix();
  RawFix(const RawFix&) = delete;
  RawFix& operator=(const RawFix&) = delete;
  bool connected() const { return connected_; }

  // target and begin: the TargetCompID and BeginString, the exchange's own unless given.
  static std::string Message(const std::string& type, const std::string& sender, int seq,
                             const FixFields& body, const std::string& target = "ZVE",
                             const std::string& begin = "FIX.4.4");
  void Write(const std::string& bytes);
  void Send(const std::string& type, const std::string& sender, int seq, const FixFields& body) {
    Write(Message(type, sender, seq, body));
  }
  void Logon(const std::string& id, const std::string& password, int seq = 1, bool reset = false);
  // The next whole message; empty when the connection closed or nothing came in time.
  FixMessage Next();
  // Reads until the text appears in what came (true), or the connection ends or the wait is
  // over (false).
  bool Sees(const std::string& text);
  // Reads until the server closes the connection; false when it stays open past the timeout.
  bool ClosedByServer();
  const std::string& received() const { return received_; }

 private:
  bool ReadMore();
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;   // everything read
  std::size_t taken_ = 0;  // of which Next has taken this much
};

// The fields of a Logon; Password is left out when the password is empty.
FixFields LogonFields(const std::string& id, const std::string& password, bool reset = false);

}  // namespace zve::testing
