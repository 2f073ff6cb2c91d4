// Log-on and log-off (placeholder bodies until they land).
#include "trading/logon.h"

namespace zv {

SessionState Session;

void InitSession() { Session = SessionState{}; }
void LogOnCommand() {}
void SubmitLogOn() {}
void AccountReceived(std::string_view) {}
void LogOff() {}
void CloseMainWindow() {}
void SubmitLogOnDialog() {}
void CancelLogOnDialog() {}
void OnIdBoxKeyUp(int) {}
void OnPasswordBoxKeyUp(int) {}

}  // namespace zv
