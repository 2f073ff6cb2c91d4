// The FIX gateway tests' fixture and message builders.
#include "server/tests/fix_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

namespace zve::testing {

// The price goes out only for type "2" (as Price) or "3" (as StopPx), and only when it is not
// empty. A limit order with price "" is therefore built without a Price field, and a price given
// with type "1" is dropped.
FixFields NewOrder(const std::string& id, const std::string& side, int qty,
                   const std::string& symbol, const std::string& type, const std::string& price) {
  FixFields fields = {{tag::kClOrdId, id},
                      {tag::kSymbol, symbol},
                      {tag::kSide, side},
                      {tag::kTransactTime, "20261221-12:00:00.000"},
                      {tag::kOrderQty, std::to_string(qty)},
                      {tag::kOrdType, type},
                      {tag::kTimeInForce, "1"}};
  if (type == "2" && !price.empty()) fields.push_back({tag::kPrice, price});
  if (type == "3" && !price.empty()) fields.push_back({tag::kStopPx, price});
  return fields;
}

// Works on its own copy, so the caller's list stays as it was. Only the first field with the tag
// changes: of the repeated MDEntryType fields that MarketData builds, the later ones stay.
// Removing a tag that is absent changes nothing.
FixFields With(FixFields fields, int tag, const std::string& value) {
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it->tag != tag) continue;
    if (value.empty()) {
      // The erase invalidates the iterator, so the loop must not go on after it; the return below
      // sees to that.
      fields.erase(it);
    } else {
      it->value = value;
    }
    return fields;
  }
  if (!value.empty()) fields.push_back({tag, value});
  return fields;
}

FixFields Cancel(const std::string& id, const std::string& orig, const std::string& side,
                 const std::string& symbol) {
  return {{tag::kOrigClOrdId, orig},
          {tag::kClOrdId, id},
          {tag::kSymbol, symbol},
          {tag::kSide, side},
          {tag::kTransactTime, "20261221-12:00:00.000"}};
}

FixFields MarketData(const std::string& request, const std::string& subscription,
                     const std::vector<std::string>& symbols, bool trades) {
  // Each count stands directly before the entries it counts, as FIX repeating groups need. With
  // trades the count is "3" and a third entry type follows; without, "2" and two entries.
  FixFields fields = {{tag::kMdReqId, request}, {tag::kSubscriptionRequestType, subscription},
                      {tag::kMarketDepth, "5"}, {tag::kNoMdEntryTypes, trades ? "3" : "2"},
                      {tag::kMdEntryType, "0"}, {tag::kMdEntryType, "1"}};
  if (trades) fields.push_back({tag::kMdEntryType, "2"});
  fields.push_back({tag::kNoRelatedSym, std::to_string(symbols.size())});
  for (const std::string& symbol : symbols) fields.push_back({tag::kSymbol, symbol});
  return fields;
}

