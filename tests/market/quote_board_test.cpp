// Quote board tests on the headless UI and the test clock: start-up cells, quotes and bid/ask
// records, highlight rules and their timing, text colours, and records with no row.
#include "market/quote_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hooks/platform_hooks.h"
#include "tests/market/market_fixture.h"
#include "ui/headless/headless_ui.h"

namespace zv {
namespace {

namespace pt = platform::testing;
using test::BidAskRecordOf;
using test::Quote;
using test::QuoteRecordOf;

// Drives the board with quote and bid/ask records and checks cell texts, colours, highlight stamps
// and repaint counts. A quote's Last is compared with the Last, High and Low the row held before
// the record; a move colours the background and stamps the time, and only then are the record's
// own values rendered. ScanHighlights later returns cells to their row colour once more than three
// seconds have passed. Because each quote leaves highlights behind, tests that need a quiet board
// advance the clock and scan before the step they examine.
constexpr ui::Colour kGreen = 0x009900, kRed = 0x000099, kWhite = 0xFFFFFF;
// Colours keep red in the low byte and green in the middle one, so 0x000099 is red and 0xAAAAFF a
// light red.
constexpr ui::Colour kBrightGreen = 0x00FF00, kLightRed = 0xAAAAFF;
constexpr ui::Colour kBlack = 0x000000, kDarkGreen = 0x005500;

class QuoteBoardTest : public test::BoardTest {
 protected:
  // Every cell's text and colours, to see what a record left alone.
  static std::vector<ui::headless::ControlState> Snapshot() {
    // Copies the states, since Cell returns references that would change along with the board.
    std::vector<ui::headless::ControlState> cells;
    for (int row = 0; row < ui::kBoardRows; ++row) {
      for (int col = 0; col < ui::kBoardColumns; ++col) cells.push_back(Cell(row, col));
    }
    return cells;
  }
  static void ExpectSameCell(const ui::headless::ControlState& a,
                             const ui::headless::ControlState& b, int index) {
    // Turns the flat index of Snapshot back into row and column; the 14 has to match
    // ui::kBoardColumns. Index 34 is cell 2,6.
    SCOPED_TRACE("cell " + std::to_string(index / 14) + "," + std::to_string(index % 14));
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(a.text_colour, b.text_colour);
  }
  // Past every highlight's three seconds, and scanned back to rest.
  static void RestAll() {
    // One tick more than 3000, because a highlight aged exactly three seconds is still kept.
    pt::AdvanceClock(3001);
    ScanHighlights();
  }
};

TEST_F(QuoteBoardTest, StartUpShowsZerosInRowColoursWithWhiteText) {
  const char* symbols[] = {"ZVC ", "ZVH ", "ZVN ", "ZVL "};
  for (int row = 0; row < ui::kBoardRows; ++row) {
    EXPECT_EQ(Text(row, 0), symbols[row]);
    for (int col = 0; col < ui::kBoardColumns; ++col) {
      SCOPED_TRACE("cell " + std::to_string(row) + "," + std::to_string(col));
      if (col == 9 || col == 10) {
        EXPECT_EQ(Text(row, col), "       0 ");
      } else if (col != 0) {
        EXPECT_EQ(Text(row, col), "    0.00 ");
      }
      // At rest, even rows are black and odd rows dark green; the background checks in the other
      // tests depend on which row they use.
      EXPECT_EQ(Background(row, col), row % 2 ? kDarkGreen : kBlack);
      EXPECT_EQ(TextColour(row, col), kWhite);
      // A time of 0 marks a cell without a highlight, so nothing is pending after start-up.
      EXPECT_EQ(QuoteBoard.HighlightTimes[row][col], 0);
    }
    EXPECT_EQ(LastText(row), "0.00");
  }
}

TEST_F(QuoteBoardTest, QuoteFillsItsRowAndKeepsBidAndAsk) {
  // Bid and ask go in first: a quote record has no fields for them, so columns 6 and 7 must still
  // show 11.50 and 11.75 after the quote. Open, the sixth value of the quote, lands behind them in
  // column 8.
  ApplyBidAsk(BidAskRecordOf("ZVN", 11.5, 11.75));
  ApplyQuote(QuoteRecordOf("ZVN", {12.345, 0.5, 4.2, 12.5, 11.25, 11.8, 1234567}));
  const char* shown[] = {"ZVN ",      "   12.35 ", "    0.50 ", "    4.20 ", "   12.50 ",
                         "   11.25 ", "   11.50 ", "   11.75 ", "   11.80 ", " 1234567 "};
  for (int col = 0; col < 10; ++col) EXPECT_EQ(Text(2, col), shown[col]) << "column " << col;
  EXPECT_EQ(QuoteBoard.Values[2][1], 12.345) << "the value keeps what the text rounds";
  EXPECT_EQ(LastText(2), "12.35");
  EXPECT_EQ(Text(0, 1), "    0.00 ") << "other rows untouched";
}

TEST_F(QuoteBoardTest, VolumeKeepsEveryDigit) {
  const struct {
    std::int32_t volume;
    const char* text;
  } cases[] = {{0, "       0 "}, {1234567, " 1234567 "}, {123456789, "123456789 "}};
  // Nine digits do not fit the usual eight places; the text then grows by one instead of dropping
  // a digit.
  for (const auto& c : cases) {
    ApplyQuote(QuoteRecordOf("ZVC", {.last = 1, .volume = c.volume}));
    EXPECT_EQ(Text(0, 9), c.text) << c.volume;
  }
}

TEST_F(QuoteBoardTest, FirstQuoteHighlightsLastAndHighButNeverLow) {
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 20, .high = 21, .low = 19}));
  EXPECT_EQ(Background(1, 1), kGreen);
  EXPECT_EQ(Background(1, 4), kGreen);
  // The row starts with Low at 0, and a Last of 20 is not below that, so a first quote with a
  // positive price cannot mark a new low. High also starts at 0, which 20 does exceed.
  EXPECT_EQ(Background(1, 5), kDarkGreen);
  // Stamps are in seconds, and the test clock starts at tick 5,000,000 in milliseconds.
  EXPECT_EQ(QuoteBoard.HighlightTimes[1][1], 5000.0);
  EXPECT_EQ(QuoteBoard.HighlightTimes[1][5], 0);
  for (int col : {2, 3, 6, 7, 8, 9}) EXPECT_EQ(Background(1, col), kDarkGreen) << col;
}

