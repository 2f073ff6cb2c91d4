// Where each received record and each window event goes: the one place that knows every module's
// handlers, so that the link and the UI, which deliver them, need not point up at the modules.
#include <string_view>

#include "link/connection.h"
#include "link/framing.h"
#include "market/quote_board.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "trading/news.h"
#include "trading/order_entry.h"
#include "ui/ui_events.h"
#include "ui/ui_ops.h"

namespace zv {

// Nothing here touches the ReceiveBuffer after a handler: it may have let window events run, and
// those may have dropped the connection.
void HandleRecord(std::string_view code, std::string_view record) {
  using namespace records;
  if (code == kQuoteCode) {
    CopyInto(QuoteRecordBuffer, record);
    ApplyQuote(QuoteRecordBuffer);
  } else if (code == kBidAskCode) {
    CopyInto(BidAskRecordBuffer, record);
    ApplyBidAsk(BidAskRecordBuffer);
  } else if (code == kAccountCode) {
    AccountReceived(record);
  } else if (code == kOrderCode) {
    AppendLine(ui::Control::kOpenOrderList, RecordText(record));
  } else if (code == kNoticeCode) {
    ui::ShowMessage(RecordText(record));
  } else if (code == kExecutionCode) {
    AppendLine(ui::Control::kExecutionList, RecordText(record));
  } else if (code == kNewsCode) {
    AppendLine(ui::Control::kNewsList, RecordText(record));
  } else if (code == kCancelCode) {
    RemoveOpenOrder(RecordText(record));
  }
}

namespace {

using ui::Control;
using ui::Event;

void OnClicked(Control control) {
  switch (control) {
    case Control::kBuyButton:
    case Control::kSellButton:
      SubmitOrder(control);
      break;
    case Control::kSendButton:
      PublishNews();
      break;
    case Control::kLogOnButton:
      SubmitLogOnDialog();
      break;
    default:
      break;
  }
}

void OnKeyReleased(Control control, ui::Key key) {
  switch (control) {
    case Control::kOpenOrderList:
      OnOpenOrderListKeyUp(key);
      break;
    case Control::kNewsBox:
      CheckNewsLength();
      break;
    case Control::kIdBox:
      OnIdBoxKeyUp(key);
      break;
    case Control::kPasswordBox:
      OnPasswordBoxKeyUp(key);
      break;
    default:
      break;
  }
}

void OnChosen(Control control) {
  if (control == Control::kSymbolBox) OnSymbolChanged();
  if (control == Control::kOrderTypeBox) OnOrderTypeChanged();
}

// The window's own events: its close box, the dialog's close box and the System menu.
void OnWindowEvent(Control control, Event event) {
  if (event == Event::kCloseAsked && control == Control::kMainWindow) CloseMainWindow();
  if (event == Event::kCloseAsked && control == Control::kLogOnDialog) CancelLogOnDialog();
  if (event == Event::kLogOnChosen) LogOnCommand();
  if (event == Event::kLogOffChosen) LogOff();
}

}  // namespace

void ui::HandleEvent(Control control, Event event, ui::Key key) {
  switch (event) {
    case Event::kClicked:
      OnClicked(control);
      break;
    case Event::kChosen:
      OnChosen(control);
      break;
    case Event::kDoubleClicked:
      if (control == Control::kOpenOrderList) OnOpenOrderListDoubleClick();
      break;
    case Event::kKeyReleased:
      OnKeyReleased(control, key);
      break;
    default:
      OnWindowEvent(control, event);
      break;
  }
}

}  // namespace zv
