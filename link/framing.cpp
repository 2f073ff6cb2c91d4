// Framing and dispatch of received records (placeholder bodies until the link lands).
#include "link/framing.h"

namespace zv {

std::string ReceiveBuffer;
records::QuoteRecord QuoteRecordBuffer{};
records::BidAskRecord BidAskRecordBuffer{};

std::string TakeRecord(std::size_t length) {
  std::string record = ReceiveBuffer.substr(0, length);
  ReceiveBuffer.erase(0, length);
  return record;
}

void DispatchRecords() {}

}  // namespace zv