TEST_F(QuoteBoardTest, LastAgainstShownLastHighAndLowDecidesTheHighlights) {
  // The first quote sets Last 20, High 21, Low 19; the second brings a new Last.
  const struct {
    const char* name;
    double last;
    ui::Colour last_cell, high_cell, low_cell;
  } cases[] = {
      {"unchanged", 20, kBlack, kBlack, kBlack},
      {"rise within the range", 20.5, kGreen, kBlack, kBlack},
      {"fall within the range", 19.5, kRed, kBlack, kBlack},
      {"equal to the high", 21, kGreen, kBlack, kBlack},
      {"equal to the low", 19, kRed, kBlack, kBlack},
      {"new high", 21.5, kGreen, kGreen, kBlack},
      {"new low", 18.5, kRed, kBlack, kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from zeros, so that the first quote sets the same 20, 21 and 19 again.
    InitQuoteBoard();
    StartQuoteBoardCells();
    ApplyQuote(QuoteRecordOf("ZVC", {.last = 20, .change = 1, .high = 21, .low = 19, .volume = 5}));
    // The first quote turned Last and High green; they must be back at rest, or that green would
    // pass for the second quote's.
    RestAll();
    // The record's own High of 22 and Low of 18 do not decide the highlights. A Last of 21 only
    // equals the 21 shown and is no new high, while 21.5 is, although it stays below 22.
    ApplyQuote(QuoteRecordOf("ZVC", {.last = c.last, .change = 2, .high = 22, .low = 18}));
    EXPECT_EQ(Background(0, 1), c.last_cell);
    EXPECT_EQ(Background(0, 4), c.high_cell);
    EXPECT_EQ(Background(0, 5), c.low_cell);
    // High and Low shown always come from the record; the other fields are shown too.
    EXPECT_EQ(Text(0, 4), "   22.00 ");
    EXPECT_EQ(Text(0, 5), "   18.00 ");
    EXPECT_EQ(Text(0, 2), "    2.00 ");
    EXPECT_EQ(Text(0, 9), "       0 ");
  }
}

TEST_F(QuoteBoardTest, HighlightLastsThreeSecondsFromTheLatestChange) {
  ApplyQuote(QuoteRecordOf("ZVL", {.last = 10, .high = 10, .low = 9}));
  const int repaints = Cell(3, 1).repaints;
  pt::AdvanceClock(2000);
  // The stamp moves to the time of this quote, so the scans below find it 2 s, 3 s and 3.001 s
  // old.
  ApplyQuote(QuoteRecordOf("ZVL", {.last = 11, .high = 11, .low = 9}));  // restarts the count
  pt::AdvanceClock(2000);
  ScanHighlights();
  EXPECT_EQ(Background(3, 1), kGreen) << "4 s after the first rise, 2 s after the second";
  pt::AdvanceClock(1000);
  ScanHighlights();
  EXPECT_EQ(Background(3, 1), kGreen) << "exactly 3 s is not more than 3 s";
  // The count is still the one taken before the second quote, although that quote changed the text
  // from 10.00 to 11.00: a plain text change does not add to it.
  EXPECT_EQ(Cell(3, 1).repaints, repaints);
  pt::AdvanceClock(1);
  ScanHighlights();
  EXPECT_EQ(Background(3, 1), kDarkGreen);
  EXPECT_EQ(Background(3, 4), kDarkGreen);
  EXPECT_EQ(QuoteBoard.HighlightTimes[3][1], 0);
  EXPECT_EQ(Cell(3, 1).repaints, repaints + 1) << "restored cells are repainted";
  ScanHighlights();
  EXPECT_EQ(Cell(3, 1).repaints, repaints + 1) << "a cell at rest is left alone";
}

TEST_F(QuoteBoardTest, HighlightsEndWhenTheTickCountWrapsOrStartsAtZero) {
  pt::SetTickCount(0xFFFFFFFFu - 1000);
  ApplyQuote(QuoteRecordOf("ZVC", {.last = 10, .high = 10}));
  // The count goes from 1000 below its maximum to 499. A plain difference from the stamp would be
  // hugely negative and the highlight would stay for weeks, so a stamp in the future ends it at
  // once, here after 1.5 s.
  pt::AdvanceClock(1500);  // the count wraps: the stamp now lies in the future
  ScanHighlights();
  EXPECT_EQ(Background(0, 1), kBlack);
  EXPECT_EQ(Background(0, 4), kBlack);

  // A stamp taken at tick 0 must not be stored as plain 0, which means at rest; the scan would
  // then skip the cell and leave it green.
  pt::SetTickCount(0);
  ApplyQuote(QuoteRecordOf("ZVC", {.last = 11, .high = 11}));
  ScanHighlights();
  EXPECT_EQ(Background(0, 1), kGreen);
  pt::AdvanceClock(3001);
  ScanHighlights();
  EXPECT_EQ(Background(0, 1), kBlack) << "a highlight set at tick 0 still ends";
}

TEST_F(QuoteBoardTest, ChangeAndPercentTextColoursHaveUnevenThresholds) {
  const struct {
    double value;
    ui::Colour colour;
  } cases[] = {{0.005, kBrightGreen}, {0.007, kBrightGreen}, {0.004, kWhite},    {0, kWhite},
               {-0.007, kWhite},      {-0.009, kWhite},      {-0.01, kLightRed}, {-3, kLightRed}};
  // The colour follows the value and not its rounded text: 0.007 and -0.007 show as 0.01 and
  // -0.01, yet the first is green and the second white. Light red begins somewhere between -0.009
  // and -0.01.
  for (const auto& c : cases) {
    ApplyQuote(QuoteRecordOf("ZVH", {.last = 5, .change = c.value, .percent = c.value}));
    EXPECT_EQ(TextColour(1, 2), c.colour) << "Change " << c.value;
    EXPECT_EQ(TextColour(1, 3), c.colour) << "Percent " << c.value;
    EXPECT_EQ(TextColour(1, 1), kWhite);
  }
}

// A cell whose text stays the same is still painted again when only its colour changed; a cell
// whose text and colours both stay is left alone.
TEST_F(QuoteBoardTest, ColourChangeAloneRepaintsTheCell) {
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 5, .change = 1, .high = 10, .low = 4}));
  RestAll();
  // Midnight zeroes Change and keeps its green; the next quote's Change of 0 turns it white.
  ResetCell(1, 2);
  int repaints = Cell(1, 2).repaints;
  // The reset already made the text 0.00, so setting the same text would not show the new colour;
  // the cell needs a repaint of its own.
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 5, .change = 0, .high = 10, .low = 4}));
  EXPECT_EQ(TextColour(1, 2), kWhite);
  EXPECT_EQ(Cell(1, 2).repaints, repaints + 1) << "sign colour on an unchanged text";
  repaints = Cell(1, 2).repaints;
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 5, .change = 0, .high = 10, .low = 4}));
  EXPECT_EQ(Cell(1, 2).repaints, repaints) << "nothing changed: not painted again";

  // A new high whose record repeats the High shown: the cell turns green, its text unchanged.
  repaints = Cell(1, 4).repaints;
  // Last 11 exceeds the High of 10 shown before, which marks a new high, while the record's High
  // of 10 leaves the text as it was.
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 11, .high = 10, .low = 4}));
  EXPECT_EQ(Background(1, 4), kGreen);
  EXPECT_EQ(Text(1, 4), "   10.00 ");
  EXPECT_EQ(Cell(1, 4).repaints, repaints + 1) << "highlight on an unchanged text";

  // Midnight ends a highlight on a cell that already shows 0.
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 12, .high = 0, .low = 4}));
  ASSERT_EQ(Background(1, 4), kGreen);
  repaints = Cell(1, 4).repaints;
  ResetCell(1, 4);
  EXPECT_EQ(Background(1, 4), kDarkGreen);
  EXPECT_EQ(Cell(1, 4).repaints, repaints + 1) << "highlight ended on an unchanged text";
}

