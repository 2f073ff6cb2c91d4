// How many password checks may run at once, paced by how late the venue's thread runs its own
// timer. Pure: the looks are given to it; the timer that takes them is PasswordChecks'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zve::net {

// Every Argon2id check fills 64 MB, and a storm of them at once takes the caches, the memory's
// bandwidth and the scheduler's time that the venue's thread needs: orders then wait. The pacer
// lets the checks at once grow one at a time while the venue's thread keeps its time (slow
// start, from `first`), halves them as soon as it runs late, and starts from `first` again after
// a rest, so a storm's first moment is never its worst. Without trading to disturb, it reaches
// every worker within a few looks.
class CheckPacer {
 public:
  struct Settings {
    std::size_t most = 2;      // the workers
    std::size_t first = 2;     // checks at once when checks start after a rest
    std::int64_t late_us = 0;  // lateness past which the checks at once are halved
    int calm_to_grow = 4;      // looks in a row within half of it before one more check runs
  };

  explicit CheckPacer(Settings settings);

  // One look at the venue's thread: how late its timer ran. Returns the checks allowed at once.
  std::size_t Look(std::int64_t late_us);
  // No check waits or runs: the next ones start from `first`.
  void Rest();
  std::size_t at_once() const { return at_once_; }

 private:
  Settings settings_;
  std::size_t at_once_;
  int calm_ = 0;
};

}  // namespace zve::net
