// Connection slots: counting, and choosing the oldest idle connection past its grace.
#include "server/net/slots.h"

namespace zve::net {

// Counts nothing itself: the decision names at most one connection to evict, and its since_ms is
// what Added later measures the grace from.
Slots::Decision Slots::Admit(const std::string& address, std::int64_t now_ms,
                             const std::function<bool(ConnId)>& logged_on) {
  Decision d;
  const auto count = per_address_.find(address);
  const std::set<ConnId>* pool = nullptr;
  if (count != per_address_.end() && count->second >= limits_.max_per_address) {
    // A full address gives up one of its own idle connections, never another address's; at() finds
    // the set because Added and Removed keep both per-address maps in step.
    pool = &idle_per_address_.at(address);
  } else if (all_.size() >= limits_.max_total) {
    pool = &idle_;
  }
  if (pool) {
    d.evict = OldestIdle(*pool, now_ms, logged_on);
    d.admit = d.evict.has_value();
  } else {
    d.admit = true;
  }
  const auto idle = idle_per_address_.find(address);
  const std::size_t waiting = idle == idle_per_address_.end() ? 0 : idle->second.size();
  // Beyond the graced number the start is backdated, so the connection can be evicted at once:
  // with now 20000 and grace 5000 it gets 15000, and 15000 + 5000 is not above 20000.
  d.since_ms = waiting >= limits_.graced_per_address ? now_ms - limits_.grace_ms : now_ms;
  return d;
}

std::optional<ConnId> Slots::OldestIdle(const std::set<ConnId>& idle, std::int64_t now_ms,
                                        const std::function<bool(ConnId)>& logged_on) {
  while (!idle.empty()) {
    // The set is ordered by ID, so the lowest stands for the oldest.
    const ConnId id = *idle.begin();
    if (logged_on(id)) {
      NoLongerIdle(id);  // also takes it out of the set walked here
      continue;
    }
    if (all_.at(id).since_ms + limits_.grace_ms > now_ms) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

void Slots::Added(ConnId id, const std::string& address, std::int64_t since_ms) {
  all_[id] = Entry{address, since_ms};
  idle_.insert(id);
  ++per_address_[address];
  idle_per_address_[address].insert(id);
}

void Slots::NoLongerIdle(ConnId id) {
  Entry& e = all_.at(id);
  // Makes a second call harmless, as when Removed follows a log-on.
  if (!e.idle) return;
  e.idle = false;
  idle_.erase(id);
  // The address's set stays while the address has connections: Admit may be walking it.
  idle_per_address_[e.address].erase(id);
}

void Slots::Removed(ConnId id) {
  auto it = all_.find(id);
  if (it == all_.end()) return;
  NoLongerIdle(id);
  auto count = per_address_.find(it->second.address);
  if (--count->second == 0) {
    per_address_.erase(count);
    idle_per_address_.erase(it->second.address);
  }
  // Erased last, since the address used above lives in this entry.
  all_.erase(it);
}

}  // namespace zve::net
