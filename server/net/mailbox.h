// Handing work to another thread in batches: PostOnce, the "a post is already on its way" flag of
// one thread's own work, and Mailbox, an inbox that one side fills and the owning thread takes
// whole, woken once per batch. What each batch holds is its user's.
#pragma once

#include <functional>
#include <utility>

#include "server/engine/guarded.h"

namespace zve::net {

// Work of one thread that is posted at most once until it has run: the first Want() since the
// last Done() says to post it, the later ones are carried by that post. Not shared: the thread
// that wants the work and runs it is the same.
class PostOnce {
 public:
  // True when the caller is the first to want it and so should post it.
  bool Want() { return !std::exchange(wanted_, true); }
  bool wanted() const { return wanted_; }
  // At the top of the posted work: what is wanted from here on needs a post of its own.
  void Done() { wanted_ = false; }

 private:
  bool wanted_ = false;
};

// Items handed to the owning thread: a put joins the batch being filled, and only a put into an
// empty batch wakes the owner, which then takes the whole batch at once. So the owner's queue
// holds one wake-up per filling side instead of one per item, and the two batches trade places,
// keeping their room, instead of one made and freed per hand-over. Batch is any type with a
// swap (a vector, a struct of buffers); the owner empties what it takes before it takes again.
template <typename Batch>
class Mailbox {
 public:
  // Posts the owner's take to its thread; called at most once per batch, never under the lock.
  using Wake = std::function<void()>;
  explicit Mailbox(Wake wake) : wake_(std::move(wake)) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // From the filling side: fill(Batch&) adds to the batch under the lock.
  template <typename Fill>
  void Put(Fill&& fill) ZV_EXCLUDES(mutex_) {
    bool wake = false;
    {
      MutexLock lock(mutex_);
      fill(filling_);
      wake = posted_.Want();
    }
    if (wake) wake_();
  }

  // On the owner, once per wake-up: the batch filled so far trades places with taking, which
  // must be empty; the next put wakes the owner again.
  void TakeInto(Batch& taking) ZV_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::swap(filling_, taking);
    posted_.Done();
  }

 private:
  Wake wake_;
  Mutex mutex_;
  Batch filling_ ZV_GUARDED_BY(mutex_);
  PostOnce posted_ ZV_GUARDED_BY(mutex_);
};

}  // namespace zve::net
