// News publishing: the news box's length check, the refusals, and the news line as it lands in
// the one NewsRecord buffer and on the wire.
#include "trading/news.h"
#include "app/client_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/connection.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/sent_records.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

using ui::Control;
namespace headless = ui::headless;

class NewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    platform::testing::ClearFaults();
    platform::testing::UseTestClock(100000, {2026, 12, 22, 9, 5, 30, 0});
    StartClientState();
    Link.ClockText = "09:05:30 UTC";
    Session.LoggedOn = true;
    Session.TraderNumber = 12345;
  }
  void TearDown() override {
    headless::Reset();
    platform::testing::UseSystemClock();
  }

  static std::string BufferLine() {
    return std::string(NewsRecordBuffer.begin() + 2, NewsRecordBuffer.end());
  }
  static std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (const auto& m : headless::Messages()) texts.push_back(m.text);
    return texts;
  }
};

TEST_F(NewsTest, LengthCheckKeepsFirst78) {
  struct Case {
    std::size_t length;
    bool too_long;
  };
  for (const Case c : {Case{0, false}, {77, false}, {78, false}, {79, true}, {300, true}}) {
    headless::ClearMessages();
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    ui::SetText(Control::kNewsBox, text);
    CheckNewsLength();
    EXPECT_EQ(ui::GetText(Control::kNewsBox), text.substr(0, 78)) << c.length;
    EXPECT_EQ(MessageTexts(),
              c.too_long ? std::vector<std::string>{"Text too long"} : std::vector<std::string>{})
        << c.length;
  }
}

TEST_F(NewsTest, RefusalsSendNothing) {
  testing::SentRecords exchange;
  Session.LoggedOn = false;
  ui::SetText(Control::kNewsBox, "kept");
  PublishNews();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please log on to publish news"});
  EXPECT_EQ(ui::GetText(Control::kNewsBox), "kept");

  headless::ClearMessages();
  Session.LoggedOn = true;
  ui::SetText(Control::kNewsBox, "");
  PublishNews();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No text to send"});
  EXPECT_EQ(exchange.Take(), "");
}

TEST_F(NewsTest, FullLineIsNinetyWithoutNulThenShorterLineEndsAtNul) {
  testing::SentRecords exchange;
  const std::string full(78, 'x');
  ui::SetText(Control::kNewsBox, full);
  PublishNews();
  const std::string first_line = "12345 09:05 " + full;
  ASSERT_EQ(first_line.size(), 90u);
  EXPECT_EQ(BufferLine(), first_line);
  EXPECT_EQ(exchange.Take(), "16" + first_line);
  EXPECT_EQ(ui::GetText(Control::kNewsBox), "");

  Session.TraderNumber = 7;
  ui::SetText(Control::kNewsBox, "   ");  // blanks are text, and are sent
  PublishNews();
  const std::string second_line = "    7 09:05    ";
  EXPECT_EQ(BufferLine().substr(0, second_line.size() + 1), second_line + '\0');
  const std::string sent = exchange.Take();
  ASSERT_EQ(sent.size(), 92u);
  EXPECT_EQ(sent.substr(0, 2 + second_line.size() + 1), "16" + second_line + '\0');
  EXPECT_TRUE(headless::Messages().empty());
}

// A text pasted past the limit, or a six-digit trader number, gives a line over 90: it is cut.
TEST_F(NewsTest, OverlongLineIsCutToNinety) {
  testing::SentRecords exchange;
  Session.TraderNumber = 123456;
  ui::SetText(Control::kNewsBox, std::string(200, 'y'));
  PublishNews();
  const std::string line = ("123456 09:05 " + std::string(200, 'y')).substr(0, 90);
  EXPECT_EQ(BufferLine(), line);
  EXPECT_EQ(exchange.Take(), "16" + line);
}

// The box is emptied and events run before the record goes out. A second Send clicked there,
// while the first is still on its way, does nothing: no "No text to send", nothing more sent.
TEST_F(NewsTest, SendInsideSendDoesNothing) {
  testing::SentRecords exchange;
  std::vector<std::string> box_at_click;
  const auto second_click = [&] {
    box_at_click.push_back(ui::GetText(Control::kNewsBox));
    PublishNews();
  };
  headless::QueueEvent(second_click);
  ui::SetText(Control::kNewsBox, "first");
  PublishNews();
  EXPECT_EQ(box_at_click, std::vector<std::string>{""});
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  const std::string sent = exchange.Take();
  ASSERT_EQ(sent.size(), 92u);
  EXPECT_EQ(records::RecordText(sent), "12345 09:05 first");

  // Once the first is done, Send works again, refusals included.
  headless::QueueEvent(second_click);
  ui::SetText(Control::kNewsBox, "again");
  PublishNews();
  EXPECT_EQ(records::RecordText(exchange.Take()), "12345 09:05 again");
  PublishNews();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No text to send"});

  // A click arriving while a refusal's box is open does nothing either.
  headless::ClearMessages();
  Session.LoggedOn = false;
  headless::QueueEvent(second_click);
  PublishNews();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please log on to publish news"});
}

}  // namespace
}  // namespace zv
