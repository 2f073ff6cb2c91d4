// The daily journals (placeholder bodies until they land).
#include "trading/journals.h"

namespace zv {

void CreateJournalFolders() {}
std::string ExecutionJournalName() { return ""; }
std::string NewsJournalName() { return ""; }
bool SaveList(ui::Control, std::string_view) { return true; }

}  // namespace zv