TEST_F(QuoteBoardTest, HandlersRunningInsideSeeEachChangeAsItIsMade) {
  // What a pump sees: the Last cell's background and text at that moment.
  std::vector<std::pair<ui::Colour, std::string>> seen;
  // The hook runs whenever the board code lets the UI process messages, so each entry captures a
  // half-finished update.
  ui::headless::SetPumpHook([&] { seen.emplace_back(Background(0, 1), Text(0, 1)); });
  ApplyQuote(QuoteRecordOf("ZVC", {.last = 7, .high = 7}));
  // The hook refers to a local vector and must be gone before that goes out of scope.
  ui::headless::SetPumpHook(nullptr);
  // Last highlighted, High highlighted, text colours, then nine cells rendered one by one.
  ASSERT_EQ(seen.size(), 12u);
  // The background is already green while the text is still the old one: the highlight is decided
  // and painted before the value is rendered.
  EXPECT_EQ(seen[0], std::make_pair(kGreen, std::string("    0.00 ")));
  EXPECT_EQ(seen[2].second, "    0.00 ");
  EXPECT_EQ(seen[3].second, "    7.00 ") << "the Last cell shows before the others are rendered";
}

TEST_F(QuoteBoardTest, BidAskChangesOnlyItsTwoCells) {
  // Gives the row highlights and a coloured Change first, so that a bid/ask record touching more
  // than its cells would be noticed.
  ApplyQuote(QuoteRecordOf("ZVN", {.last = 3, .change = -1, .high = 4, .low = 2}));
  const auto before = Snapshot();
  ApplyBidAsk(BidAskRecordOf("ZVN", 2.995, 3.25));
  const auto after = Snapshot();
  EXPECT_EQ(Text(2, 6), "    3.00 ");
  EXPECT_EQ(Text(2, 7), "    3.25 ");
  for (std::size_t i = 0; i < after.size(); ++i) {
    // The bid and ask cells change their text, which is checked above, but must keep their
    // colours.
    if (i == 2 * 14 + 6 || i == 2 * 14 + 7) {
      EXPECT_EQ(after[i].background, before[i].background);
      EXPECT_EQ(after[i].text_colour, before[i].text_colour);
    } else {
      ExpectSameCell(after[i], before[i], static_cast<int>(i));
    }
  }
}

