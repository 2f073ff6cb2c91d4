// Framing and dispatch: whole records come off the ReceiveBuffer's front by code and fixed size.
// Filling the buffer is the main loop's; the handlers belong to the market and trading modules.
#include "link/framing.h"

#include <algorithm>
#include <cstring>

#include "link/main_loop.h"
#include "market/quote_board.h"
#include "trading/lists.h"
#include "trading/logon.h"
#include "ui/ui_ops.h"

namespace zv {

std::string ReceiveBuffer;
records::QuoteRecord QuoteRecordBuffer{};
records::BidAskRecord BidAskRecordBuffer{};

namespace {

// Records carry no length of their own, so after an unknown code there is no telling where the
// next record starts. The only way back into step is a fresh connection: the stream is
// abandoned, the trader told, and the next pass rediscovers and reconnects. A server that sends
// nothing readable on several connections in a row would be redialled for ever, so then the
// link takes its retry wait instead.
void AbandonStream() {
  DropConnection();  // empties the ReceiveBuffer too
  if (++Link.UnreadableDrops < kUnreadableDropLimit) {
    Link.StatusMessage = "Unreadable data from ZVE server; reconnecting";
  } else {
    Link.UnreadableDrops = 0;
    Link.StatusMessage = "Unreadable data from ZVE server; connect retry in 5 minutes.";
    StartRetryWait();
  }
  ShowStatusMessage();
}

// A whole record fills its buffer: copied as the buffer's fixed size, which compiles to a few
// moves, where a length known only at run time becomes a slow string instruction.
template <std::size_t N>
void CopyInto(std::array<std::uint8_t, N>& buffer, std::string_view record) {
  if (record.size() >= N) {
    std::memcpy(buffer.data(), record.data(), N);
  } else {
    std::memcpy(buffer.data(), record.data(), record.size());
  }
}

// Hands one whole record to the module that processes it. Handlers may let window events run,
// and those may drop the connection; nothing here touches the ReceiveBuffer afterwards.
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

}  // namespace

std::string_view TakeRecord(std::size_t length, RecordBytes& record) {
  const std::size_t taken = std::min({length, record.size(), ReceiveBuffer.size()});
  // With a record's worth or more waiting, the whole of record is filled in one fixed-size copy
  // (the bytes past the taken ones are not looked at); only a short buffer's rest goes by length.
  if (ReceiveBuffer.size() >= record.size()) {
    std::memcpy(record.data(), ReceiveBuffer.data(), record.size());
  } else {
    ReceiveBuffer.copy(record.data(), taken);
  }
  ReceiveBuffer.erase(0, taken);
  return std::string_view(record.data(), taken);
}

void DispatchRecords() {
  // The buffer is looked at afresh on every round: a handler may have emptied it (a dropped
  // connection) or, in principle, added to it, so no position or size is kept across a handler.
  while (ReceiveBuffer.size() >= records::kCodeSize) {
    const std::size_t size = records::RecordSize(std::string_view(ReceiveBuffer).substr(0, 2));
    if (size == 0) {
      AbandonStream();
      return;
    }
    if (ReceiveBuffer.size() < size) return;  // the rest comes with a later receive
    RecordBytes bytes;
    const std::string_view record = TakeRecord(size, bytes);
    Link.UnreadableDrops = 0;  // the stream is readable again
    HandleRecord(record.substr(0, records::kCodeSize), record);
  }
}

}  // namespace zv
