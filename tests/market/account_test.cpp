// Account tests on the headless UI and the test clock: the account texts and colours, profit and
// loss of long, short and empty positions, bad figures, the refresh period and log-off clearing.
#include "market/account.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "link/connection.h"
#include "tests/market/market_fixture.h"

namespace zv {
namespace {

namespace pt = platform::testing;
namespace hl = ui::headless;
using test::AccountRecordOf;
using test::Position;
using test::Quote;
using test::QuoteRecordOf;

// Feeds quote and account records into the shared board and account state, then reads back the
// labels, status part and cells that result. Quotes go in first, because applying an account
// record computes with the Last values the board holds at that moment. A row's profit is (Last -
// Average) * shares; equity is the balance plus the total profit, and buying power is equity minus
// the gross position value. The refresh and clearing tests work on the same globals, which the
// base fixture sets up again before each test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class AccountTest : public test::BoardTest {
 protected:
  // Applies a whole quote record, so the row's Change, Percent, Open and Volume become 0 too. A
  // symbol without a row changes nothing.
  static void SetLast(const char* symbol, double last) {
    ApplyQuote(QuoteRecordOf(symbol, {.last = last, .high = last, .low = last}));
  }
  static const std::string& Label(ui::Control control) { return hl::State(control).text; }
};

TEST_F(AccountTest, WorkedExampleShowsEveryFigure) {
  SetLast("ZVC", 10.5);
  // The first position is row 0, ZVC; the three left out become 0 shares at 0. Profit is (10.5 -
  // 10) * 100 = 50, equity 100000 + 50, gross 100 * 10.5 = 1050 and buying power 100050 - 1050 =
  // 99000.
  ApplyAccount(AccountRecordOf("42", {{{100, 10.0}}}, 100000));
  EXPECT_EQ(Label(ui::Control::kAccountFrame), "Account 42");
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ= 100050.00");
  EXPECT_EQ(Label(ui::Control::kProfitLossLabel), "PL=         50.00");
  EXPECT_EQ(hl::State(ui::Control::kProfitLossLabel).background, kProfitColour);
  EXPECT_EQ(hl::StatusPart(2), "BP=  99000.00");
  // Shares, average, profit and percent: 50 on a cost of 1000 is 5 %. The trailing space is part
  // of each cell's text.
  const char* row0[] = {"     100 ", "   10.00 ", "   50.00 ", "    5.00 "};
  for (int col = 10; col <= 13; ++col) EXPECT_EQ(Text(0, col), row0[col - 10]) << col;
  EXPECT_EQ(Text(1, 10), "       0 ");
  EXPECT_EQ(Account.GrossPositionValue, 1050);
  EXPECT_EQ(Account.AccountTime, 5000.0);
}

TEST_F(AccountTest, ProfitOfEachKindOfPosition) {
  const struct {
    const char* name;
    Position position;
    double last;  // 0: no quote yet for the row
    const char *profit, *percent;
    // The share count without its sign times Last, so a short position also adds to it: -200 at 19
    // gives 3800.
    double gross;
  } cases[] = {
      {"long, gaining", {100, 10}, 10.5, "   50.00 ", "    5.00 ", 1050},
      {"long, losing", {100, 10}, 9, " -100.00 ", "  -10.00 ", 900},
      {"short, Last below Average", {-200, 20}, 19, "  200.00 ", "    5.00 ", 3800},
      {"short, Last above Average", {-200, 20}, 21, " -200.00 ", "   -5.00 ", 4200},
      {"no shares but an Average", {0, 15}, 16, "    0.00 ", "    0.00 ", 0},
      {"long, no quote yet", {100, 10}, 0, "-1000.00 ", " -100.00 ", 0},
      {"short, no quote yet", {-100, 10}, 0, " 1000.00 ", "  100.00 ", 0},
      {"Average 0", {50, 0}, 2, "  100.00 ", "ERROR.00 ", 100},
      {"Average 0, no quote yet", {50, 0}, 0, "    0.00 ", "ERROR.00 ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh board, a case with no quote would compute with the Last of the case before
    // it.
    InitQuoteBoard();
    StartQuoteBoardCells();
    if (c.last != 0) SetLast("ZVN", c.last);
    ApplyAccount(AccountRecordOf("7", {Position{}, Position{}, c.position, Position{}}, 1000));
    EXPECT_EQ(Text(2, 12), c.profit);
    EXPECT_EQ(Text(2, 13), c.percent);
    EXPECT_EQ(Account.GrossPositionValue, c.gross);
    EXPECT_EQ(Account.ProfitLoss, QuoteBoard.Values[2][12]) << "the only position is PL";
    EXPECT_EQ(Account.BuyingPower, Account.Equity - c.gross);
  }
}

TEST_F(AccountTest, ProfitLossBackgroundFollowsTheSign) {
  const struct {
    const char* name;
    double average;  // 100 shares of ZVC at a Last of 10
    const char* text;
    ui::Colour background;
  } cases[] = {
      {"gain", 9, "PL=        100.00", kProfitColour},
      {"exactly 0", 10, "PL=          0.00", kProfitColour},
      {"loss", 11, "PL=       -100.00", kLossColour},
      {"large loss", 10012.505, "PL=   -1000250.50", kLossColour},
  };
  // One quote serves all cases and only the average moves: the large loss is (10 - 10012.505) *
  // 100 = -1000250.50.
  SetLast("ZVC", 10);
  for (const auto& c : cases) {
    ApplyAccount(AccountRecordOf("1", {{{100, c.average}}}, 5000));
    EXPECT_EQ(Label(ui::Control::kProfitLossLabel), c.text) << c.name;
    EXPECT_EQ(hl::State(ui::Control::kProfitLossLabel).background, c.background) << c.name;
  }
}

TEST_F(AccountTest, WithoutPositionsEquityAndBuyingPowerAreTheBalance) {
  SetLast("ZVH", 33);
  ApplyAccount(AccountRecordOf("12", {}, 2500.25));
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=   2500.25");
  EXPECT_EQ(Label(ui::Control::kProfitLossLabel), "PL=          0.00");
  EXPECT_EQ(hl::StatusPart(2), "BP=   2500.25");
}

TEST_F(AccountTest, CaptionTakesUpToSixCharactersOfTheTraderNumber) {
  const struct {
    std::string field;  // the 6 bytes of TraderNumberText, and the trader ID after them
    const char* caption;
  } cases[] = {
      {"42", "Account 42"},
      {"", "Account "},
      {"123456", "Account 123456"},
  };
  for (const auto& c : cases) {
    auto record = AccountRecordOf(c.field, {}, 0);
    // Fills the bytes after the number field, so a caption that read past the sixth byte of 123456
    // would show part of NEXTFIELD.
    records::WriteText(record.data(), records::account::kTraderId, records::account::kTraderIdSize,
                       "NEXTFIELD");
    ApplyAccount(record);
    EXPECT_EQ(Label(ui::Control::kAccountFrame), c.caption) << "[" << c.field << "]";
  }
}

TEST_F(AccountTest, NonFiniteFiguresShowAsErrorWithoutHarm) {
  SetLast("ZVC", kNaN);
  // Row 0 has a NaN Last; rows 1 and 2 pair infinite averages with the extreme share counts, and
  // INT32_MIN has no positive counterpart in 32 bits. One NaN row is enough to make the total
  // profit NaN.
  ApplyAccount(
      AccountRecordOf("9", {{{100, 10}, {INT32_MIN, kInf}, {INT32_MAX, -kInf}, {1, 1e300}}}, kNaN));
  EXPECT_EQ(Text(0, 12), "ERROR.00 ");
  EXPECT_EQ(Text(1, 10), "-2147483648 ");
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=  ERROR.00");
  EXPECT_EQ(Label(ui::Control::kProfitLossLabel), "PL=      ERROR.00");
  EXPECT_EQ(hl::State(ui::Control::kProfitLossLabel).background, kLossColour)
      << "a PL that is not a number is not at or above 0";
  EXPECT_EQ(hl::StatusPart(2), "BP=  ERROR.00");
}

TEST_F(AccountTest, SharesTakenAsWholeNumbers) {
  SetLast("ZVL", 12);
  QuoteBoard.Values[3][10] = 2.75;  // written directly, as the account columns may be
  QuoteBoard.Values[3][11] = 10;
  // The fraction is dropped, so 2.75 shares count as 2: profit (12 - 10) * 2 = 4 and gross 2 * 12
  // = 24.
  ComputeProfit();
  EXPECT_EQ(QuoteBoard.Values[3][12], 4);
  EXPECT_EQ(Account.GrossPositionValue, 24);
  // Converting 1e300 to an integer type would be undefined behaviour, so the fraction has to be
  // dropped in floating point.
  QuoteBoard.Values[3][10] = 1e300;  // far beyond any integer type
  ComputeProfit();
  EXPECT_DOUBLE_EQ(Account.GrossPositionValue, 12e300);
}

TEST_F(AccountTest, RefreshReappliesTheStoredRecordEveryTwoSecondsWhileLoggedOn) {
  Session.AccountRecord = AccountRecordOf("5", {{{10, 10}}}, 1000);
  SetLast("ZVC", 11);
  // A minute is far beyond the refresh period, so being logged off is what holds the refresh back.
  pt::AdvanceClock(60'000);
  RefreshLoggedOnAccount();
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "") << "not logged on: nothing";

  Session.LoggedOn = true;
  ApplyAccount(Session.AccountRecord);
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=   1010.00");
  SetLast("ZVC", 12);  // quotes alone do not recompute the account
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=   1010.00");
  // Counted from the time ApplyAccount stamped above. The refresh one tick later combines the
  // stored record with the new Last: 1000 + (12 - 10) * 10 = 1020.
  pt::AdvanceClock(2000);
  RefreshLoggedOnAccount();
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=   1010.00") << "2 s is not more than 2 s";
  pt::AdvanceClock(1);
  RefreshLoggedOnAccount();
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=   1020.00");
  EXPECT_EQ(Account.AccountTime, Now());
}

TEST_F(AccountTest, ClearAccountReturnsToTheStartTextsAndKeepsTheColour) {
  SetLast("ZVC", 9);
  // ZVC loses 100 and ZVH, which has no quote, loses 25, so the background has the loss colour
  // before clearing and the check below can tell that it was kept.
  ApplyAccount(AccountRecordOf("77", {{{100, 10}, {5, 5}}}, 100));
  ClearAccount();
  EXPECT_EQ(Label(ui::Control::kAccountFrame), "Account");
  EXPECT_EQ(Label(ui::Control::kEquityLabel), "EQ=");
  EXPECT_EQ(Label(ui::Control::kProfitLossLabel), "PL=");
  EXPECT_EQ(hl::StatusPart(2), "BP=");
  EXPECT_EQ(hl::State(ui::Control::kProfitLossLabel).background, kLossColour);
  for (int row = 0; row < ui::kBoardRows; ++row) {
    EXPECT_EQ(Text(row, 10), "       0 ");
    EXPECT_EQ(Text(row, 12), "    0.00 ");
  }
  EXPECT_EQ(Text(0, 1), "    9.00 ") << "market data stays";
}

TEST_F(AccountTest, InitAccountStampsTheStartTime) {
  // The clock moves first, so that a time left over from set-up would not pass for the new stamp.
  pt::AdvanceClock(1234);
  InitAccount();
  EXPECT_EQ(Account.AccountTime, Now());
  EXPECT_EQ(Account.ProfitLoss, 0);
}

}  // namespace
}  // namespace zv
