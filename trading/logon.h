// Log-on and log-off: LoggedOn, LogOnPending and TraderNumber, the one AccountRecord buffer, the
// log-on request, and the main window's close request. The dialog's own keys are here too, as
// portable handlers; building the dialog window belongs to the Win32 user interface.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/records.h"
#include "ui/ui_events.h"

namespace zv {

struct SessionState {
  bool LoggedOn = false;
  bool LogOnPending = false;
  // The trader pressed Log On or Enter in the password box. A dialog hidden by other means (the
  // main window minimised hides its owned windows) is not a request.
  bool LogOnSubmitted = false;
  std::int32_t TraderNumber = 0;
  records::AccountRecord AccountRecord{'0', '1'};  // both directions; "01" and zeros at start
  bool HadLogOn = false;  // an AccountRecord has arrived since start-up: TraderNumber is a trader's
  // The trader was told that a close could not save the executions; a second close ends anyway.
  bool UnsavedCloseWarned = false;
};

// Held with the rest of the client's state by the application, which builds it anew at start-up.
extern SessionState Session;

void InitSession();

void LogOnCommand();
// The pass's account step: while logged on, the latest account record is applied again once its
// refresh period has passed.
void RefreshLoggedOnAccount();
// The main loop's log-on step: sends the request once the dialog was submitted.
void SubmitLogOn();
void AccountReceived(std::string_view record);  // the 96 bytes of an AccountRecord
void LogOff();
void CloseMainWindow();

// The log-on dialog's actions and the handlers of a key released in its boxes.
void SubmitLogOnDialog();
void CancelLogOnDialog();
void OnIdBoxKeyUp(ui::Key key);
void OnPasswordBoxKeyUp(ui::Key key);

}  // namespace zv
