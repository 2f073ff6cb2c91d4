// The order and activity lists: dated header lines, lines brought by received records, the
// cancel request for the selected open order and the removal of confirmed or day orders.
// Saving a list to a file belongs to the journals.
#include "trading/lists.h"

#include <array>
#include <cstdint>
#include <string>

#include "link/connection.h"
#include "link/records.h"
#include "platform/platform.h"

namespace zv {
namespace {

struct ListHeader {
  ui::Control list;
  std::string_view text;
};

// In the order the headers are renewed.
constexpr std::array<ListHeader, 3> kHeaders = {{
    {ui::Control::kOpenOrderList, "Open Orders "},
    {ui::Control::kExecutionList, "Executions "},
    {ui::Control::kNewsList, "News Headlines "},
}};

// A list box line ends at its first NUL byte, as a Win32 list box stores it; the headless lists
// do the same through this, so a NUL-padded record text shows and compares alike on both.
std::string_view UpToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// The index of the first open-order data line (below the header) for which the test holds, or -1.
template <typename Test>
int FindOpenOrder(Test test) {
  const int count = ui::ListCount(ui::Control::kOpenOrderList);
  for (int i = 1; i < count; ++i) {
    if (test(ui::ListLine(ui::Control::kOpenOrderList, i))) return i;
  }
  return -1;
}

}  // namespace

void SetListHeaders() {
  const std::string date = platform::FormatUtc(platform::CurrentUtcTime(), "yy-MM-dd");
  for (const ListHeader& header : kHeaders) {
    if (ui::ListCount(header.list) > 0) ui::ListDelete(header.list, 0);
    ui::ListInsertTop(header.list, std::string(header.text) + date);
  }
}

void AppendLine(ui::Control list, std::string_view text) {
  ui::ListAppend(list, UpToNul(text));
  ui::ListSelect(list, ui::ListCount(list) - 1);
  // Let the screen show the new line at once; handlers may run here, after the change is done.
  ui::PumpEvents();
}

void RemoveOpenOrder(std::string_view text) {
  const std::string_view wanted = UpToNul(text);
  const int index = FindOpenOrder([wanted](const std::string& line) { return line == wanted; });
  if (index < 0) return;  // a confirmation for a line we do not hold
  ui::ListDelete(ui::Control::kOpenOrderList, index);
  ui::PumpEvents();
}

void RemoveDayOrders() {
  const auto is_day_order = [](const std::string& line) {
    return line.find("Day ") != std::string::npos;
  };
  for (int index = FindOpenOrder(is_day_order); index >= 0; index = FindOpenOrder(is_day_order)) {
    ui::ListDelete(ui::Control::kOpenOrderList, index);
  }
}

void CancelSelectedOrder() {
  const int selected = ui::ListSelection(ui::Control::kOpenOrderList);
  if (selected <= 0 || selected >= ui::ListCount(ui::Control::kOpenOrderList)) return;
  const std::string line = ui::ListLine(ui::Control::kOpenOrderList, selected);
  // The server frames every "02" record as 45 bytes, so a line shorter than the field is padded
  // with NUL bytes (which end the text on its side) instead of being sent short.
  SendRecord(records::TextRecord(records::kCancelCode, records::kCancelSize, line));
}

void ClearList(ui::Control list) {
  ui::ListClear(list);
}

// A list box reports a double-click wherever it lands, the blank part below the lines included,
// and a click there selects the newest line. A cancel acts on the trader's money, so only a
// double-click on the selected line itself cancels.
void OnOpenOrderListDoubleClick() {
  const int selected = ui::ListSelection(ui::Control::kOpenOrderList);
  if (selected < 0 || ui::ListLineAtPointer(ui::Control::kOpenOrderList) != selected) return;
  CancelSelectedOrder();
}

void OnOpenOrderListKeyUp(ui::Key key) {
  if (key == ui::Key::kDelete) CancelSelectedOrder();
}

}  // namespace zv
