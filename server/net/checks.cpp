// The password check queue: admission, fair turns between addresses, known addresses first,
// the strangers' share and the pace.
#include "server/net/checks.h"

#include <algorithm>

namespace zve::net {

CheckQueue::Admit CheckQueue::Add(Check check) {
  if (waiting_ >= limits_.max_waiting) return Admit::kQueueFull;
  // Counts this address's waiting and running checks together, so handing one out in Next frees no
  // room; only Finished or Drop does.
  std::size_t& count = per_address_[check.address];
  const std::size_t most = check.known && limits_.max_per_known_address > 0
                               ? limits_.max_per_known_address
                               : limits_.max_per_address;
  if (count >= most) return Admit::kAddressBusy;
  ++count;
  ++waiting_;
  waiting_conns_[check.conn] = {check.address, check.known};
  Lane& lane = check.known ? known_ : strangers_;
  std::deque<Check>& queue = lane.by_address[check.address];
  // An address stands in the turn line once, however many checks it has waiting.
  if (queue.empty()) lane.turn.push_back(check.address);
  queue.push_back(std::move(check));
  return Admit::kQueued;
}

void CheckQueue::Drop(ConnId conn) {
  auto it = waiting_conns_.find(conn);
  if (it == waiting_conns_.end()) return;
  // A copy, because the erase below destroys the entry it came from.
  const auto [address, known] = it->second;
  waiting_conns_.erase(it);
  Lane& lane = known ? known_ : strangers_;
  std::deque<Check>& queue = lane.by_address.at(address);
  queue.erase(
      std::find_if(queue.begin(), queue.end(), [conn](const Check& c) { return c.conn == conn; }));
  --waiting_;
  if (--per_address_[address] == 0) per_address_.erase(address);
  // Take reads the front of a queue unchecked, so an address with nothing waiting must leave both
  // the map and the line.
  if (queue.empty()) {
    lane.by_address.erase(address);
    lane.turn.erase(std::find(lane.turn.begin(), lane.turn.end(), address));
  }
}

std::optional<CheckQueue::Check> CheckQueue::Next() {
  // With 4 workers and a pace of 2, 3 running checks hold back the next until 1 is left; a pace of
  // 0 counts as 1.
  if (running_ >= std::min(limits_.workers, std::max<std::size_t>(1, pace_))) return std::nullopt;
  std::optional<Check> check = Take(known_);
  if (!check && running_strangers_ < limits_.workers_for_strangers) check = Take(strangers_);
  if (!check) return std::nullopt;
  ++running_;
  if (!check->known) ++running_strangers_;
  return check;
}

// The address whose turn it is gives its oldest check and goes to the back of the line.
std::optional<CheckQueue::Check> CheckQueue::Take(Lane& lane) {
  if (lane.turn.empty()) return std::nullopt;
  const std::string address = lane.turn.front();
  lane.turn.pop_front();
  std::deque<Check>& queue = lane.by_address.at(address);
  Check check = std::move(queue.front());
  queue.pop_front();
  if (queue.empty()) {
    lane.by_address.erase(address);
  } else {
    // If A has two checks waiting and B one, they go out as A, B, A.
    lane.turn.push_back(address);
  }
  // From here Drop no longer finds the check, so a closed connection's running check keeps its
  // counts until Finished.
  waiting_conns_.erase(check.conn);
  --waiting_;
  return check;
}

// Takes the address and known flag the check was queued with, or the counts drift.
void CheckQueue::Finished(const std::string& address, bool known) {
  --running_;
  if (!known) --running_strangers_;
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

}  // namespace zve::net
