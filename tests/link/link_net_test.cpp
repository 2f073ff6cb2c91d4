// The link against real loopback peers: the address file on port 80 names 127.0.0.1, and the
// exchange's side listens on port 455. Receiving, sending, and every way the connection fails.
#include <gtest/gtest.h>

#include <memory>

#include "app/main_loop.h"
#include "link/connection.h"
#include "link/framing.h"
#include "link/records.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/link_fixture.h"
#include "tests/support/loopback.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

namespace pt = platform::testing;
using test::HttpResponse;
using test::HttpServer;
using test::kOffLine;
using test::kRetryStatus;
using test::kSendError;
using test::Listener;
using test::Peer;
using ui::headless::Messages;
using ui::headless::StatusPart;

// Each test runs the main loop one pass at a time against real sockets and then checks the link's
// state, its buffer, the boxes and the status line. SetUp puts the address file up first, since a
// pass without a connection begins with discovery. A test that wants a connection must open its
// Listener before calling Connect, and runs another pass before it sends. Waits are crossed by
// moving the test clock, and send errors are injected through the hooks.
class LinkNetTest : public test::LinkTest {
 protected:
  // The first pass discovers 127.0.0.1 and starts the connect; the exchange side takes it.
  Peer Connect(Listener& exchange) {
    RunPass();
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_NE(Link.ExchangeSocket, platform::kNoSocket);
    Peer peer = exchange.Accept();
    EXPECT_TRUE(peer.connected());
    return peer;
  }

  void SetUp() override {
    LinkTest::SetUp();
    Publish(HttpResponse("127.0.0.1\r\n"));
  }
  // Serves the address file with this response from now on; the old server has left port 80.
  void Publish(std::string response) {
    // The old server must be destroyed first. Assigning alone would build the new one while the
    // old still held port 80.
    web_.reset();
    web_ = std::make_unique<HttpServer>(std::move(response));
    ASSERT_TRUE(web_->listening()) << "port 80 must be free";
  }

  std::unique_ptr<HttpServer> web_;
};

std::string Order(std::string_view line) {
  return test::TextRecord("12", records::kOrderSize, line);
}

TEST_F(LinkNetTest, BurstOf1000BytesIsReceivedAs512Then488) {
  Listener exchange(455);
  ASSERT_TRUE(exchange.listening()) << "port 455 must be free";
  Peer server = Connect(exchange);
  std::string burst;
  // Fifteen quotes of 66 bytes make 990, and ten bytes of a sixteenth bring the burst to 1000.
  for (int i = 0; i < 15; ++i) burst += test::QuoteRecordBytes("ZVC", 100 + i);
  burst += test::QuoteRecordBytes("ZVC", 200).substr(0, 10);
  ASSERT_EQ(burst.size(), 1000u);
  server.SendAll(burst);

  RunPass();
  EXPECT_EQ(Link.RxBytes, 512);
  EXPECT_EQ(StatusPart(3), "Rx:512");
  // Seven whole quotes take 462 of the 512 bytes, so 50 wait. The next pass adds 488, and those
  // 538 bytes hold eight more quotes and the last ten bytes.
  EXPECT_EQ(ReceiveBuffer.size(), 512u - 7 * records::kQuoteSize);
  RunPass();
  EXPECT_EQ(Link.RxBytes, 1000);
  EXPECT_EQ(StatusPart(3), "Rx:1000");
  EXPECT_EQ(ReceiveBuffer.size(), 10u) << "the 16th quote waits for its rest";
  // The fifteenth quote carries 100 + 14; the cut one with 200 must not have reached the buffer.
  EXPECT_EQ(records::ReadDouble(QuoteRecordBuffer.data(), records::quote::kLast), 114);
}

