// The redo journal in front of the tables, and the tables thread that applies it. The writer
// thread appends each batch to the journal (Write) and queues it; the tables thread takes all
// that is queued at once, merges it into one batch and applies that in one transaction, then
// lets the journal forget what the tables hold. Nothing else waits for the tables thread but the
// setting-up and offline reads (WaitUntilApplied) and a writer whose queue is full.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/accounts/journal.h"
#include "server/accounts/types.h"
#include "server/engine/guarded.h"

namespace zve::accounts {

class Tables;

class JournalApplier {
 public:
  // Takes the journal of the tables' database, applies and commits what a crash left in it,
  // and starts the tables thread. dropped: what a torn end held (see Journal::Recover). Throws
  // when another process holds the journal or it is damaged, and DiskFull when the disk has no
  // room for it.
  JournalApplier(Tables& tables, bool sync, std::string* dropped);
  // Applies what is still queued, then stops the tables thread.
  ~JournalApplier();
  JournalApplier(const JournalApplier&) = delete;
  JournalApplier& operator=(const JournalApplier&) = delete;

  // On the writer thread: appends the batch and queues it for the tables, after waiting while
  // they lag by too much. Throws when the batch could not be kept, or applying an earlier one
  // failed.
  void Write(WriteBatch batch) ZV_EXCLUDES(mutex_);
  // Until every queued batch is in the tables; throws the tables thread's failure.
  void WaitUntilApplied() ZV_EXCLUDES(mutex_);
  // Rows in the journal not yet applied to the tables: how far the tables lag behind.
  std::size_t RowsNotInTables() ZV_EXCLUDES(mutex_);

 private:
  void Loop() ZV_EXCLUDES(mutex_);
  // Waits for batches and takes all of them; false: stopping with nothing queued.
  bool Take(std::vector<JournalEntry>& entries) ZV_EXCLUDES(mutex_);
  void Finished(std::size_t rows, std::exception_ptr failure) ZV_EXCLUDES(mutex_);
  void Apply(std::vector<JournalEntry>& entries);

  Tables& tables_;
  std::unique_ptr<Journal> journal_;  // Append on the writer thread; Forget on the tables thread
  Mutex mutex_;
  std::condition_variable_any wake_;  // batches queued, or stopping
  std::condition_variable_any done_;  // the tables thread took or applied batches
  std::vector<JournalEntry> queue_ ZV_GUARDED_BY(mutex_);  // in the journal, not in the tables
  std::size_t queued_rows_ ZV_GUARDED_BY(mutex_) = 0;
  bool applying_ ZV_GUARDED_BY(mutex_) = false;
  bool stopping_ ZV_GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ ZV_GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace zve::accounts
