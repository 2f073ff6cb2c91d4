// Log-on and log-off: the session state, the log-on request built in the one AccountRecord
// buffer, the account records that log the trader on, and the main window's close request.
// The account figures themselves are the account module's; saving a list is the journals'.
#include "trading/logon.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/connection.h"
#include "market/account.h"
#include "platform/platform.h"
#include "trading/journals.h"
#include "trading/lists.h"
#include "trading/text_value.h"
#include "ui/ui_ops.h"

namespace zv {

namespace {

constexpr std::size_t kMinLogOnText = 6;
constexpr std::size_t kMaxLogOnText = 12;
constexpr std::string_view kLengthMessage = "ID and Password must be 6 to 12 characters";

bool FitsLogOnField(const std::string& text) {
  return text.size() >= kMinLogOnText && text.size() <= kMaxLogOnText;
}

void FailLogOn() {
  // Cleared before the box opens: a Log On chosen while it is up starts a fresh attempt.
  Session.LogOnPending = false;
  ui::ShowMessage(kLengthMessage);
}

// Saves the executions when the list holds any beyond its header. False only when a save was
// needed and failed; the journal has then told the trader and the lines stay for the next save.
bool SaveExecutions() {
  if (ui::ListCount(ui::Control::kExecutionList) <= 1) return true;
  return SaveList(ui::Control::kExecutionList, ExecutionJournalName());
}

// Executions still in the list when a trader logs on came in while no one was logged on (after a
// log-off, or kept by a failed save): they are the previous trader's, so they go to that trader's
// journal before the list can take the new trader's. A failed save keeps them, and says so.
// Before the first log-on there was no trader, and lines then are the first trader's.
void SaveEarlierTradersExecutions(std::int32_t new_trader) {
  if (!Session.HadLogOn || new_trader == Session.TraderNumber) return;
  if (ui::ListCount(ui::Control::kExecutionList) <= 1) return;
  if (SaveAndClearList(ui::Control::kExecutionList, ExecutionJournalName())) SetListHeaders();
}

// The close that found the executions unsaved: the first one tells the trader what was not saved
// and where it was to go and keeps the program; a second close after that ends it.
bool ConfirmUnsavedClose() {
  if (Session.UnsavedCloseWarned) return true;
  Session.UnsavedCloseWarned = true;
  ui::ShowMessage("Executions could not be saved to " + ExecutionJournalName() +
                  ".\r\nThey stay in the list. Close again to end without saving them.");
  return false;
}

// The number in the TraderNumberText field: up to its first NUL, at most six characters.
std::int32_t TraderNumberOf(const records::AccountRecord& record) {
  const std::string text = records::ReadText(record.data(), records::account::kTraderNumberText,
                                             records::account::kTraderNumberTextSize);
  return RoundToInt32(LeadingNumber(text));
}

}  // namespace

void InitSession() {
  Session = SessionState{};
}

void LogOnCommand() {
  if (Session.LoggedOn) {
    ui::ShowMessage("You are already logged on");
    return;
  }
  ui::Show(ui::Control::kLogOnDialog, true);
  ui::SetText(ui::Control::kIdBox, "");
  ui::SetFocus(ui::Control::kIdBox);
  // Set before the pump: a cancel handled inside it must be able to clear it again.
  Session.LogOnPending = true;
  Session.LogOnSubmitted = false;
  ui::PumpEvents();
}

void SubmitLogOn() {
  if (!Session.LogOnPending || !Session.LogOnSubmitted) return;
  Session.LogOnSubmitted = false;
  const std::string id = ui::GetText(ui::Control::kIdBox);
  if (id.empty()) {
    Session.LogOnPending = false;
    return;
  }
  if (!FitsLogOnField(id)) return FailLogOn();
  records::WriteText(Session.AccountRecord.data(), records::account::kTraderId,
                     records::account::kTraderIdSize, id);
  const std::string password = ui::GetText(ui::Control::kPasswordBox);
  if (!FitsLogOnField(password)) return FailLogOn();
  records::WriteText(Session.AccountRecord.data(), records::account::kPassword,
                     records::account::kPasswordSize, password);
  Session.LogOnPending = false;
  Session.AccountRecord[0] = records::kAccountCode[0];
  Session.AccountRecord[1] = records::kAccountCode[1];
  SendRecord(std::string_view(reinterpret_cast<const char*>(Session.AccountRecord.data()),
                              Session.AccountRecord.size()));
}

void AccountReceived(std::string_view record) {
  const bool was_logged_on = Session.LoggedOn;
  Session.LoggedOn = true;
  Session.UnsavedCloseWarned = false;
  ui::SetText(ui::Control::kPasswordBox, "");
  std::memcpy(Session.AccountRecord.data(), record.data(),
              std::min(record.size(), Session.AccountRecord.size()));
  ApplyAccount(Session.AccountRecord);
  const std::int32_t trader = TraderNumberOf(Session.AccountRecord);
  if (!was_logged_on) SaveEarlierTradersExecutions(trader);
  Session.TraderNumber = trader;
  Session.HadLogOn = true;
}

void LogOff() {
  Session.LoggedOn = false;
  ClearAccount();
  ClearList(ui::Control::kOpenOrderList);
  ui::PumpEvents();
  // Saved and emptied only when it holds executions; a failed save keeps them for the next one.
  SaveAndClearList(ui::Control::kExecutionList, ExecutionJournalName());
  SetListHeaders();
}

void RefreshLoggedOnAccount() {
  if (Session.LoggedOn) RefreshAccount(Session.AccountRecord);
}

void CloseMainWindow() {
  if (Session.LoggedOn) {
    ui::ShowMessage("Please Log Off first");
    return;
  }
  // A failed save keeps the program running once: ending then would lose the day's executions
  // without a word. The trader, told what and where, may fix the cause or close again to end.
  if (!SaveExecutions() && !ConfirmUnsavedClose()) return;
  if (Link.ExchangeSocket != platform::kNoSocket) platform::Shutdown(Link.ExchangeSocket);
  platform::Sleep(1000);
  platform::EndProcess(0);
}

void SubmitLogOnDialog() {
  Session.LogOnSubmitted = true;
  ui::Show(ui::Control::kLogOnDialog, false);
  ui::PumpEvents();
}

void CancelLogOnDialog() {
  Session.LogOnPending = false;
  Session.LogOnSubmitted = false;
  ui::Show(ui::Control::kLogOnDialog, false);
  ui::PumpEvents();
}

void OnIdBoxKeyUp(ui::Key key) {
  switch (key) {
    case ui::Key::kEnter:
    case ui::Key::kTab:
      ui::SetFocus(ui::Control::kPasswordBox);
      break;
    case ui::Key::kEscape:
      CancelLogOnDialog();
      break;
    default:
      ui::PumpEvents();
  }
}

void OnPasswordBoxKeyUp(ui::Key key) {
  if (key == ui::Key::kEnter) {
    SubmitLogOnDialog();
  } else if (key == ui::Key::kEscape) {
    CancelLogOnDialog();
  }
}

}  // namespace zv