// Text that does not start with a number gives NaN too, but stod stops at the first character it
// cannot use, so "12x" reads as 12.
double Num(const FixMessage& message, int tag) {
  if (!message.Has(tag)) return std::numeric_limits<double>::quiet_NaN();
  try {
    return std::stod(message.Get(tag));
  } catch (const std::exception&) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

int NextTargetAfter(const FixClient& fix, const FixMessage& last) {
  const int next = static_cast<int>(Num(last, tag::kMsgSeqNum)) + 1;
  // After a message numbered 7 this waits for 8, in at most 100 steps of 10 ms. When time runs out
  // the current number is returned as it is, so the caller's comparison fails instead of the test
  // hanging.
  for (int i = 0; i < 100 && fix.NextTargetSeq() != next; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fix.NextTargetSeq();
}

FixClient::Match Report(const std::string& client_id, const std::string& exec_type) {
  // The strings are captured by value, so the match can outlive the arguments it was made from.
  return [client_id, exec_type](const FixMessage& m) {
    return m.type == "8" && m.Get(tag::kClOrdId) == client_id && m.Get(tag::kExecType) == exec_type;
  };
}

void FixTest::SetUp() {
  // The store is local to SetUp, so it is gone before Start gives the same database path to a
  // server. The traders' amount is in cents: 10'000'000 is $100,000.
  accounts::Store store(dir.Path("zve.db"));
  numbers = AddTraders(store, 4, 10'000'000);
}

// Clients go before the server they are connected to. The check for refused messages comes before
// HasFailure, so a refusal found here also gets that client's transcript printed.
void FixTest::TearDown() {
  for (const auto& client : fix_clients) {
    // The server stops next: no need to wait for a Logout's answer.
    client->Drop();
    // QuickFIX answers what it cannot take from the server with a session-level Reject.
    for (const FixMessage& m : client->Sent()) {
      if (m.type == "3")
        ADD_FAILURE() << "the client refused a message of the server: " << m.Text();
    }
    if (HasFailure()) std::cout << client->Transcript();
  }
  fix_clients.clear();
  desktops.clear();
  server.reset();
}

void FixTest::Start(const std::string& hours, const TestServer::Adjust& adjust) {
  // The server's log function holds its own share of the log, so the mutex and text live as long
  // as that function does, whatever becomes of the fixture.
  auto log = log_;
  server =
      std::make_unique<TestServer>(dir.Path("zve.db"), hours, [log, adjust](net::ServeOptions& o) {
        o.fix_port = 0;
        o.venue.log = [log](const std::string& line) {
          if (std::getenv("ZVE_TEST_LOG")) std::cerr << line << "\n";
          std::lock_guard<std::mutex> lock(log->first);
          log->second += line + "\n";
        };
        // Runs last, so a test's adjustment can override the port and the log function set above.
        // If it replaces the latter, Log() gets no lines.
        if (adjust) adjust(o);
      });
  ASSERT_NE(server->fix_port(), 0);
}

std::string FixTest::Log() const {
  std::lock_guard<std::mutex> lock(log_->first);
  return log_->second;
}

// Calls with the same n name the same store folder, so a second client of a trader shares the
// first one's. Before Start the port is 0.
FixOptions FixTest::OptionsFor(int n) const {
  FixOptions options;
  options.port = server ? server->fix_port() : 0;
  options.sender = "trader0" + std::to_string(n);
  options.password = "pass0" + std::to_string(n);
  options.store_folder = dir.Path("fix-client-0" + std::to_string(n));
  return options;
}

FixClient& FixTest::FixWith(const FixOptions& options) {
  // The vector holds pointers, so references returned earlier stay valid when it grows.
  fix_clients.push_back(std::make_unique<FixClient>(options));
  FixClient& client = *fix_clients.back();
  EXPECT_TRUE(client.Start());
  return client;
}

FixClient& FixTest::Fix(int n) {
  FixClient& client = FixWith(OptionsFor(n));
  if (!client.WaitLoggedOn()) ADD_FAILURE() << "trader0" << n << " did not log on by FIX";
  return client;
}

WireClient& FixTest::Desktop(int n) {
  desktops.push_back(std::make_unique<WireClient>(server->exchange_port()));
  WireClient& client = *desktops.back();
  client.LogOn("trader0" + std::to_string(n), "pass0" + std::to_string(n));
  EXPECT_EQ(client.Next().substr(0, 2), "01");
  return client;
}

void FixTest::DesktopOrder(WireClient& desktop, int n, std::string_view side, int shares,
                           std::string_view symbol, std::string_view price) {
  // The account number of trader n is at n - 1, since numbers starts with trader01. The echo must
  // equal the whole record sent, not just its code.
  const std::string line =
      OrderLine(side, shares, symbol, price.empty() ? "Market" : "Limit", price, numbers[n - 1]);
  desktop.Send(OrderRecord(line));
  // Records of earlier trades (executions, accounts, cancels) may come first.
  for (int i = 0; i < 20; ++i) {
    const std::string record = desktop.Next();
    if (record == OrderRecord(line)) return;
    if (record.empty()) break;
  }
  ADD_FAILURE() << "no echo of the desktop order " << line;
}

std::string FixTest::NextOf(WireClient& desktop, std::string_view code) {
  for (int i = 0; i < 20; ++i) {
    const std::string record = desktop.Next();
    if (record.empty() || record.compare(0, 2, code) == 0) return record;
  }
  return "";
}

// The function keeps a bare pointer to this log, so the log must outlive whatever calls it.
std::function<void(const std::string&)> KeptLog::Sink() {
  return [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += line + "\n";
  };
}

std::string KeptLog::Text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void KeptLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.clear();
}

// Looks through everything kept since the last Clear, so an older line with the same text counts
// at once. The lock is held only while Text copies, which lets the server log during the sleeps;
// the wait ends after about ten seconds.
bool KeptLog::Shows(const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (Text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TestServer::Adjust FixWithLog(KeptLog& log, const std::function<void(net::EdgeLimits&)>& limits) {
  return [&log, limits](net::ServeOptions& o) {
    o.fix_port = 0;
    if (limits) limits(o.limits);
    o.venue.log = log.Sink();
  };
}

RawFix::RawFix(std::uint16_t port, const std::string& from) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Only a fault makes a test wait this long; a refusal after a stranger's password check can
  // take seconds on a busy machine, since the check costs the same as a real one.
  timeval timeout{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!from.empty()) {
    // The local port stays 0, so the system picks one and only the address is fixed. The bind has
    // to come before connect, which would otherwise choose the address itself.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const bool bound = inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
                       bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    EXPECT_TRUE(bound) << from;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  EXPECT_TRUE(connected_);
}

RawFix::~RawFix() {
  close(fd_);
}

std::string RawFix::Message(const std::string& type, const std::string& sender, int seq,
                            const FixFields& body, const std::string& target,
                            const std::string& begin) {
  std::string text = "35=" + type + "\x01" + "49=" + sender + "\x01" + "56=" + target + "\x01" +
                     "34=" + std::to_string(seq) + "\x01" + "52=20261221-12:00:00.000\x01";
  for (const FixField& f : body) text += std::to_string(f.tag) + "=" + f.value + "\x01";
  // BodyLength counts the bytes from "35=" up to the checksum field, so the size is taken before
  // the two leading fields are put in front.
  text = "8=" + begin + "\x01" + std::string("9=") + std::to_string(text.size()) + "\x01" + text;
  unsigned sum = 0;
  // Summed as unsigned char, so bytes above 127 add rather than subtract. A sum of 1234 leaves 210
  // modulo 256 and gives "10=210"; a remainder of 7 is padded to "007".
  for (unsigned char c : text) sum += c;
  char trailer[16];
  std::snprintf(trailer, sizeof trailer, "10=%03u\x01", sum % 256);
  return text + trailer;
}

void RawFix::Write(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a signal that would end the test program; the
    // error is not reported, and a later read shows the close.
    const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void RawFix::Logon(const std::string& id, const std::string& password, int seq, bool reset) {
  Send("A", id, seq, LogonFields(id, password, reset));
}

bool RawFix::ReadMore() {
  char chunk[4096];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  received_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

FixMessage RawFix::Next() {
  for (;;) {
    // The literal is split because a hex escape takes in every hex digit after it, so "\x0110"
    // would not be the separator followed by "10=". The search starts at the first byte not yet
    // taken.
    const std::size_t end = received_.find(
        "\x01"
        "10=",
        taken_);
    // Starting one past the separator before "10=" finds the one that ends the checksum. If that
    // has not arrived, the partial message stays in the buffer and more is read.
    const std::size_t close = end == std::string::npos ? end : received_.find('\x01', end + 1);
    if (close != std::string::npos) {
      FixMessage message = FixMessage::Parse(received_.substr(taken_, close + 1 - taken_));
      taken_ = close + 1;
      return message;
    }
    if (!ReadMore()) return FixMessage();
  }
}

// Searches all that was received, including messages Next has already taken, and takes nothing
// itself, so Next still returns the messages read here.
bool RawFix::Sees(const std::string& text) {
  while (received_.find(text) == std::string::npos) {
    if (!ReadMore()) return false;
  }
  return true;
}

bool RawFix::ClosedByServer() {
  for (;;) {
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    // A reset counts as a close too; a timeout is another error and gives false.
    if (n < 0) return errno == ECONNRESET;
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

FixFields LogonFields(const std::string& id, const std::string& password, bool reset) {
  FixFields fields = {{98, "0"}, {tag::kHeartBtInt, "30"}};
  if (reset) fields.push_back({tag::kResetSeqNumFlag, "Y"});
  fields.push_back({553, id});
  if (!password.empty()) fields.push_back({554, password});
  return fields;
}

}  // namespace zve::testing
