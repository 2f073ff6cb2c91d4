// The window layout's arithmetic: centring, list width, status part edges, heading lines.
#include "ui/win32/layout.h"

#include <algorithm>
#include <cmath>

namespace zv::ui::win32 {

Span CentreOnAxis(int screen, int size) {
  if (screen < size) size = screen;
  int start = (screen - size) / 2;  // both non-negative here, so this rounds down
  return {start, size};
}

int OrderListWidth(int client_width) {
  // nearbyint rounds a half to the even neighbour (the default rounding mode): 326.5 -> 326.
  return static_cast<int>(std::nearbyint(client_width / 2.0 - 2));
}

std::array<int, 6> StatusPartEdges(int client_width) {
  const std::array<int, 6> widths = {client_width - 388, 68, 92, 76, 76, 76};
  std::array<int, 6> edges{};
  edges[0] = widths[0];
  for (int i = 1; i < 5; ++i) edges[i] = edges[i - 1] + widths[i];
  edges[5] = -1;
  return edges;
}

std::vector<std::string> HeadingLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(text.size(), end + 2));
  }
  return lines;
}

}  // namespace zv::ui::win32
