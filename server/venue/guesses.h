// Password guessing, counted across connections: failures per trader ID and remote address, per
// ID from everywhere, and per address over all IDs, each with a lock that grows with further
// failures. Pure, driven by the venue's clock; the venue refuses and tells why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zve::venue {

struct GuessLimits {
  // The failure that sets off each kind of lock: of one ID from one address, of one ID from
  // all addresses, and from one address over all IDs.
  int pair_free = 3;
  int id_free = 10;
  int address_free = 20;
  // The first lock; each further failure doubles it, up to the cap.
  std::int64_t lock_ms = 1000;
  std::int64_t lock_cap_ms = 15 * 60 * 1000;
  // A count with no new failure for this long starts over.
  std::int64_t forget_ms = 60 * 60 * 1000;
  // Counts kept at most; past this, the ones not locking anything are forgotten.
  std::size_t max_counts = 100'000;
  std::size_t max_trusted = 100'000;
};

class GuessGuard {
 public:
  struct Lock {
    std::int64_t remaining_ms;
    const char* why;  // for the operator's log
  };

  explicit GuessGuard(GuessLimits limits) : limits_(limits) {}

  // Whether a log-on of id from address must wait; a locked attempt is not checked at all.
  std::optional<Lock> Locked(const std::string& id, const std::string& address,
                             std::int64_t now_ms);
  void Failed(const std::string& id, const std::string& address, std::int64_t now_ms);
  // Clears only this ID's count from this address, and trusts the pair from now on: a
  // trusted pair passes the ID's and the address's locks, which strangers set off.
  void Succeeded(const std::string& id, const std::string& address);

 private:
  struct Count {
    int failures = 0;
    std::int64_t last_ms = 0;
    std::int64_t until_ms = 0;  // locked until
  };
  using Counts = std::unordered_map<std::string, Count>;
  void Count1(Counts& counts, const std::string& key, int free, std::int64_t now_ms);
  std::int64_t Remaining(Counts& counts, const std::string& key, std::int64_t now);
  static std::string PairKey(const std::string& id, const std::string& address);

  GuessLimits limits_;
  Counts pairs_, ids_, addresses_;
  std::unordered_set<std::string> trusted_;
};

}  // namespace zve::venue
