// The quote board: quotes and bid/ask records into the table of values, the highlight rules and
// their timing, and rendering of the cells. Profit and loss of the position columns is account's.
#include "market/quote_board.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "link/connection.h"
#include "market/picture_format.h"

namespace zv {
namespace {

using ui::QuoteCell;

constexpr int kSymbolColumn = board::kSymbol, kLastColumn = board::kLast;
constexpr int kChangeColumn = board::kChange, kPercentColumn = board::kPercent;
constexpr int kHighColumn = board::kHigh, kLowColumn = board::kLow, kBidColumn = board::kBid;
constexpr int kAskColumn = board::kAsk, kOpenColumn = board::kOpen;
constexpr int kVolumeColumn = board::kVolume, kSharesColumn = board::kShares;
constexpr int kFirstAccountColumn = board::kShares, kLastAccountColumn = board::kPercentProfit;
constexpr int kFirstHighlighted = kLastColumn, kLastHighlighted = kLowColumn;

constexpr double kHighlightSeconds = 3;
constexpr double kRiseTextAt = 0.005;  // Change and Percent at or above: bright green text
constexpr double kFallTextAt = -0.01;  // at or below: light red; the two are not symmetric
constexpr ui::Colour kRiseText = 0x00FF00;
constexpr ui::Colour kFallText = 0xAAAAFF;

// No COLORREF has its high byte set: the mark of a colour not set yet.
constexpr ui::Colour kNoColour = 0xFFFFFFFF;

constexpr std::string_view kPriceMask = "#####.#0";
constexpr std::string_view kCountMask = "########";

constexpr const char* kSymbolTexts[ui::kBoardRows] = {"ZVC ", "ZVH ", "ZVN ", "ZVL "};

double& Value(int row, int col) {
  return QuoteBoard.Values[row][col];
}

// A highlight time of 0 means "at rest", so a highlight set at the very tick 0 is stamped just
// after it instead, or it would never end.
double HighlightStamp() {
  const double now = Now();
  return now != 0 ? now : std::numeric_limits<double>::min();
}

// The board's colours go through these two, so a change is known to the rendering below. A
// colour the cell already has is not set again: that would only make a new brush of the same.
void SetCellTextColour(int row, int col, ui::Colour colour) {
  if (QuoteBoard.TextColours[row][col] == colour) return;
  QuoteBoard.TextColours[row][col] = colour;
  QuoteBoard.ColourChanged[row][col] = true;
  ui::SetTextColour(QuoteCell(row, col), colour);
}

void SetCellBackground(int row, int col, ui::Colour colour) {
  if (QuoteBoard.Backgrounds[row][col] == colour) return;
  QuoteBoard.Backgrounds[row][col] = colour;
  QuoteBoard.ColourChanged[row][col] = true;
  ui::SetBackground(QuoteCell(row, col), colour);
}

void Highlight(int row, int col, ui::Colour colour) {
  SetCellBackground(row, col, colour);
  QuoteBoard.HighlightTimes[row][col] = HighlightStamp();
  ui::PumpEvents();
}

ui::Colour ChangeTextColour(double value) {
  if (value >= kRiseTextAt) return kRiseText;
  if (value <= kFallTextAt) return kFallText;
  return kCellTextColour;
}

// Last against the Last shown so far: red on a fall, green on a rise, nothing when equal.
void HighlightMoves(int row, double last) {
  const double shown = Value(row, kLastColumn);
  if (last < shown) {
    Highlight(row, kLastColumn, kFallColour);
  } else if (last > shown) {
    Highlight(row, kLastColumn, kRiseColour);
  }
}

// Last against the High and Low shown before this record; equal to either is no new extreme.
void HighlightExtremes(int row, double last) {
  const double high = Value(row, kHighColumn), low = Value(row, kLowColumn);
  if (last > high) Highlight(row, kHighColumn, kRiseColour);
  if (last < low) Highlight(row, kLowColumn, kFallColour);
}

// The symbol field as ReadText would give it, seen in place: it is only looked up, never kept.
std::string_view SymbolOf(const std::uint8_t* record, std::size_t offset) {
  const char* begin = reinterpret_cast<const char*>(record + offset);
  std::size_t length = 0;
  while (length < records::kSymbolSize && begin[length] != 0) ++length;
  return std::string_view(begin, length);
}

// Symbols are a few characters: compared here in place, without a library call per row, and to
// the end without stopping at the first difference. The board's symbols differ only in their last
// character, so a stop there would be a branch that goes another way on every row.
bool SameSymbol(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differences |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differences == 0;
}

std::uint64_t BitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool CellTextIsStale(int row, int col) {
  return !QuoteBoard.Rendered[row][col] ||
         QuoteBoard.RenderedBits[row][col] != BitsOf(Value(row, col));
}

// Kept apart from the check above, so that the check, made for every cell of every quote, stays
// small enough to be inlined where it is made.
void WriteCellText(int row, int col) {
  const double value = Value(row, col);
  std::string text = PictureFormat(value, ColumnMask(col));
  text += ' ';                             // keeps the digits off the cell's right edge
  ui::SetText(QuoteCell(row, col), text);  // a new text repaints the cell in its colours
  QuoteBoard.RenderedBits[row][col] = BitsOf(value);
  QuoteBoard.Rendered[row][col] = true;
  QuoteBoard.ColourChanged[row][col] = false;
}

// A cell is painted again when its text is stale or, its text kept, when a colour changed: a
// sign colour on a repeated Change, a highlight on a repeated High.
// Kept apart like WriteCellText, so that PaintCell stays small where it is inlined.
void RepaintCell(int row, int col) {
  ui::Repaint(QuoteCell(row, col));
  QuoteBoard.ColourChanged[row][col] = false;
}

void PaintCell(int row, int col) {
  if (CellTextIsStale(row, col)) {
    WriteCellText(row, col);
  } else if (QuoteBoard.ColourChanged[row][col]) {
    RepaintCell(row, col);
  }
}

// The cells a quote renders, Last to Volume in turn, each checked at a place of its own: whether
// a column's value tends to change (Last, Change, Percent, Volume) or to repeat (High, Low, Open,
// Bid, Ask) is then learnt by the processor for that column, not guessed from the one before.
// What is done for each is PaintCell's, written out here so that each column keeps its own place.
template <int... Offsets>
void RenderQuoteCells(int row, std::integer_sequence<int, Offsets...>) {
  constexpr int kFirst = kLastColumn;
  ((CellTextIsStale(row, kFirst + Offsets)            ? WriteCellText(row, kFirst + Offsets)
    : QuoteBoard.ColourChanged[row][kFirst + Offsets] ? RepaintCell(row, kFirst + Offsets)
                                                      : void(),
    ui::PumpEvents()),
   ...);
}

}  // namespace

ui::Colour RowColour(int row) {
  return row % 2 ? kOddRowColour : kEvenRowColour;
}

void InitQuoteBoard() {
  QuoteBoard = QuoteBoardState{};
  for (std::size_t i = 0; i < records::kInstrumentCount; ++i)
    QuoteBoard.SymbolList.emplace_back(records::SymbolName(i));
  // No colour is known yet: the cells' first colours are all set, whatever they are.
  std::fill(&QuoteBoard.TextColours[0][0],
            &QuoteBoard.TextColours[0][0] + ui::kBoardRows * ui::kBoardColumns, kNoColour);
  std::fill(&QuoteBoard.Backgrounds[0][0],
            &QuoteBoard.Backgrounds[0][0] + ui::kBoardRows * ui::kBoardColumns, kNoColour);
}

void StartQuoteBoardCells() {
  // The cells are new: every one gets its text whatever was rendered before.
  std::fill(&QuoteBoard.Rendered[0][0],
            &QuoteBoard.Rendered[0][0] + ui::kBoardRows * ui::kBoardColumns, false);
  for (int col = 0; col < ui::kBoardColumns; ++col) {
    for (int row = 0; row < ui::kBoardRows; ++row) {
      SetCellTextColour(row, col, kCellTextColour);
      RestoreCellColour(row, col);
      if (col != kSymbolColumn) RenderCell(row, col);
    }
  }
  for (int row = 0; row < ui::kBoardRows; ++row) {
    ui::SetText(QuoteCell(row, kSymbolColumn), kSymbolTexts[row]);
  }
}

void ApplyQuote(const records::QuoteRecord& record) {
  namespace q = records::quote;
  const int row = RowOfSymbol(SymbolOf(record.data(), q::kSymbol));
  if (row < 0) return;  // no row on the board for it: the record is dropped
  const double last = records::ReadDouble(record.data(), q::kLast);
  HighlightMoves(row, last);
  Value(row, kLastColumn) = last;
  Value(row, kChangeColumn) = records::ReadDouble(record.data(), q::kChange);
  Value(row, kPercentColumn) = records::ReadDouble(record.data(), q::kPercent);
  Value(row, kOpenColumn) = records::ReadDouble(record.data(), q::kOpen);
  Value(row, kVolumeColumn) = records::ReadInt32(record.data(), q::kVolume);
  HighlightExtremes(row, last);
  // The shown High and Low always come from the record; the comparison above only colours.
  Value(row, kHighColumn) = records::ReadDouble(record.data(), q::kHigh);
  Value(row, kLowColumn) = records::ReadDouble(record.data(), q::kLow);
  for (int col : {kChangeColumn, kPercentColumn}) {
    SetCellTextColour(row, col, ChangeTextColour(Value(row, col)));
  }
  ui::PumpEvents();
  RenderQuoteCells(row, std::make_integer_sequence<int, kVolumeColumn - kLastColumn + 1>{});
}

void ApplyBidAsk(const records::BidAskRecord& record) {
  namespace b = records::bid_ask;
  const int row = RowOfSymbol(SymbolOf(record.data(), b::kSymbol));
  if (row < 0) return;
  Value(row, kBidColumn) = records::ReadDouble(record.data(), b::kBid);
  Value(row, kAskColumn) = records::ReadDouble(record.data(), b::kAsk);
  RenderCell(row, kBidColumn);
  RenderCell(row, kAskColumn);
}

void ScanHighlights() {
  const double now = Now();
  for (int row = 0; row < ui::kBoardRows; ++row) {
    for (int col = kFirstHighlighted; col <= kLastHighlighted; ++col) {
      double& t = QuoteBoard.HighlightTimes[row][col];
      // A stamp far later than now means the millisecond count has wrapped since; it ends too,
      // or the cell would keep its colour for the 49.7 days until the count comes round again.
      if (t == 0 || std::fabs(now - t) <= kHighlightSeconds) continue;
      RestoreCellColour(row, col);
      t = 0;
    }
  }
}

void ResetCell(int row, int col) {
  Value(row, col) = 0;
  SetCellBackground(row, col, RowColour(row));
  RenderCell(row, col);
}

void ClearAccountColumns() {
  for (int row = 0; row < ui::kBoardRows; ++row) {
    for (int col = kFirstAccountColumn; col <= kLastAccountColumn; ++col) Value(row, col) = 0;
  }
  RenderColumns(kFirstAccountColumn, kLastAccountColumn);
}

void RenderColumns(int first, int last) {
  for (int row = 0; row < ui::kBoardRows; ++row) {
    for (int col = first; col <= last; ++col) RenderCell(row, col);
  }
}

std::string LastText(int row) {
  const std::string text = ui::GetText(QuoteCell(row, kLastColumn));
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

int RowOfSymbol(std::string_view symbol) {
  const int rows = std::min(static_cast<int>(QuoteBoard.SymbolList.size()), ui::kBoardRows);
  for (int row = 0; row < rows; ++row) {
    if (SameSymbol(QuoteBoard.SymbolList[row], symbol)) return row;
  }
  return -1;
}

void RenderCell(int row, int col) {
  // Most fields of a quote repeat the last one (Open, High, Low, Bid, Ask): the text they would
  // give is already in the cell, so only a changed colour, if any, and the pump are done for them.
  PaintCell(row, col);
  ui::PumpEvents();
}

void RestoreCellColour(int row, int col) {
  SetCellBackground(row, col, RowColour(row));
  ui::Repaint(QuoteCell(row, col));
  QuoteBoard.ColourChanged[row][col] = false;
  ui::PumpEvents();
}

std::string_view ColumnMask(int col) {
  return col == kVolumeColumn || col == kSharesColumn ? kCountMask : kPriceMask;
}

}  // namespace zv