TEST_F(QuoteBoardTest, RecordsForNoRowWriteNothing) {
  // Near misses of a real symbol: the trailing space as the board itself displays it, lower case,
  // one letter too many and a leading NUL. The explicit length 4 keeps that NUL in the string,
  // which would otherwise end up empty.
  const std::string symbols[] = {"ZVC ", "zvc", "XYZ", "", "ZVCX", std::string("\0ZVC", 4)};
  for (const std::string& symbol : symbols) {
    SCOPED_TRACE("symbol [" + symbol + "]");
    EXPECT_EQ(RowOfSymbol(symbol), -1);
    const auto before = Snapshot();
    ApplyQuote(QuoteRecordOf(symbol, {.last = 9, .change = 1, .high = 9, .low = 8}));
    ApplyBidAsk(BidAskRecordOf(symbol, 8, 9));
    const auto after = Snapshot();
    for (std::size_t i = 0; i < after.size(); ++i) {
      ExpectSameCell(after[i], before[i], static_cast<int>(i));
    }
    for (int row = 0; row < ui::kBoardRows; ++row) {
      EXPECT_EQ(QuoteBoard.HighlightTimes[row][1], 0);
    }
  }
}

TEST_F(QuoteBoardTest, SymbolsMatchTheirRowsExactly) {
  const struct {
    std::string symbol;
    int row;
  } cases[] = {{"ZVC", 0}, {"ZVH", 1}, {"ZVN", 2}, {"ZVL", 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(RowOfSymbol(c.symbol), c.row) << c.symbol;
    // Each row gets its own price, 1.00 to 4.00, so a quote that landed in the wrong row would
    // show.
    ApplyQuote(QuoteRecordOf(c.symbol, {.last = 1.0 + c.row}));
    EXPECT_EQ(LastText(c.row), std::to_string(1 + c.row) + ".00") << "a NUL ends the field";
  }
}

TEST_F(QuoteBoardTest, ResetCellZeroesButKeepsTextColourAndPendingHighlight) {
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 5, .change = 0.5, .high = 5, .low = 4, .volume = 9}));
  for (int col : {2, 4, 9}) ResetCell(1, col);
  EXPECT_EQ(Text(1, 2), "    0.00 ");
  EXPECT_EQ(Text(1, 9), "       0 ");
  EXPECT_EQ(QuoteBoard.Values[1][4], 0);
  EXPECT_EQ(Background(1, 4), kDarkGreen);
  EXPECT_EQ(TextColour(1, 2), kBrightGreen);
  // The background is back to the row colour but the stamp remains, so a scan still has this cell
  // to finish.
  EXPECT_NE(QuoteBoard.HighlightTimes[1][4], 0) << "a later scan ends it";
  EXPECT_EQ(Text(1, 1), "    5.00 ");
  // After the reset the next quote highlights High again, as the first one of a day did.
  RestAll();
  // Last still holds 5 and does not move, but High was reset to 0, so the same price counts as a
  // new high.
  ApplyQuote(QuoteRecordOf("ZVH", {.last = 5, .high = 5, .low = 5}));
  EXPECT_EQ(Background(1, 4), kGreen);
  EXPECT_EQ(Background(1, 1), kDarkGreen) << "Last itself did not move";
}

