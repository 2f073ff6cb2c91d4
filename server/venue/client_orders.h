// One trader's programs' orders by the names the programs gave them: the open ones, and those
// that ended, remembered for status requests and against names used again. What the orders
// are and do is the venue's; this only keeps the names.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/venue/types.h"

namespace zve::venue {

class ClientOrders {
 public:
  // A program's order that ended, as a status request shows it.
  struct Ended {
    std::uint64_t id;
    OrderState state;
    OrderForm form;
    engine::Qty filled;
    std::int64_t filled_cents;
  };
  // Ended orders a trader's programs can still ask about, and whose names they cannot use again.
  static constexpr std::size_t kRemembered = 10'000;
  // Past this many remembered, the table takes the room of the whole bound at once. Grown by
  // doubling instead, its last rehashes move thousands of names each, a millisecond or so of the
  // venue's thread per trader, and traders sending at the same pace reach them in the same batch.
  // Below it a trader that sends little keeps a small table.
  static constexpr std::size_t kFullRoomFrom = 256;

  // Whether a name is taken: by an open order or by one still remembered.
  bool Known(const std::string& name) const { return open_.count(name) || ended_.count(name); }
  std::optional<std::uint64_t> FindOpen(const std::string& name) const;
  const Ended* FindEnded(const std::string& name) const;
  void Opened(const std::string& name, std::uint64_t id) { open_[name] = id; }
  // The order leaves the open names and is remembered, the oldest forgotten past the bound.
  void Closed(const std::string& name, Ended ended);
  // The remembered names' table's buckets, which stay put once it has the whole bound's room.
  std::size_t RememberedBuckets() const { return ended_.bucket_count(); }

 private:
  std::unordered_map<std::string, std::uint64_t> open_;  // name -> order id
  std::unordered_map<std::string, Ended> ended_;
  std::deque<std::string> ended_order_;  // oldest first, to forget past the bound
};

}  // namespace zve::venue
