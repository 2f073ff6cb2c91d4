// Framing and dispatch of the received stream: records cut at any point, handling order, notice
// texts, unknown codes and a connection dropped while a record is being handled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/connection.h"
#include "link/framing.h"
#include "link/records.h"
#include "tests/support/link_fixture.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

using test::BidAskRecordBytes;
using test::QuoteRecordBytes;
using test::TextRecord;

constexpr std::string_view kUnreadable = "Unreadable data from ZVE server; reconnecting";

// What the dispatch had done by the time each notice box was open: the notice's text and the
// last prices copied into the quote and bid/ask buffers. Notices between the other records make
// both the order of handling and each record's moment visible.
struct Seen {
  std::string notice;
  double last;
  double bid;
  bool operator==(const Seen&) const = default;
};

class FramingTest : public test::LinkTest {
 protected:
  // Also used to start afresh inside a table: every module back to start, the log empty.
  void SetUp() override {
    LinkTest::SetUp();
    seen_.clear();
    ui::headless::SetMessageHook([this](const ui::headless::MessageBoxShown& box) {
      seen_.push_back({box.text,
                       records::ReadDouble(QuoteRecordBuffer.data(), records::quote::kLast),
                       records::ReadDouble(BidAskRecordBuffer.data(), records::bid_ask::kBid)});
    });
  }

  void Receive(std::string_view bytes) {
    ReceiveBuffer.append(bytes);
    DispatchRecords();
  }

  std::vector<Seen> seen_;
};

// A list's lines below its header.
std::vector<std::string> ListData(ui::Control list) {
  const auto& lines = ui::headless::State(list).lines;
  return lines.empty() ? lines : std::vector<std::string>(lines.begin() + 1, lines.end());
}

std::string Notice(std::string_view text) {
  return TextRecord("03", records::kNoticeSize, text);
}

// One of every record, notices in between, as a server might send them back to back.
std::string MixedStream() {
  return Notice("start") + QuoteRecordBytes("ZVC", 101.5) + Notice("after quote") +
         BidAskRecordBytes("ZVH", 55.25, 55.5) + Notice("after bid/ask") +
         TextRecord("12", records::kOrderSize, "order A") +
         TextRecord("12", records::kOrderSize, "order B") +
         TextRecord("15", records::kExecutionSize, "execution line") +
         TextRecord("16", records::kNewsSize, "news line") +
         TextRecord("02", records::kCancelSize, "order A") +
         TextRecord("01", records::kAccountSize, "42") + QuoteRecordBytes("ZVN", 7.75) +
         Notice("end");
}

const std::vector<Seen> kMixedSeen = {{"start", 0, 0},
                                      {"after quote", 101.5, 0},
                                      {"after bid/ask", 101.5, 55.25},
                                      {"end", 7.75, 55.25}};

TEST_F(FramingTest, StreamCutAtEveryLengthIsHandledOnceInOrder) {
  const std::string stream = MixedStream();
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    SetUp();
    Receive(std::string_view(stream).substr(0, cut));
    EXPECT_LE(ReceiveBuffer.size(), records::kAccountSize) << "only an incomplete record waits";
    Receive(std::string_view(stream).substr(cut));
    EXPECT_EQ(seen_, kMixedSeen);
    EXPECT_EQ(ListData(ui::Control::kOpenOrderList), std::vector<std::string>{"order B"});
    EXPECT_EQ(ListData(ui::Control::kExecutionList), std::vector<std::string>{"execution line"});
    EXPECT_EQ(ListData(ui::Control::kNewsList), std::vector<std::string>{"news line"});
    EXPECT_EQ(Session.TraderNumber, 42);
    EXPECT_TRUE(ReceiveBuffer.empty());
    EXPECT_EQ(ui::headless::StatusPart(0), "");
  }
}

TEST_F(FramingTest, IncompleteRecordWaitsForTheRestAndKeepsItsFields) {
  const std::string quote = QuoteRecordBytes("ZVL", 12.5);
  Receive(quote.substr(0, 30));
  EXPECT_EQ(ReceiveBuffer.size(), 30u);
  EXPECT_EQ(QuoteRecordBuffer, records::QuoteRecord{});
  Receive(quote.substr(30) + Notice("done"));
  EXPECT_EQ(std::string(QuoteRecordBuffer.begin(), QuoteRecordBuffer.end()), quote);
  EXPECT_EQ(seen_, (std::vector<Seen>{{"done", 12.5, 0}}));
}

