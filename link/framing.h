// Framing of the received byte stream: the ReceiveBuffer, TakeRecord and DispatchRecords, which
// cuts whole records off the front and hands each to its handler. Layouts are in records.h.
#pragma once

#include <cstddef>
#include <string>

#include "link/records.h"

namespace zv {

// Bytes received from the server and not yet consumed, oldest first.
extern std::string ReceiveBuffer;

// The record buffers the handlers read.
extern records::QuoteRecord QuoteRecordBuffer;
extern records::BidAskRecord BidAskRecordBuffer;

// Removes length bytes from the front of the ReceiveBuffer and returns them.
std::string TakeRecord(std::size_t length);

// Takes and handles every whole record at the front of the ReceiveBuffer, in arrival order.
void DispatchRecords();

}  // namespace zv
