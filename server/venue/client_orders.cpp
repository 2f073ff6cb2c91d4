// The programs' order names, open and remembered; the reports on them are the venue's.
#include "server/venue/client_orders.h"

#include <utility>

namespace zve::venue {

std::optional<std::uint64_t> ClientOrders::FindOpen(const std::string& name) const {
  auto it = open_.find(name);
  if (it == open_.end()) return std::nullopt;
  return it->second;
}

const ClientOrders::Ended* ClientOrders::FindEnded(const std::string& name) const {
  auto it = ended_.find(name);
  return it == ended_.end() ? nullptr : &it->second;
}

void ClientOrders::Closed(const std::string& name, Ended ended) {
  open_.erase(name);
  // The extra place is for the name inserted before the oldest is forgotten: the table briefly
  // holds 10,001.
  if (ended_.size() == kFullRoomFrom) ended_.reserve(kRemembered + 1);
  // A name already remembered gets its new details but no second place in the queue; otherwise
  // forgetting the older place would drop the newer entry.
  if (ended_.insert_or_assign(name, std::move(ended)).second) ended_order_.push_back(name);
  while (ended_order_.size() > kRemembered) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
  }
}

}  // namespace zve::venue
