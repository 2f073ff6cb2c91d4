// The daily journals: the Trades and News folders, the file names, and saving a list to a file.
// Which lists are saved when is decided by the end-of-day work and by log-off.
#pragma once

#include <string>
#include <string_view>

#include "ui/ui_ops.h"

namespace zv {

// Creates the folders News and Trades where they are missing; failures are not reported.
void CreateJournalFolders();

// "trades\ex" + trader number + "-yyMMdd" + ".txt", dated with the current pass's UTC date.
std::string ExecutionJournalName();
// "news\news" + "-yyMMdd" + ".txt", dated with the current pass's UTC date.
std::string NewsJournalName();

// Appends every line of the list, each ended by CR LF, to the file. False when it failed (the
// trader has then been told in the status bar); the caller keeps the lines.
bool SaveList(ui::Control list, std::string_view path);

// The callers' pattern: a list holding lines below its header is saved and then emptied (header
// included) and pending events run. A list whose save failed keeps its lines, so they go out with
// the next save. False only when a save was tried and failed. The caller sets the headers again.
bool SaveAndClearList(ui::Control list, std::string_view path);

}  // namespace zv
