// Who keeps a connection slot: the exchange connections counted in all and per remote address,
// and the choice of which connection that has not logged on gives its slot to a new one. Pure,
// so that the choice can be tested apart from the sockets; the server closes what it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "server/venue/venue.h"

namespace zve::net {

// A connection's number across net/ is the venue's.
using venue::ConnId;

class Slots {
 public:
  struct Limits {
    std::size_t max_total;
    std::size_t max_per_address;
    std::int64_t grace_ms;
    // An address that already has this many connections not logged on gets no grace for
    // another: its newcomer may give its slot away at once. So an address cannot keep its slots
    // out of others' reach by opening connection after connection, each with a fresh grace.
    std::size_t graced_per_address = SIZE_MAX;
  };
  struct Decision {
    bool admit = false;
    std::optional<ConnId> evict;  // close this one first
    // Where the new connection's grace starts: now, or a grace ago when its address has all the
    // graced connections it may have.
    std::int64_t since_ms = 0;
  };

  explicit Slots(Limits limits) : limits_(limits) {}

  // Whether a new connection from address may have a slot at now_ms. logged_on tells which of
  // the connections still counted as idle have logged on since; they are never chosen.
  Decision Admit(const std::string& address, std::int64_t now_ms,
                 const std::function<bool(ConnId)>& logged_on);
  // Ids grow with time, so the first idle connection is the one that came first. since_ms: the
  // Decision's.
  void Added(ConnId id, const std::string& address, std::int64_t since_ms);
  void Removed(ConnId id);
  std::size_t size() const { return all_.size(); }
  bool contains(ConnId id) const { return all_.count(id) > 0; }

 private:
  struct Entry {
    std::string address;
    std::int64_t since_ms;
    bool idle = true;
  };
  std::optional<ConnId> OldestIdle(const std::set<ConnId>& idle, std::int64_t now_ms,
                                   const std::function<bool(ConnId)>& logged_on);
  void NoLongerIdle(ConnId id);

  Limits limits_;
  std::unordered_map<ConnId, Entry> all_;
  std::set<ConnId> idle_;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::unordered_map<std::string, std::set<ConnId>> idle_per_address_;
};

}  // namespace zve::net
