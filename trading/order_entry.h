// The order form: its start-up contents, the price pre-fill, and turning the form into the
// 43-character order text sent as an OrderRecord.
#pragma once

#include <string>
#include <string_view>

#include "ui/ui_ops.h"

namespace zv {

// Start-up: captions, items, selections and the hidden price box.
void BuildOrderForm();

void SubmitOrder(ui::Control pressed_button);
std::string BuildOrderText(std::string_view side_word);
void FillPriceFromQuote();
void OnSymbolChanged();
void OnOrderTypeChanged();

}  // namespace zv
