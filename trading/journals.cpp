// The daily journals: folder creation at start-up, the dated file names, and writing a list out.
// The moments of saving belong to the end-of-day work and to log-off.
#include "trading/journals.h"

#include "link/connection.h"
#include "platform/platform.h"
#include "trading/lists.h"
#include "trading/logon.h"

namespace zv {

void CreateJournalFolders() {
  for (std::string_view folder : {"News", "Trades"}) {
    // A file of that name is left alone; the saves into it will fail and say so.
    if (!platform::PathExists(folder)) platform::CreateFolder(folder);
  }
}

std::string ExecutionJournalName() {
  return "trades\\ex" + std::to_string(Session.TraderNumber) +
         platform::FormatUtc(Link.PassTime, "-yyMMdd") + ".txt";
}

std::string NewsJournalName() {
  return "news\\news" + platform::FormatUtc(Link.PassTime, "-yyMMdd") + ".txt";
}

bool SaveList(ui::Control list, std::string_view path) {
  std::string text;
  const int count = ui::ListCount(list);
  for (int i = 0; i < count; ++i) {
    text += ui::ListLine(list, i);
    text += "\r\n";
  }
  // Appending keeps the lines of an earlier save on the same day.
  if (platform::AppendToFile(path, text)) return true;
  Link.StatusMessage = "Could not save " + std::string(path);
  ShowStatusMessage();
  return false;
}

bool SaveAndClearList(ui::Control list, std::string_view path) {
  if (ui::ListCount(list) <= 1) return true;  // only the header: nothing to keep
  if (!SaveList(list, path)) return false;
  ClearList(list);
  ui::PumpEvents();
  return true;
}

}  // namespace zv