TEST_F(QuoteBoardTest, AccountColumnsClearAndRender) {
  for (int row = 0; row < ui::kBoardRows; ++row) {
    // Writing the values alone changes no text; the cells follow when their columns are rendered,
    // and both column bounds are included.
    for (int col = 10; col <= 13; ++col) QuoteBoard.Values[row][col] = 100 + col;
  }
  RenderColumns(10, 11);
  EXPECT_EQ(Text(3, 10), "     110 ");
  EXPECT_EQ(Text(3, 11), "  111.00 ");
  EXPECT_EQ(Text(3, 12), "    0.00 ") << "outside the columns asked for";
  ClearAccountColumns();
  for (int row = 0; row < ui::kBoardRows; ++row) {
    for (int col = 10; col <= 13; ++col) EXPECT_EQ(QuoteBoard.Values[row][col], 0);
    EXPECT_EQ(Text(row, 10), "       0 ");
    EXPECT_EQ(Text(row, 13), "    0.00 ");
  }
}

TEST_F(QuoteBoardTest, LastTextTrimsSpacesAndTabs) {
  // Sets the cell text directly, since rendering a value pads with spaces and would not produce
  // tabs. Blanks are removed at both ends, and a text of nothing else becomes empty.
  ui::SetText(ui::QuoteCell(2, 1), "\t  12.50 \t");
  EXPECT_EQ(LastText(2), "12.50");
  ui::SetText(ui::QuoteCell(2, 1), " \t ");
  EXPECT_EQ(LastText(2), "");
}

}  // namespace
}  // namespace zv
