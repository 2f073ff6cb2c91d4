// The checkpointer's passes, and the one pass it may run with the tables' writer held off.
#include "server/accounts/checkpointer.h"
#include "server/engine/thread_name.h"

#include <sqlite3.h>

#include "server/accounts/tables.h"

namespace zve::accounts {

namespace {

// The checkpointer runs pass after pass while the log grows, which keeps each pass's disk flush
// small; once a pass finds nothing new it waits this long before looking again.
constexpr auto kCheckpointIdle = std::chrono::milliseconds(100);

}  // namespace

Checkpointer::~Checkpointer() {
  if (thread_.joinable()) {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  sqlite3_close(db_);
}

bool Checkpointer::Open() {
  if (db_) return true;
  if (sqlite3_open_v2(tables_.path().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 1000);
  // A connection learns that the file is in WAL mode only once it has read from it.
  sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, Tables::kLogSizeLimit, nullptr, nullptr, nullptr);
  return true;
}

void Checkpointer::Start(LogLimits limits) {
  thread_ = std::thread([this, limits] {
    NameThisThread("zve-checkpoint");
    Loop(limits);
  });
}

// Checkpoints (syncing the log, copying its pages back) run beside the writer. But under steady
// load the writer always adds frames while a pass runs, so the log would never be wholly copied
// and would grow without end. Once it is long, Round runs one pass with the writer held off, as
// its limits say; the writer's next commit then starts the log from the beginning.
void Checkpointer::Loop(LogLimits limits) {
  int last = -1;
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
    }
    const int frames = Round(limits, std::chrono::steady_clock::now()).frames;
    MutexLock lock(mutex_);
    if (frames == last && !stopping_) wake_.wait_for(mutex_, kCheckpointIdle);
    last = frames;
  }
}

LogRound Checkpointer::Round(const LogLimits& limits, std::chrono::steady_clock::time_point now) {
  LogRound round;
  if (!Open()) return round;
  int copied = 0;
  const auto pass = [this, &round, &copied] {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &round.frames, &copied);
    return std::chrono::steady_clock::now() - start;
  };
  auto took = pass();
  if (round.frames < limits.restart_frames || now < hold_after_) return round;
  // A pass copies what came in during the one before; on a quiet disk they soon get quick.
  for (int i = 0; i < limits.catch_up_passes && took > limits.held_time; ++i) took = pass();
  // Holding the writer off costs about what the last pass took, mostly in disk flushes.
  if (took > limits.held_time && round.frames < limits.force_restart_frames) return round;
  tables_.WhileHeld([this, &limits, &round] { round.reader_in_the_way = !HeldPass(limits); });
  round.held = true;
  if (round.reader_in_the_way) hold_after_ = now + limits.reader_backoff;
  return round;
}

// With the writer held off no frame comes in: a restart checkpoint copies the whole log, waiting
// (through the busy handler, up to reader_wait) for the readers of older snapshots to end, then
// for every reader to be on the database file alone, which is where readers that begin once the
// log is copied read; the writer's next commit then starts the log over. False when a reader
// (or another process's writer) was still there when the wait ran out.
bool Checkpointer::HeldPass(const LogLimits& limits) {
  sqlite3_busy_timeout(db_, static_cast<int>(limits.reader_wait.count()));
  int frames = 0, copied = 0;
  return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, &frames, &copied) ==
         SQLITE_OK;
}

}  // namespace zve::accounts
