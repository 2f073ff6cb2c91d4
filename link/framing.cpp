// Framing: whole records come off the ReceiveBuffer's front by code and fixed size. Filling the
// buffer is the connection's; where each record goes is the application's.
#include "link/framing.h"

#include <algorithm>
#include <cstring>

#include "link/connection.h"

namespace zv {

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
