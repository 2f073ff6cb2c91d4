// Framing of the received stream: the ReceiveBuffer, TakeRecord and DispatchRecords, which cuts
// whole records off its front for the handler the application defines. The record layouts belong to
// the wire records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/records.h"

namespace zv {

// Held with the rest of the client's state by the application, which builds it anew at start-up.
// Bytes received from the server and not yet consumed, oldest first.
extern std::string ReceiveBuffer;

// The record buffers the handlers read.
extern records::QuoteRecord QuoteRecordBuffer;
extern records::BidAskRecord BidAskRecordBuffer;

// Room for the largest record: a taken record is held in one while it is handled, off the heap
// and out of the ReceiveBuffer, which a handler may empty.
using RecordBytes = std::array<char, records::kAccountSize>;

// Removes length bytes (at most a RecordBytes' worth) from the front of the ReceiveBuffer into
// record, and returns a view of them there.
std::string_view TakeRecord(std::size_t length, RecordBytes& record);

// Takes and handles every whole record at the front of the ReceiveBuffer, in arrival order.
void DispatchRecords();

// Hands one whole record to the module that processes it. Defined by the application, which alone
// knows every module. A handler may let window events run, and those may drop the connection.
void HandleRecord(std::string_view code, std::string_view record);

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

}  // namespace zv
