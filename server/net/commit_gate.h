// The commit gate: nothing that follows from a change of the venue leaves before the batch holding
// that change is in the journal. What the venue sends is held by the parts that send it
// (HeldReplies); a flush takes the venue's writes and everything held so far as one batch, hands
// the writes to the writer thread, and releases what was held once the writer says they are in.
// The connections, reports and answers themselves are their parts'.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "server/accounts/store.h"
#include "server/net/asio.h"
#include "server/net/mailbox.h"
#include "server/net/venue_thread.h"

namespace zve::net {

// A part that holds what it sends until the writes made before it are in the journal. Both calls
// come on the venue thread, one batch at a time.
class HeldReplies {
 public:
  virtual ~HeldReplies() = default;
  // At a flush: what is held now belongs to the batch being handed to the writer.
  virtual void TakeForBatch() = 0;
  // That batch is in the journal, or had no writes: what was taken may go.
  virtual void ReleaseBatch() = 0;
};

class CommitGate {
 public:
  // Said to traders, and the server then stops, when a batch could not be written.
  using StoreFailed = std::function<void(const std::string& notice)>;

  CommitGate(VenueThread& venue_thread, accounts::Store& store);

  // Released in the order added; the answers held here go after all of them.
  void Add(HeldReplies& held) { held_.push_back(&held); }
  void OnStoreFailure(StoreFailed failed) { store_failed_ = std::move(failed); }

  // On the venue thread. A flush is wanted: at once on a quiet server, or when the batch in
  // flight is in. Called for every record sent, so the common case (wanted already) is inline.
  void ScheduleFlush() {
    vt_.role.AssertHere();
    if (flush_.Want()) PostFlush();
  }
  // An answer (an operator's, a program's Logout) that runs once the writes made before it are
  // in the journal, after that batch's other replies.
  void HoldAnswer(std::function<void()> answer);

  // The failure that stopped the server, if any; Run throws it.
  std::exception_ptr failure() const { return failure_; }
  // The last batch's time from hand-over to the journal, in microseconds (the metrics').
  std::int64_t last_batch_us() const;
  // The batch in flight commits; then nothing more reaches the writer.
  void JoinWriter() { writer_.join(); }

 private:
  void PostFlush() ZV_REQUIRES(vt_.role);
  void Flush() ZV_REQUIRES(vt_.role);
  void Committed(const std::exception_ptr& failure) ZV_REQUIRES(vt_.role);
  void Release(std::vector<std::function<void()>> answers) ZV_REQUIRES(vt_.role);
  void StopForStoreFailure(const std::exception_ptr& failure) ZV_REQUIRES(vt_.role);

  VenueThread& vt_;
  accounts::Store& store_;
  // Commits the venue's batches one after another, so that the venue never waits for SQLite.
  asio::thread_pool writer_{1};
  std::vector<HeldReplies*> held_;
  StoreFailed store_failed_;
  PostOnce flush_ ZV_GUARDED_BY(vt_.role);  // a flush is wanted
  // The writer thread is committing a batch. Stays set after a failure, so that no later batch
  // goes to the writer.
  bool batch_in_flight_ ZV_GUARDED_BY(vt_.role) = false;
  // The answers of the next batch, and those of the batch in flight.
  std::vector<std::function<void()>> answers_ ZV_GUARDED_BY(vt_.role);
  std::vector<std::function<void()>> committing_answers_ ZV_GUARDED_BY(vt_.role);
  std::exception_ptr failure_;
  std::int64_t batch_handed_us_ ZV_GUARDED_BY(vt_.role) = 0;
  std::int64_t last_batch_us_ ZV_GUARDED_BY(vt_.role) = 0;
};

}  // namespace zve::net
