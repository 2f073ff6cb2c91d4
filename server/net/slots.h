// Who keeps a connection slot: the exchange connections counted in all and per remote address,
// and the choice of which connection that has not logged on gives its slot to a new one. Pure,
// so that the choice can be tested apart from the sockets; the server closes what it names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace zve::net {

class Slots {
 public:
  using Id = std::uint64_t;
  struct Limits {
    std::size_t max_total;
    std::size_t max_per_address;
    std::int64_t grace_ms;
  };
  struct Decision {
    bool admit = false;
    std::optional<Id> evict;  // close this one first
  };

  explicit Slots(Limits limits) : limits_(limits) {}

  // Whether a new connection from address may have a slot at now_ms. logged_on tells which of
  // the connections still counted as idle have logged on since; they are never chosen.
  Decision Admit(const std::string& address, std::int64_t now_ms,
                 const std::function<bool(Id)>& logged_on);
  // Ids grow with time, so the oldest idle connection is always the first.
  void Added(Id id, const std::string& address, std::int64_t now_ms);
  void Removed(Id id);
  std::size_t size() const { return all_.size(); }

 private:
  struct Entry {
    std::string address;
    std::int64_t since_ms;
    bool idle = true;
  };
  std::optional<Id> OldestIdle(const std::set<Id>& idle, std::int64_t now_ms,
                               const std::function<bool(Id)>& logged_on);
  void NoLongerIdle(Id id);

  Limits limits_;
  std::unordered_map<Id, Entry> all_;
  std::set<Id> idle_;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::unordered_map<std::string, std::set<Id>> idle_per_address_;
};

}  // namespace zve::net
