// The three lists (open orders, executions, news): dated header lines, lines added by received
// records, cancel requests and confirmations. Saving a list to a file is the journals'.
#pragma once

#include <string_view>

#include "ui/ui_events.h"
#include "ui/ui_ops.h"

namespace zv {

// Gives each list a fresh header line dated today (UTC); data lines stay.
void SetListHeaders();
// Adds a data line (the text up to its first NUL) at the end, selects it and lets events run.
void AppendLine(ui::Control list, std::string_view text);
// A cancel confirmation: removes the first open-order data line equal to the text.
void RemoveOpenOrder(std::string_view text);
// Removes every open-order line that holds "Day ". Nothing is sent.
void RemoveDayOrders();
// Sends a CancelRecord for the selected open order (not the header): "02" and the line, padded
// with NUL bytes to the record's full size. The line stays until the server confirms.
void CancelSelectedOrder();
// Removes every line, the header included.
void ClearList(ui::Control list);

// Handlers of the open-order list: a double-click (it cancels only when it lands on the selected
// line) and a key release (Delete cancels the selected order).
void OnOpenOrderListDoubleClick();
void OnOpenOrderListKeyUp(ui::Key key);

}  // namespace zv