TEST_F(FramingTest, NoticeTextEndsAtNulOrFillsItsField) {
  const std::string full(records::notice::kTextSize, 'N');
  std::string with_nul = Notice(std::string(20, 'x'));
  with_nul[10] = '\0';  // record offset 10: eight characters of text
  const struct {
    const char* name;
    std::string record;
    std::string shown;
  } cases[] = {
      {"78 characters, no NUL", Notice(full), full},
      {"NUL at offset 10", with_nul, std::string(8, 'x')},
      {"empty text", Notice(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Receive(c.record);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].notice, c.shown);
  }
}

TEST_F(FramingTest, UnknownCodeAbandonsTheStreamAndTellsTheTrader) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Seen> seen;
  } cases[] = {
      {"unknown code first", "99" + Notice("lost"), {}},
      {"after a whole record", Notice("kept") + "0x" + Notice("lost"), {{"kept", 0, 0}}},
      {"digits of no record", "05" + std::string(100, '0'), {}},
      {"text instead of records", "HTTP/1.0 200 OK\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Receive(c.bytes);
    EXPECT_EQ(seen_, c.seen);
    EXPECT_TRUE(ReceiveBuffer.empty());
    EXPECT_EQ(ui::headless::StatusPart(0), kUnreadable);
    EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
    EXPECT_FALSE(Link.RetryWaiting) << "the next pass reconnects at once";
    // A fresh stream, as from the next connection, is read normally again.
    Receive(Notice("fresh"));
    EXPECT_EQ(seen_.back().notice, "fresh");
  }
}

// A server that sends only garbage: each connection is dropped and the next pass reconnects at
// once, but after a few drops in a row the link takes its retry wait. A readable record between
// drops starts the count again.
TEST_F(FramingTest, UnreadableDropsInARowTakeTheRetryWait) {
  const std::string_view kWaiting = "Unreadable data from ZVE server; connect retry in 5 minutes.";
  const struct {
    const char* name;
    std::string bytes;
    bool waiting;
    std::string_view status;
  } steps[] = {
      {"first drop", "99", false, kUnreadable},
      {"second drop", "99", false, kUnreadable},
      {"a record read between", Notice("fine") + "99", false, kUnreadable},
      {"second in a row again", "99", false, kUnreadable},
      {"third in a row", "99", true, kWaiting},
      {"after the wait, counted afresh", "99", false, kUnreadable},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Link.RetryWaiting = false;  // as when the next connection is up
    Receive(step.bytes);
    EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
    EXPECT_EQ(Link.RetryWaiting, step.waiting);
    EXPECT_EQ(ui::headless::StatusPart(0), step.status);
  }
}

TEST_F(FramingTest, OneByteIsNotYetACode) {
  Receive("9");
  EXPECT_EQ(ReceiveBuffer, "9");
  EXPECT_EQ(ui::headless::StatusPart(0), "");
}

// A handler lets window events run (here: while the notice box is open); an event that sends
// with no connection drops it, which empties the ReceiveBuffer under the running dispatch. The
// records behind belong to the lost connection and must not be handled.
TEST_F(FramingTest, ConnectionDroppedInsideAHandlerEndsTheDispatch) {
  bool sent = false;
  ui::headless::SetMessageHook([&](const ui::headless::MessageBoxShown& box) {
    seen_.push_back({box.text, 0, 0});
    if (!sent) {
      sent = true;
      SendRecord(TextRecord("16", records::kNewsSize, "news"));
    }
  });
  Receive(Notice("first") + Notice("second") + QuoteRecordBytes("ZVC", 3));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].notice, "first");
  EXPECT_EQ(seen_[1].notice, "Connection lost or send error.\r\nZVE server may be off-line.\r\n");
  EXPECT_TRUE(ReceiveBuffer.empty());
  EXPECT_EQ(QuoteRecordBuffer, records::QuoteRecord{});
}

}  // namespace
}  // namespace zv
