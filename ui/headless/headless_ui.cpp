// The in-memory controls behind the UI operations, for tests and the native build.
#include "ui/headless/headless_ui.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zv::ui {
namespace headless {
namespace {

// Controls are numbered below kQuoteCellEnd, so a flat table indexed by number holds them all; the
// quote board writes its cells thousands of times a second and must not pay for a search.
constexpr int kControlSlots = static_cast<int>(Control::kQuoteCellEnd);

struct Model {
  std::array<ControlState, kControlSlots> controls;
  std::array<std::string, kStatusParts> status;
  std::vector<MessageBoxShown> messages;
  Control focus = Control::kMainWindow;
  std::function<void()> pump_hook;
  std::deque<std::function<void()>> queued;
  std::function<void(const MessageBoxShown&)> message_hook;
  bool in_pump = false;
};

Model& TheModel() {
  static Model model;
  return model;
}

// What a control is, for the operations it has: text belongs to every control, lines to the list
// boxes and items to the drop-down lists.
enum class Kind { kNone, kText, kList, kCombo };

Kind KindOf(Control control) {
  const int id = static_cast<int>(control);
  switch (control) {
    case Control::kOpenOrderList:
    case Control::kExecutionList:
    case Control::kNewsList:
      return Kind::kList;
    case Control::kSymbolBox:
    case Control::kOrderTypeBox:
    case Control::kTimeInForceBox:
    case Control::kAonBox:
      return Kind::kCombo;
    default:
      break;
  }
  const bool named =
      id >= static_cast<int>(Control::kMainWindow) && id <= static_cast<int>(Control::kLogOnButton);
  const bool heading = id >= static_cast<int>(Control::kHeadingFirst) &&
                       id < static_cast<int>(Control::kHeadingFirst) + kBoardColumns;
  const bool cell = id >= static_cast<int>(Control::kQuoteCellFirst) &&
                    id < static_cast<int>(Control::kQuoteCellEnd);
  return named || heading || cell ? Kind::kText : Kind::kNone;
}

// A real window would have ignored the call, or done something else; either way the logic is
// wrong, and the test stops here, naming the control, rather than going on with a spare slot.
[[noreturn]] void Misuse(Control control, const char* what) {
  std::fprintf(stderr, "headless UI: %s on control %d\n", what, static_cast<int>(control));
  std::fflush(stderr);
  std::abort();
}

// Taken off the queue before it runs: a pump inside the event goes on with the next one.
void DeliverQueued(Model& m) {
  while (!m.queued.empty()) {
    auto event = std::move(m.queued.front());
    m.queued.pop_front();
    event();
  }
}

void ShowBox(std::string_view text, bool owned) {
  Model& m = TheModel();
  m.messages.push_back({std::string(text), "zvtrader", owned});
  if (m.message_hook) m.message_hook(m.messages.back());
  // A modal box runs a message loop of its own while it is open: queued events arrive here too.
  DeliverQueued(m);
}

}  // namespace

void Reset() {
  TheModel() = Model{};
}
ControlState& State(Control control) {
  if (KindOf(control) == Kind::kNone) Misuse(control, "an operation");
  return TheModel().controls[static_cast<int>(control)];
}
const std::string& StatusPart(int part) {
  return TheModel().status.at(part);
}
const std::vector<MessageBoxShown>& Messages() {
  return TheModel().messages;
}
void ClearMessages() {
  TheModel().messages.clear();
}
Control Focus() {
  return TheModel().focus;
}
void SetPumpHook(std::function<void()> hook) {
  TheModel().pump_hook = std::move(hook);
}
void QueueEvent(std::function<void()> event) {
  TheModel().queued.push_back(std::move(event));
}
void SetMessageHook(std::function<void(const MessageBoxShown&)> hook) {
  TheModel().message_hook = std::move(hook);
}

}  // namespace headless

using headless::State;

namespace {

headless::ControlState& ListState(Control list) {
  if (headless::KindOf(list) != headless::Kind::kList) headless::Misuse(list, "a list operation");
  return State(list);
}

headless::ControlState& ComboState(Control combo) {
  if (headless::KindOf(combo) != headless::Kind::kCombo)
    headless::Misuse(combo, "a drop-down operation");
  return State(combo);
}

// Copies a text over another of its length, eight characters at a time and the rest one by one.
// A text made moments before is still on its way to the cache, and a load that spans several of
// the stores that wrote it waits until they have all got there. These loads match the stores a
// board cell's text is written with (its characters as one word, then the padding space); a
// library copy of nine bytes loads bytes 1 to 8 at once, across both. A text that is the
// control's own is only copied onto itself.
void CopyOver(char* to, const char* from, std::size_t length) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  std::size_t i = 0;
  for (; i + kWord <= length; i += kWord) {
    std::uint64_t word;
    std::memcpy(&word, from + i, kWord);
    std::memcpy(to + i, &word, kWord);
  }
  for (; i < length; ++i) to[i] = from[i];
}

}  // namespace

