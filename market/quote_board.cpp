// The quote board (placeholder bodies until it lands).
#include "market/quote_board.h"

namespace zv {

QuoteBoardState QuoteBoard;

void InitQuoteBoard() { QuoteBoard = QuoteBoardState{{"ZVC", "ZVH", "ZVN", "ZVL"}}; }
void StartQuoteBoardCells() {}
void ApplyQuote(const records::QuoteRecord&) {}
void ApplyBidAsk(const records::BidAskRecord&) {}
void ScanHighlights() {}
void ResetCell(int, int) {}
void ClearAccountColumns() {}
void RenderColumns(int, int) {}
std::string LastText(int) { return ""; }
int RowOfSymbol(std::string_view) { return -1; }
void RenderCell(int, int) {}
void RestoreCellColour(int, int) {}
std::string_view ColumnMask(int) { return "#####.#0"; }
ui::Colour RowColour(int row) { return row % 2 ? kOddRowColour : kEvenRowColour; }

}  // namespace zv
