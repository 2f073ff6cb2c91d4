// Order entry (placeholder bodies until it lands).
#include "trading/order_entry.h"

namespace zv {

void BuildOrderForm() {}
void SubmitOrder(ui::Control) {}
std::string BuildOrderText(std::string_view) { return ""; }
void FillPriceFromQuote() {}
void OnSymbolChanged(int) {}
void OnOrderTypeChanged(int) {}

}  // namespace zv
