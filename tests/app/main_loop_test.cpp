// The main loop's timers and the failure paths that need no network: clock, wrap guard, a send
// with no connection, status hold, failed discovery, log-on trigger. Sockets: the net tests.
#include <gtest/gtest.h>

#include "app/client_state.h"
#include "app/main_loop.h"
#include "link/connection.h"
#include "market/account.h"
#include "tests/hooks/platform_hooks.h"
#include "tests/support/link_fixture.h"
#include "tests/support/sent_records.h"
#include "trading/logon.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

namespace pt = platform::testing;
using test::kOffLine;
using test::kRetryStatus;
using test::kSendError;
using ui::headless::Messages;
using ui::headless::StatusPart;

class MainLoopTest : public test::LinkTest {
 protected:
  // Keeps the link step out of the passes: these tests run beside the net tests, which own ports
  // 80 and 455, so they must never dial out.
  void HoldLink() { StartRetryWait(); }
};

TEST_F(MainLoopTest, ClockIsShownOnlyAfterMoreThanOneSecond) {
  HoldLink();
  const struct {
    std::uint32_t advance_ms;
    const char* shown;
  } steps[] = {
      {0, ""},
      {1000, ""},             // exactly 1 s since start-up is not more than 1 s
      {1, "12:00:01 UTC"},    //
      {500, "12:00:01 UTC"},  // the text is rebuilt, but not shown again yet
      {501, "12:00:02 UTC"},
  };
  for (const auto& step : steps) {
    pt::AdvanceClock(step.advance_ms);
    RunPass();
    EXPECT_EQ(StatusPart(5), step.shown) << "after " << step.advance_ms << " ms more";
  }
  EXPECT_EQ(Link.ClockText, "12:00:02 UTC");
}

TEST_F(MainLoopTest, WrapGuardRestartsEveryStampWhenTheTickCountWraps) {
  pt::UseTestClock(0xFFFFFFFFu - 1500, test::kStartUtc);
  StartClientState();
  HoldLink();
  pt::AdvanceClock(1001);
  RunPass();
  ASSERT_EQ(StatusPart(5), "12:00:01 UTC");

  pt::AdvanceClock(1000);  // the count passes 0xFFFFFFFF
  ASSERT_LT(Now(), 1.0);
  RunPass();
  const double now = Now();
  EXPECT_EQ(Link.ClockShownAt, now);
  EXPECT_EQ(Link.MarketCheckedAt, now);
  EXPECT_EQ(Link.StatusShownAt, now);
  EXPECT_EQ(Account.AccountTime, now);
  EXPECT_EQ(Link.RetryWaitSince, now) << "a running wait restarts instead of lasting 49 days";

  pt::AdvanceClock(1001);
  RunPass();
  EXPECT_EQ(StatusPart(5), "12:00:03 UTC") << "the clock goes on after the wrap";
  EXPECT_EQ(pt::CallCount(pt::Call::kStartSockets), 0) << "the retry wait still runs";
}

TEST_F(MainLoopTest, ByteCounterWrapsInsteadOfOverflowing) {
  testing::SentRecords wire;
  Link.TxBytes = 2147483647 - 10;
  SendRecord(std::string(45, 'x'));
  EXPECT_EQ(wire.Take().size(), 45u);
  EXPECT_EQ(Link.TxBytes, -2147483648 + 34);
  EXPECT_EQ(StatusPart(4), "Tx:-2147483614");
}

TEST_F(MainLoopTest, SendWithoutConnectionTakesTheLossPathAndHoldsItsStatus) {
  pt::AdvanceClock(20'000);  // past the hold of start-up
  SendRecord("16 news");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, kSendError);
  EXPECT_EQ(Messages()[0].caption, "zvtrader");
  EXPECT_TRUE(Messages()[0].owned);
  EXPECT_EQ(StatusPart(0), kRetryStatus);
  EXPECT_EQ(Link.RetryWaitSince, Now());
  EXPECT_EQ(Link.TxBytes, 0);
  EXPECT_EQ(StatusPart(4), "");

  // The market text may take part 0 over only when more than 10 s have passed.
  pt::AdvanceClock(10'000);
  ShowMarketStatus("Market Open. Closes at 23:00:00 UTC");
  EXPECT_EQ(StatusPart(0), kRetryStatus);
  pt::AdvanceClock(1);
  ShowMarketStatus("Market Open. Closes at 23:00:00 UTC");
  EXPECT_EQ(StatusPart(0), "Market Open. Closes at 23:00:00 UTC");
  EXPECT_EQ(Link.StatusShownAt, Now());
}

// The host lookup fails, so the connect to the empty address fails without touching the network.
TEST_F(MainLoopTest, FailedDiscoveryShowsBothMessagesAndWaitsFromTheClose) {
  pt::FailCall(pt::Call::kResolveHost);
  ui::headless::SetMessageHook([](const auto&) { pt::AdvanceClock(30'000); });
  RunPass();
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].text, "ERROR connect ");
  EXPECT_FALSE(Messages()[0].owned) << "discovery's boxes have no owner";
  EXPECT_EQ(Messages()[1].text, kOffLine);
  EXPECT_TRUE(Messages()[1].owned);
  EXPECT_EQ(Link.RetryWaitSince, Now()) << "the wait starts when the box is closed";
  EXPECT_EQ(Link.ExchangeSocket, platform::kNoSocket);
  EXPECT_EQ(Link.ServerAddress, "");
}

// A failure at the very tick 0 stamps the wait at 0, and the wait still runs its five minutes.
TEST_F(MainLoopTest, RetryWaitStampedAtTickZeroStillWaits) {
  pt::UseTestClock(0, test::kStartUtc);
  InitLink();
  pt::FailCall(pt::Call::kResolveHost);
  RunPass();
  ASSERT_EQ(Link.RetryWaitSince, 0);
  ASSERT_TRUE(Link.RetryWaiting);
  pt::FailCall(pt::Call::kResolveHost);  // a pass that dialled out would fail without the network
  for (int pass = 0; pass < 3; ++pass) {
    pt::AdvanceClock(1000);
    RunPass();
  }
  EXPECT_EQ(pt::CallCount(pt::Call::kResolveHost), 1) << "no discovery during the wait";
  EXPECT_EQ(Messages().size(), 2u);
}

// The request goes out only after an explicit submit; a dialog merely hidden (the main window
// minimised hides it too) sends nothing and stays pending.
TEST_F(MainLoopTest, PendingLogOnIsSubmittedOnlyAfterTheTraderSubmitted) {
  HoldLink();
  const struct {
    bool pending;
    bool submitted;
    bool dialog_visible;
    bool stays_pending;
  } cases[] = {
      {true, false, true, true},  {true, false, false, true},  // hidden by a minimise
      {true, true, false, false}, {false, false, false, false}, {false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pending " << c.pending << ", submitted " << c.submitted
                                      << ", visible " << c.dialog_visible);
    Session.LogOnPending = c.pending;
    Session.LogOnSubmitted = c.submitted;
    ui::Show(ui::Control::kLogOnDialog, c.dialog_visible);
    RunPass();
    EXPECT_EQ(Session.LogOnPending, c.stays_pending);
  }
}

}  // namespace
}  // namespace zv
