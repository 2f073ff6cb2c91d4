// The tables thread: the queue of journaled batches, its merge and its one transaction per run.
#include "server/accounts/journal_applier.h"
#include "server/engine/thread_name.h"

#include "server/accounts/batch_merge.h"
#include "server/accounts/tables.h"

namespace zve::accounts {

namespace {

// Batches in the journal but not yet in the tables, in rows, before Write waits for the
// journal's thread: it bounds the memory they take when the disk falls behind.
constexpr std::size_t kMaxQueuedRows = 1u << 20;

std::size_t Rows(const WriteBatch& b) {
  return b.executions.size() + b.inserted_orders.size() + b.updated_orders.size() +
         b.deleted_orders.size() + b.accounts.size() + b.movements.size() + b.traders.size();
}

}  // namespace

JournalApplier::JournalApplier(Tables& tables, bool sync, std::string* dropped) : tables_(tables) {
  journal_ = std::make_unique<Journal>(tables.path(), Journal::kSegmentBytes, sync);
  // The journal forgets batches once the tables hold them, so from now on a commit of the
  // tables must be on the disk when it returns. Only the tables thread waits for that.
  tables.SyncCommits();
  const std::uint64_t applied = tables.AppliedSeq();
  std::vector<JournalEntry> left = journal_->Recover(applied, dropped);
  const std::uint64_t next = left.empty() ? applied + 1 : left.back().seq + 1;
  if (!left.empty()) Apply(left);
  journal_->Start(next);
  thread_ = std::thread([this] {
    NameThisThread("zve-tables");
    Loop();
  });
}

JournalApplier::~JournalApplier() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Takes all that is queued at once, so that one transaction (and one disk sync) holds as many
// batches as came in while the last one was applied.
void JournalApplier::Loop() {
  std::vector<JournalEntry> entries;
  while (Take(entries)) {
    std::size_t rows = 0;
    for (const JournalEntry& e : entries) rows += Rows(e.batch);
    std::exception_ptr failure;
    try {
      Apply(entries);
    } catch (...) {
      failure = std::current_exception();
    }
    // Freed before the lock is taken again: a writer waiting for it would wait for all of it.
    std::vector<JournalEntry>().swap(entries);
    Finished(rows, failure);
    // The batches stay in the journal for the next start; Write and the reads report it.
    if (failure) return;
  }
}

bool JournalApplier::Take(std::vector<JournalEntry>& entries) {
  MutexLock lock(mutex_);
  while (!stopping_ && queue_.empty()) wake_.wait(mutex_);
  if (queue_.empty()) return false;
  entries.swap(queue_);
  applying_ = true;
  return true;
}

void JournalApplier::Finished(std::size_t rows, std::exception_ptr failure) {
  {
    MutexLock lock(mutex_);
    applying_ = false;
    queued_rows_ -= rows;
    failure_ = failure;
  }
  done_.notify_all();
}

// One merged batch: an order that rested and ended while these waited, and each trader's many
// account states, cost the tables nothing or one write.
void JournalApplier::Apply(std::vector<JournalEntry>& entries) {
  const std::uint64_t last = entries.back().seq;
  tables_.ApplyJournaled(MergeBatches(entries), last);
  journal_->Forget(last);
}

void JournalApplier::WaitUntilApplied() {
  MutexLock lock(mutex_);
  while (!failure_ && (!queue_.empty() || applying_)) done_.wait(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

std::size_t JournalApplier::RowsNotInTables() {
  MutexLock lock(mutex_);
  return queued_rows_;
}

void JournalApplier::Write(WriteBatch batch) {
  if (batch.empty()) return;
  const std::size_t rows = Rows(batch);
  {
    MutexLock lock(mutex_);
    while (!failure_ && queued_rows_ != 0 && queued_rows_ + rows > kMaxQueuedRows) {
      done_.wait(mutex_);
    }
    if (failure_) std::rethrow_exception(failure_);
  }
  const std::uint64_t seq = journal_->Append(batch);
  bool wake = false;
  {
    MutexLock lock(mutex_);
    wake = queue_.empty();  // the tables thread waits only for an empty queue to fill
    queue_.push_back({seq, std::move(batch)});
    queued_rows_ += rows;
  }
  if (wake) wake_.notify_one();
}

}  // namespace zve::accounts
