// The checkpointer: WAL checkpoints (the log's pages copied back into the database, with their
// disk flushes) on a thread and a connection of their own, so that a commit of the tables waits
// for the disk only when the log must start over. It touches nothing but its connection, and
// the tables' writer only for one held pass (Tables::WhileHeld).
#pragma once

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "server/engine/guarded.h"

struct sqlite3;

namespace zve::accounts {

class Tables;

// When the checkpointer makes the log start over, in pages of the log. That takes one pass with
// the writer held off, and costs about what the pass before it took, mostly in disk flushes.
// Past restart_frames it is done when a pass took at most held_time (after up to
// catch_up_passes more tries); past force_restart_frames whatever the cost, so that the log's
// size has a bound even under a load that never pauses.
struct LogLimits {
  int restart_frames = 16'384;
  int force_restart_frames = 262'144;
  std::chrono::steady_clock::duration held_time = std::chrono::milliseconds(2);
  int catch_up_passes = 4;
};

class Checkpointer {
 public:
  explicit Checkpointer(Tables& tables) : tables_(tables) {}
  // Stops the thread when it runs.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Opens the connection; false when it cannot be.
  bool Open();
  bool running() const { return thread_.joinable(); }
  // Runs rounds on the checkpointer's thread until the store stops; after Open.
  void Start(LogLimits limits);
  // One round of that thread's work, on the calling thread; returns the log's length in pages,
  // or -1 when the connection could not be opened. For tests, while no thread runs.
  int Round(const LogLimits& limits);

 private:
  void Loop(LogLimits limits) ZV_EXCLUDES(mutex_);

  Tables& tables_;
  sqlite3* db_ = nullptr;  // the checkpointer's own connection, its thread's alone once started
  std::thread thread_;
  Mutex mutex_;
  std::condition_variable_any wake_;
  bool stopping_ ZV_GUARDED_BY(mutex_) = false;
};

}  // namespace zve::accounts