void SetText(Control control, std::string_view text) {
  std::string& s = State(control).text;
  // A text of the length the control already holds, as the quote board's cells get thousands of
  // times a second, only needs its characters copied over.
  if (s.size() == text.size()) {
    CopyOver(s.data(), text.data(), text.size());
  } else {
    s = text;
  }
}
std::string GetText(Control control) {
  return State(control).text;
}
int TextLength(Control control) {
  return static_cast<int>(State(control).text.size());
}

void ListAppend(Control list, std::string_view line) {
  ListState(list).lines.emplace_back(line);
}

void ListInsertTop(Control list, std::string_view line) {
  auto& s = ListState(list);
  s.lines.emplace(s.lines.begin(), line);
  if (s.selection >= 0) ++s.selection;  // the selected line moves down with the insert
}

void ListDelete(Control list, int index) {
  auto& s = ListState(list);
  if (index < 0 || index >= static_cast<int>(s.lines.size())) return;
  s.lines.erase(s.lines.begin() + index);
  // As a Win32 list box does: deleting the selected line leaves nothing selected.
  if (s.selection == index)
    s.selection = -1;
  else if (s.selection > index)
    --s.selection;
}

void ListClear(Control list) {
  auto& s = ListState(list);
  s.lines.clear();
  s.selection = -1;
}

int ListCount(Control list) {
  return static_cast<int>(ListState(list).lines.size());
}

std::string ListLine(Control list, int index) {
  const auto& s = ListState(list);
  if (index < 0 || index >= static_cast<int>(s.lines.size())) return "";
  return s.lines[index];
}

int ListSelection(Control list) {
  return ListState(list).selection;
}

void ListSelect(Control list, int index) {
  auto& s = ListState(list);
  s.selection = (index >= 0 && index < static_cast<int>(s.lines.size())) ? index : -1;
}

int ListLineAtPointer(Control list) {
  const auto& s = ListState(list);
  return s.line_at_pointer < static_cast<int>(s.lines.size()) ? s.line_at_pointer : -1;
}

void ComboInsert(Control combo, int index, std::string_view item) {
  auto& s = ComboState(combo);
  if (index < 0 || index > static_cast<int>(s.lines.size()))
    index = static_cast<int>(s.lines.size());
  s.lines.emplace(s.lines.begin() + index, item);
}

void ComboAppend(Control combo, std::string_view item) {
  ComboState(combo).lines.emplace_back(item);
}

void ComboSelect(Control combo, int index) {
  auto& s = ComboState(combo);
  s.selection = (index >= 0 && index < static_cast<int>(s.lines.size())) ? index : -1;
  s.text = s.selection >= 0 ? s.lines[s.selection] : "";
}

int ComboSelection(Control combo) {
  return ComboState(combo).selection;
}

std::string ComboText(Control combo) {
  const auto& s = ComboState(combo);
  return s.selection >= 0 ? s.lines[s.selection] : "";
}

void Show(Control control, bool visible) {
  State(control).visible = visible;
}
bool IsVisible(Control control) {
  return State(control).visible;
}
void SetFocus(Control control) {
  headless::TheModel().focus = control;
}

void SetTextColour(Control control, Colour colour) {
  State(control).text_colour = colour;
}

void SetBackground(Control control, Colour colour) {
  auto& s = State(control);
  s.background = colour;
  s.has_background = true;
}

void Repaint(Control control) {
  ++State(control).repaints;
}

void SetStatusPart(int part, std::string_view text) {
  if (part >= 0 && part < kStatusParts) headless::TheModel().status[part] = text;
}

void ShowMessage(std::string_view text) {
  headless::ShowBox(text, true);
}
void ShowUnownedMessage(std::string_view text) {
  headless::ShowBox(text, false);
}

void PumpEvents() {
  auto& m = headless::TheModel();
  headless::DeliverQueued(m);
  if (!m.pump_hook || m.in_pump) return;
  m.in_pump = true;
  auto hook = m.pump_hook;  // the hook may replace itself
  hook();
  m.in_pump = false;
}

}  // namespace zv::ui
