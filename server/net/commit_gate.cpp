// Persist before reply, enforced: see commit_gate.h.
#include "server/net/commit_gate.h"
#include "server/engine/thread_name.h"

#include "server/net/sockets.h"

namespace zve::net {

CommitGate::CommitGate(VenueThread& venue_thread, accounts::Store& store)
    : vt_(venue_thread), store_(store) {
  asio::post(writer_, [] { NameThisThread("zve-writer"); });
}

// A quiet server flushes at once. While the writer thread commits one batch, the next one
// gathers and is flushed when that commit is done, so a busy server puts many replies into
// each commit and each socket write without waiting for a timer.
void CommitGate::PostFlush() {
  if (batch_in_flight_) return;
  asio::post(vt_.io, [this] {
    vt_.role.AssertHere();
    Flush();
  });
}

void CommitGate::HoldAnswer(std::function<void()> answer) {
  vt_.role.AssertHere();
  answers_.push_back(std::move(answer));
  ScheduleFlush();
}

std::int64_t CommitGate::last_batch_us() const {
  vt_.role.AssertHere();
  return last_batch_us_;
}

// Takes the venue's writes with everything held up to this moment. A batch without writes lets
// its replies go at once: nothing written is behind them.
void CommitGate::Flush() {
  flush_.Done();
  accounts::WriteBatch batch = vt_.venue->TakeWrites();
  for (HeldReplies* held : held_) held->TakeForBatch();
  std::vector<std::function<void()>> answers;
  answers.swap(answers_);
  if (batch.empty()) return Release(std::move(answers));
  batch_in_flight_ = true;
  batch_handed_us_ = SteadyUs();
  committing_answers_ = std::move(answers);
  asio::post(writer_, [this, batch = std::move(batch)]() mutable {
    std::exception_ptr failure;
    try {
      store_.Write(std::move(batch));
    } catch (...) {
      failure = std::current_exception();
    }
    asio::post(vt_.io, [this, failure] {
      vt_.role.AssertHere();
      Committed(failure);
    });
  });
}

// A failed commit stops the server: nothing of that batch may be answered.
void CommitGate::Committed(const std::exception_ptr& failure) {
  if (failure) return StopForStoreFailure(failure);
  batch_in_flight_ = false;
  last_batch_us_ = SteadyUs() - batch_handed_us_;
  std::vector<std::function<void()>> answers;
  answers.swap(committing_answers_);
  Release(std::move(answers));
  if (flush_.wanted()) {
    asio::post(vt_.io, [this] {
      vt_.role.AssertHere();
      Flush();
    });
  }
}

void CommitGate::Release(std::vector<std::function<void()>> answers) {
  for (HeldReplies* held : held_) held->ReleaseBatch();
  for (const auto& answer : answers) answer();
}

// Every connected trader is told why the exchange goes away, behind the replies already
// released (those were kept); then the server stops and Run throws the failure.
void CommitGate::StopForStoreFailure(const std::exception_ptr& failure) {
  failure_ = failure;
  std::string text = "Exchange stopping: it cannot save orders. Unconfirmed orders were not taken.";
  try {
    std::rethrow_exception(failure);
  } catch (const accounts::DiskFull& e) {
    text = "Exchange stopping: its disk is full. Unconfirmed orders were not taken.";
    vt_.Log(std::string("stopping: ") + e.what());
  } catch (const std::exception& e) {
    vt_.Log(std::string("stopping: ") + e.what());
  }
  if (store_failed_) store_failed_(text);
}

}  // namespace zve::net