TEST_F(LinkNetTest, ServerDownRetriesFiveMinutesAfterTheBoxIsClosed) {
  ui::headless::SetMessageHook([](const auto&) { pt::AdvanceClock(45'000); });  // read slowly
  RunPass();  // nobody listens on 455: the connect fails at once or on the next poll
  if (Messages().empty()) RunPass();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, kOffLine);
  EXPECT_TRUE(Messages()[0].owned);
  // The hook moved the clock 45 s while the box was open, so a wait counted from the failure
  // itself would start 45 s before Now().
  EXPECT_EQ(Link.RetryWaitSince, Now());
  EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
  ASSERT_EQ(pt::CallCount(pt::Call::kStartSockets), 1);

  // One millisecond short of the 300,000 ms wait; the single step that follows completes it. The
  // StartSockets count stands for connection attempts.
  pt::AdvanceClock(299'999);
  RunPass();
  EXPECT_EQ(pt::CallCount(pt::Call::kStartSockets), 1) << "still waiting";
  pt::AdvanceClock(1);
  RunPass();
  EXPECT_EQ(pt::CallCount(pt::Call::kStartSockets), 2) << "300 s after the close";
  // A retry starts over with discovery, so the address file is fetched a second time.
  EXPECT_EQ(web_->WaitForRequests(2).size(), 2u);
}

TEST_F(LinkNetTest, SendWhileConnectingSendsAndShowsNothing) {
  Listener exchange(455, 0);
  exchange.FillBacklog();  // our connect's SYN finds the queue full and waits
  RunPass();
  // The second pass finds the connect still in progress, which must not count as a failure.
  RunPass();
  ASSERT_NE(Link.ExchangeSocket, platform::kNoSocket);
  ASSERT_TRUE(Messages().empty());
  SendRecord(Order("Buy  100"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Link.TxBytes, 0);
  EXPECT_EQ(StatusPart(4), "");
  EXPECT_NE(Link.ExchangeSocket, platform::kNoSocket) << "the connect goes on";
}

TEST_F(LinkNetTest, SendCountsBytesAndASendErrorLosesTheConnection) {
  Listener exchange(455);
  Peer server = Connect(exchange);
  // Lets the link notice that its connect has completed; until then SendRecord sends nothing, as
  // the test above shows.
  RunPass();
  const std::string order = Order("Buy  100");
  SendRecord(order);
  // The two-digit code and 43 columns of text: the record goes out at full size however short the
  // line is.
  EXPECT_EQ(Link.TxBytes, 45);
  EXPECT_EQ(StatusPart(4), "Tx:45");
  EXPECT_EQ(server.ReceiveAvailable(), order);

  // Sets the moment of the loss apart from that of the connect, so the RetryWaitSince check can
  // tell them apart.
  pt::AdvanceClock(20'000);
  pt::FailCall(pt::Call::kSend);
  SendRecord(order);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, kSendError);
  EXPECT_EQ(StatusPart(0), kRetryStatus);
  EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
  EXPECT_EQ(Link.RetryWaitSince, Now());
  // The failed send adds nothing to the count.
  EXPECT_EQ(Link.TxBytes, 45);
  EXPECT_EQ(server.ReceiveAvailable(), "") << "the connection is closed";

  // The loop's market text does not replace the message for 10 s, and does after.
  for (int i = 0; i < 20; ++i) {
    pt::AdvanceClock(500);
    RunPass();
    ASSERT_EQ(StatusPart(0), kRetryStatus) << "after " << (i + 1) * 500 << " ms";
  }
  // The loop above ends at exactly 10 s with the message still up. These passes reach 12 s, which
  // leaves open which of them replaces it.
  for (int i = 0; i < 4; ++i) {
    pt::AdvanceClock(500);
    RunPass();
  }
  EXPECT_NE(StatusPart(0), kRetryStatus);
}

TEST_F(LinkNetTest, DiscoveryWithoutAUsableAddressTakesTheFailurePath) {
  const struct {
    const char* name;
    std::string body;
    const char* address;
  } cases[] = {
      {"a host name, not dotted IPv4", "zve.example.org\r\n", "zve.example.org"},
      {"no body in the first receive", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case afresh, with no boxes or retry wait left over. It also publishes the usual
    // address, so the case's own response has to follow.
    SetUp();
    Publish(HttpResponse(c.body));
    RunPass();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, kOffLine);
    // The text is stored as received even when no connection can be made from it.
    EXPECT_EQ(Link.ServerAddress, c.address);
    EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
    EXPECT_EQ(Link.RetryWaitSince, Now());
  }
}

TEST_F(LinkNetTest, UnreadableDataDropsTheConnectionAndTheNextPassReconnects) {
  Listener exchange(455);
  Peer first = Connect(exchange);
  first.SendAll("99 is no record");
  RunPass();
  EXPECT_EQ(StatusPart(0), "Unreadable data from ZVE server; reconnecting");
  EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
  EXPECT_TRUE(Messages().empty());

  // Connects with the clock unmoved, which shows that the drop started no retry wait.
  Peer second = Connect(exchange);
  second.SendAll(test::TextRecord("03", records::kNoticeSize, "welcome back"));
  RunPass();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "welcome back");
  EXPECT_EQ(Link.RxBytes, 15 + 80) << "the counter runs across connections";
}

TEST_F(LinkNetTest, ServerClosingIsSeenByALaterErrorPoll) {
  Listener exchange(455);
  Peer server = Connect(exchange);
  RunPass();
  server.Close();
  RunPass();
  // The close may reach the link only after the first pass has polled, so a second pass runs if no
  // box has appeared yet.
  if (Messages().empty()) RunPass();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, kOffLine);
  EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
}

// Window events run after a receive is counted and before its bytes are framed. When one of
// them loses the connection, the bytes belong to the closed connection and are not framed.
TEST_F(LinkNetTest, BytesOfAConnectionLostWhileCountingThemAreDiscarded) {
  Listener exchange(455);
  Peer server = Connect(exchange);
  bool sent = false;
  ui::headless::SetPumpHook([&] {
    // A nonzero count marks the moment after the receive. The flag is set before sending so that
    // events run by the send error's box cannot send again.
    if (Link.RxBytes == 0 || sent) return;
    sent = true;
    pt::FailCall(pt::Call::kSend);
    SendRecord(Order("Sell 5"));
  });
  // A whole notice of 80 bytes and 20 bytes of a quote. Were they framed, the notice would open a
  // second box and the 20 bytes would stay in ReceiveBuffer.
  server.SendAll(test::TextRecord("03", records::kNoticeSize, "from the old connection") +
                 test::QuoteRecordBytes("ZVC", 1).substr(0, 20));
  RunPass();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, kSendError);
  EXPECT_TRUE(ReceiveBuffer.empty());
  // The bytes stay counted although they were discarded.
  EXPECT_EQ(Link.RxBytes, 100);
}

}  // namespace
}  // namespace zv
