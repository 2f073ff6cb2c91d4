// The daily journals: the Trades and News folders, the file names, and saving a list to a file.
#pragma once

#include <string>
#include <string_view>

#include "ui/ui_ops.h"

namespace zv {

void CreateJournalFolders();
std::string ExecutionJournalName();
std::string NewsJournalName();

// Appends every line of the list, each ended by CR LF, to the file. False when it failed (the
// trader has then been told); the caller keeps the lines.
bool SaveList(ui::Control list, std::string_view path);

}  // namespace zv
