// The arithmetic of the main window's layout that depends on the screen or on the client width W:
// centring, the two order lists' width, the status bar's part edges, the heading lines. The fixed
// positions of the controls are in the builders.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zv::ui::win32 {

inline constexpr int kMainWidth = 662;
inline constexpr int kMainHeight = 396;
inline constexpr int kDialogWidth = 170;
inline constexpr int kDialogHeight = 118;

// A window's place along one screen axis: its size cut to the screen, then centred (halves
// rounded down).
struct Span {
  int start;
  int size;
};
Span CentreOnAxis(int screen, int size);

// Width L of the open-order and execution lists: W / 2 - 2, a half going to the even neighbour.
int OrderListWidth(int client_width);

// Right edges of the six status parts; the last is -1 (to the bar's right end).
std::array<int, 6> StatusPartEdges(int client_width);

// The heading texts of the zv_hdr resource: one per line, CR LF removed, trailing spaces kept.
std::vector<std::string> HeadingLines(std::string_view text);

}  // namespace zv::ui::win32
