// The three lists (open orders, executions, news): dated header lines, lines added by received
// records, cancel requests and confirmations. Saving a list to a file is journals.h's.
#pragma once

#include <string_view>

#include "ui/ui_ops.h"

namespace zv {

inline constexpr int kListBoxDoubleClick = 2;  // LBN_DBLCLK
inline constexpr int kDeleteKey = 46;          // VK_DELETE

void SetListHeaders();
void AppendLine(ui::Control list, std::string_view text);
void RemoveOpenOrder(std::string_view text);
void RemoveDayOrders();
void CancelSelectedOrder();
void ClearList(ui::Control list);

// Handlers of the open-order list: a command notification and a key release.
void OnOpenOrderListCommand(int notification);
void OnOpenOrderListKeyUp(int virtual_key);

}  // namespace zv
