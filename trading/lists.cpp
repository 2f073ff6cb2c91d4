// The order and activity lists (placeholder bodies until they land).
#include "trading/lists.h"

namespace zv {

void SetListHeaders() {}
void AppendLine(ui::Control, std::string_view) {}
void RemoveOpenOrder(std::string_view) {}
void RemoveDayOrders() {}
void CancelSelectedOrder() {}
void ClearList(ui::Control) {}
void OnOpenOrderListCommand(int) {}
void OnOpenOrderListKeyUp(int) {}

}  // namespace zv
