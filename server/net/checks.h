// The queue of password checks in front of the worker threads: bounded in all and per remote
// address (more for known ones), fair between addresses (each waiting address in turn), known
// addresses (those that have logged on before) first, strangers within a share of the workers, and
// no more running at once than the pace allows. Pure and single-threaded (the venue's thread); the
// server runs what it hands out on the workers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/venue/venue.h"

namespace zve::net {

// A connection's number across net/ is the venue's.
using venue::ConnId;

class CheckQueue {
 public:
  struct Limits {
    std::size_t workers;
    std::size_t workers_for_strangers;
    std::size_t max_waiting;
    std::size_t max_per_address;
    // For an address that has logged on before (0: the same as for strangers).
    std::size_t max_per_known_address = 0;
  };
  struct Check {
    ConnId conn = 0;
    std::string address;
    bool known = false;
    std::function<bool()> work;
    std::function<void(bool)> done;
  };
  enum class Admit { kQueued, kQueueFull, kAddressBusy };

  explicit CheckQueue(Limits limits) : limits_(limits) {}

  Admit Add(Check check);
  // The connection closed: its waiting check is forgotten (a running one finishes unheard).
  void Drop(ConnId conn);
  // The next check to start, if a worker is free for it and the pace allows one more.
  std::optional<Check> Next();
  // Checks allowed to run at once from now on (at least one); those running past it finish.
  void SetPace(std::size_t at_once) { pace_ = at_once; }
  // A check handed out by Next has finished.
  void Finished(const std::string& address, bool known);

  std::size_t waiting() const { return waiting_; }
  bool idle() const { return waiting_ == 0 && running_ == 0; }

 private:
  // Waiting checks of one kind (known or strangers), per address, and the order of addresses.
  struct Lane {
    std::unordered_map<std::string, std::deque<Check>> by_address;
    std::deque<std::string> turn;
  };
  std::optional<Check> Take(Lane& lane);

  Limits limits_;
  Lane known_, strangers_;
  std::unordered_map<std::string, std::size_t> per_address_;  // waiting and running
  std::unordered_map<ConnId, std::pair<std::string, bool>> waiting_conns_;
  std::size_t waiting_ = 0, running_ = 0, running_strangers_ = 0;
  std::size_t pace_ = SIZE_MAX;
};

}  // namespace zve::net
