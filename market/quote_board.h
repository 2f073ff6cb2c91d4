// The quote board: the 4 x 14 table of values behind the grid, its highlight times, and the
// operations that update and render its cells. The account columns' figures are the account's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/records.h"
#include "ui/ui_ops.h"

namespace zv {

inline constexpr ui::Colour kEvenRowColour = 0x000000;
inline constexpr ui::Colour kOddRowColour = 0x005500;
inline constexpr ui::Colour kRiseColour = 0x009900;
inline constexpr ui::Colour kFallColour = 0x000099;
inline constexpr ui::Colour kCellTextColour = 0xFFFFFF;

// The board's columns, numbered as the grid shows them.
namespace board {
inline constexpr int kSymbol = 0, kLast = 1, kChange = 2, kPercent = 3, kHigh = 4, kLow = 5,
                     kBid = 6, kAsk = 7, kOpen = 8, kVolume = 9, kShares = 10, kAverage = 11,
                     kProfit = 12, kPercentProfit = 13;
}  // namespace board

struct QuoteBoardState {
  std::vector<std::string> SymbolList;  // "ZVC", "ZVH", "ZVN", "ZVL": row r is line r
  double Values[ui::kBoardRows][ui::kBoardColumns] = {};
  double HighlightTimes[ui::kBoardRows][ui::kBoardColumns] = {};  // 0: not highlighted
  // The value each cell's text was last rendered from, as its bit pattern, and whether it has
  // been rendered at all: a cell whose value has not changed keeps its text without a new format.
  std::uint64_t RenderedBits[ui::kBoardRows][ui::kBoardColumns] = {};
  bool Rendered[ui::kBoardRows][ui::kBoardColumns] = {};
  // Each cell's colours as last set, and whether they changed since the cell was last painted:
  // a cell whose text stays must still be repainted for a new colour to show.
  ui::Colour TextColours[ui::kBoardRows][ui::kBoardColumns] = {};
  ui::Colour Backgrounds[ui::kBoardRows][ui::kBoardColumns] = {};
  bool ColourChanged[ui::kBoardRows][ui::kBoardColumns] = {};
};

// Held with the rest of the client's state by the application, which builds it anew at start-up.
extern QuoteBoardState QuoteBoard;

// Start-up: the SymbolList and zero tables (no UI), then the cells' texts and colours.
void InitQuoteBoard();
void StartQuoteBoardCells();

void ApplyQuote(const records::QuoteRecord& record);
void ApplyBidAsk(const records::BidAskRecord& record);
void ScanHighlights();
void ResetCell(int row, int col);
void ClearAccountColumns();
void RenderColumns(int first, int last);
std::string LastText(int row);
int RowOfSymbol(std::string_view symbol);
void RenderCell(int row, int col);
void RestoreCellColour(int row, int col);
std::string_view ColumnMask(int col);
ui::Colour RowColour(int row);

}  // namespace zv
