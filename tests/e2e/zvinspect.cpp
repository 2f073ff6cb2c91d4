// A tiny Win32 console program the end-to-end test runs beside the client under the same Wine
// server: it prints a top-level window's controls and list lines so the shell can check them.
// It only reads (WM_GETTEXT, LB_GETTEXT, CB_GETLBTEXT); all input goes through X as a trader's.
//
//   zvinspect windows          every top-level window: W hwnd visible x y w h class caption
//   zvinspect dump CAPTION     that window (W line), its children (C lines), list lines (L lines)
//   zvinspect watch CAPTION ID SECONDS
//                              every line list ID shows during that time, each once, as it comes
//   zvinspect serve            reads questions from stdin, one a line: TOKEN, a tab, then
//                              "windows" or "dump" and its CAPTION, tab-separated; answers each
//                              as the command would and ends the answer with "E TOKEN exitcode"
//
// The test asks many questions a second while it waits; starting a Wine process for each costs
// a second or more on a busy machine, so it keeps one `serve` running instead.
//
// C  id class visible x y w h text          (x, y: the control's top-left in screen pixels)
// B  id count selected item_height top_index (list boxes)
// L  id index text                           (one per list line)
// S  id selected text                        (drop-down lists: the chosen item)
// Fields are tab-separated; tabs, CR and LF inside texts are written as \t, \r and \n.
// Exit code 2 when the window is not there.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

std::string WindowText(HWND hwnd) {
  // WM_GETTEXT rather than GetWindowText: the latter does not ask another process's controls.
  char buffer[4096] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, 2000, &copied))
    return "";
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::string ClassOf(HWND hwnd) {
  char name[256] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

// SendMessage with a bound, so a client stuck in a modal loop of its own cannot hang the test.
// The wide form: Wine hands list texts across processes as UTF-16, and the ANSI form of
// LB_GETTEXT then comes back with the first character only.
LRESULT Ask(HWND hwnd, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG, 2000, &result))
    return -1;
  return static_cast<LRESULT>(result);
}

// An item text of a list box or drop-down list (LB_GETTEXT, CB_GETLBTEXT), in the ANSI code page.
std::string ItemText(HWND control, UINT length_message, UINT text_message, int index) {
  wchar_t wide[4096] = {};
  LRESULT length = Ask(control, length_message, index);
  if (length < 0 || length >= static_cast<LRESULT>(sizeof wide / sizeof wide[0])) return "";
  Ask(control, text_message, index, reinterpret_cast<LPARAM>(wide));
  char narrow[8192] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

void PrintList(HWND list, int id) {
  int count = static_cast<int>(Ask(list, LB_GETCOUNT));
  int selected = static_cast<int>(Ask(list, LB_GETCURSEL));
  int item_height = static_cast<int>(Ask(list, LB_GETITEMHEIGHT, 0));
  int top = static_cast<int>(Ask(list, LB_GETTOPINDEX));
  std::printf("B\t%d\t%d\t%d\t%d\t%d\n", id, count, selected, item_height, top);
  for (int i = 0; i < count; ++i)
    std::printf("L\t%d\t%d\t%s\n", id, i,
                Escape(ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, i)).c_str());
}

void PrintCombo(HWND combo, int id) {
  int selected = static_cast<int>(Ask(combo, CB_GETCURSEL));
  std::string item = selected >= 0 ? ItemText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, selected) : "";
  std::printf("S\t%d\t%d\t%s\n", id, selected, Escape(item).c_str());
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  RECT r{};
  GetWindowRect(child, &r);
  int id = GetDlgCtrlID(child);
  std::string cls = ClassOf(child);
  std::printf("C\t%d\t%s\t%d\t%ld\t%ld\t%ld\t%ld\t%s\n", id, cls.c_str(),
              IsWindowVisible(child) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
              Escape(WindowText(child)).c_str());
  if (_stricmp(cls.c_str(), "ListBox") == 0) PrintList(child, id);
  if (_stricmp(cls.c_str(), "ComboBox") == 0) PrintCombo(child, id);
  return TRUE;
}

void PrintWindowLine(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  std::printf("W\t%p\t%d\t%ld\t%ld\t%ld\t%ld\t%s\t%s\n", static_cast<void*>(hwnd),
              IsWindowVisible(hwnd) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
              ClassOf(hwnd).c_str(), Escape(WindowText(hwnd)).c_str());
}

BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM) {
  PrintWindowLine(hwnd);
  return TRUE;
}

// A line that lives for one burst of records (a market order's echo, taken off again by its
// fill) is still seen: the client lets window messages run after every line it adds, so a
// question waiting in its queue is answered while the line is there.
int Watch(HWND window, int id, int seconds) {
  HWND list = GetDlgItem(window, id);
  if (!list) {
    std::fprintf(stderr, "zvinspect: no control %d\n", id);
    return 2;
  }
  std::set<std::string> seen;
  const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  while (static_cast<int>(end - GetTickCount()) > 0) {
    const int count = static_cast<int>(Ask(list, LB_GETCOUNT));
    for (int i = 0; i < count; ++i) {
      std::string line = ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, i);
      if (seen.insert(line).second) {
        std::printf("%s\n", Escape(line).c_str());
        std::fflush(stdout);
      }
    }
    Sleep(1);
  }
  return 0;
}

int FindAndDump(const char* caption) {
  HWND window = FindWindowA(nullptr, caption);
  if (!window) {
    std::fprintf(stderr, "zvinspect: no window captioned \"%s\"\n", caption);
    return 2;
  }
  PrintWindowLine(window);
  EnumChildWindows(window, PrintChild, 0);
  return 0;
}

int FindAndWatch(const char* caption, int id, int seconds) {
  HWND window = FindWindowA(nullptr, caption);
  if (!window) {
    std::fprintf(stderr, "zvinspect: no window captioned \"%s\"\n", caption);
    return 2;
  }
  return Watch(window, id, seconds);
}

// One question of `serve`: the same commands as the command line, but never a watch, which
// would hold up the answers after it.
int Answer(const std::vector<std::string>& words) {
  if (words.size() == 1 && words[0] == "windows") {
    EnumWindows(PrintTopLevel, 0);
    return 0;
  }
  if (words.size() == 2 && words[0] == "dump") return FindAndDump(words[1].c_str());
  std::fprintf(stderr, "zvinspect: unknown question\n");
  return 1;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return words;
    start = tab + 1;
  }
}

int Serve() {
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> words = SplitTabs(line);
    const std::string token = words[0];
    words.erase(words.begin());
    const int code = Answer(words);
    std::printf("E\t%s\t%d\n", token.c_str(), code);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Binary mode: the shell reads LF-ended lines, and CR inside texts is escaped anyway.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  if (argc == 2 && std::strcmp(argv[1], "windows") == 0) {
    EnumWindows(PrintTopLevel, 0);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return Serve();
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return FindAndDump(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "watch") == 0)
    return FindAndWatch(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: zvinspect windows | dump CAPTION | watch CAPTION ID SECONDS | serve\n");
  return 1;
}
