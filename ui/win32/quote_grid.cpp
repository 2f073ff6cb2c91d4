// The quote board's label grid: the heading row read from the zv_hdr resource and the 4 x 14
// cells under it. What the cells show and their colours afterwards is the quote board logic's.
#include <optional>
#include <string>

#include "platform/platform.h"
#include "ui/win32/controls.h"
#include "ui/win32/layout.h"
#include "ui/win32/win32_ui.h"

namespace zv::ui::win32 {
namespace {

constexpr char kHeadingsResource[] = "zv_hdr";
constexpr Colour kHeadingBackground = 0xFFFFFF;
constexpr int kPitchX = 47, kCellWidth = 46;
constexpr int kHeadingHeight = 16, kPitchY = 17, kCellHeight = 16;

constexpr const char* kInstrumentNames[kBoardRows] = {"Zelvar Composite", "Zelvar House",
                                                      "Zelvar Nationals", "Zelvar Locals"};
constexpr const char* kSymbolTexts[kBoardRows] = {"ZVC ", "ZVH ", "ZVN ", "ZVL "};

std::optional<std::string> LoadHeadings() {
  HINSTANCE instance = TheWindows().instance;
  HRSRC found = FindResourceA(instance, kHeadingsResource, MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (!found) return std::nullopt;
  HGLOBAL loaded = LoadResource(instance, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return std::nullopt;
  return std::string(bytes, SizeofResource(instance, found));
}

void CreateHeadingRow(const std::vector<std::string>& lines) {
  for (int c = 0; c < kBoardColumns; ++c) {
    // Heading c is line c + 1 of the resource, counting from 1.
    const std::string text = c < static_cast<int>(lines.size()) ? lines[c] : "";
    CreateLabel(TheWindows().main, Heading(c), {kPitchX * c, 0, kCellWidth, kHeadingHeight},
                text.c_str(), SS_RIGHT);
    SetBackground(Heading(c), kHeadingBackground);
  }
}

void CreateCells() {
  // Column by column, row by row; a one-pixel gap of window background between the cells.
  for (int c = 0; c < kBoardColumns; ++c) {
    for (int r = 0; r < kBoardRows; ++r) {
      Box box{kPitchX * c, kHeadingHeight + kPitchY * r, kCellWidth, kCellHeight};
      HWND cell = CreateLabel(TheWindows().main, QuoteCell(r, c), box, "", SS_RIGHT);
      if (c == 0) {
        SetText(QuoteCell(r, 0), kSymbolTexts[r]);
        AddHoverText(cell, kInstrumentNames[r]);
      }
    }
  }
}

}  // namespace

void BuildQuoteBoardGrid() {
  std::optional<std::string> headings = LoadHeadings();
  if (!headings) {
    ShowMessage(std::string("Resource not found ") + kHeadingsResource);
    platform::EndProcess(5);
  }
  CreateHeadingRow(HeadingLines(*headings));
  CreateCells();
}

}  // namespace zv::ui::win32
