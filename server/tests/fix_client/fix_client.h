// The tests' FIX 4.4 initiator: it logs on as a trader, sends messages written as lists of tags
// and values, and records every message it receives. Plain types only, so that tests of any
// standard can include it; the QuickFIX side is its own C++14 source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zve {
namespace testing {

struct FixField {
  int tag;
  std::string value;
};
using FixFields = std::vector<FixField>;

// One message as it came off the wire: its fields in order, header and trailer included.
struct FixMessage {
  std::string type;  // MsgType (35); empty for "no message"
  FixFields fields;

  // A message's wire text, "tag=value" fields each ended by SOH.
  static FixMessage Parse(const std::string& wire);

  bool empty() const { return type.empty(); }
  // The first value of the tag; "" when the message has none.
  std::string Get(int tag) const;
  bool Has(int tag) const;
  // Every value of the tag, in order (the members of a repeating group).
  std::vector<std::string> All(int tag) const;
  // "35=8|11=a|..." for failure messages.
  std::string Text() const;
};

struct FixOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  // The local address to connect from; any of 127.0.0.0/8 works on loopback, so that a test can
  // keep failed log-ons of one address from locking out another.
  std::string source_host;
  std::string sender;    // SenderCompID and Username (553): the trader's ID
  std::string password;  // Password (554); none in the Logon when empty
  std::string target = "ZVE";
  std::string store_folder;  // sequence numbers and sent messages, kept across Start()s
  int heartbeat_seconds = 30;
  bool reset_on_logon = false;  // ResetSeqNumFlag (141=Y) in the Logon
};

class FixClient {
 public:
  using Match = std::function<bool(const FixMessage&)>;

  explicit FixClient(FixOptions options);
  ~FixClient();  // Stop()
  FixClient(const FixClient&) = delete;
  FixClient& operator=(const FixClient&) = delete;

  // Connects and sends the Logon (one connection attempt; no reconnecting on its own). After
  // Stop() or Drop() it starts the same session again, its sequence numbers from the store.
  // False when QuickFIX refused the settings or could not start.
  bool Start();
  bool WaitLoggedOn(int timeout_ms = 5000);
  bool LoggedOn() const;
  // Whether the session ended (a Logout, or the connection closed) since the last Start().
  bool WaitEnded(int timeout_ms = 5000);
  // Sends a Logout, waits a bounded time for its answer, and closes the connection.
  void Stop();
  // Closes the connection without a Logout, as a crash or a cut cable would.
  void Drop();

  // A message of that type with those fields in that order; a repeating group is written flat,
  // its count tag and then its members (NoRelatedSym 146 with Symbol 55, NoMDEntryTypes 267
  // with MDEntryType 269). False when it was not sent (not logged on).
  bool Send(const std::string& type, const FixFields& fields);

  // Every message received, in arrival order, admin ones too; and every message sent. A message
  // is recorded as it arrives, before QuickFIX has checked and counted it.
  std::vector<FixMessage> Received() const;
  std::vector<FixMessage> Sent() const;
  std::size_t ReceivedCount() const;
  // The first received message at index `from` or later that matches, waiting at most
  // timeout_ms for it; an empty message when none came.
  FixMessage WaitFor(const Match& match, int timeout_ms = 5000, std::size_t from = 0) const;
  // Whether no message matching arrives at index `from` or later within quiet_ms.
  bool NoneFor(const Match& match, int quiet_ms, std::size_t from = 0) const;
  // What went out and came in, one message or event a line, for failure messages. The
  // password is shown as "***".
  std::string Transcript() const;

  int NextSenderSeq() const;
  int NextTargetSeq() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A message of that type; with a tag, one whose tag has that value.
FixClient::Match OfType(const std::string& type);
FixClient::Match OfType(const std::string& type, int tag, const std::string& value);

}  // namespace testing
}  // namespace zve
