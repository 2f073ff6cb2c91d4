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
//
// The log can start over only once no reader holds a snapshot older than its end. The held pass
// waits up to reader_wait for such readers to finish (each of the server's and the commands' reads
// takes milliseconds); a reader still there leaves the log as it is, and then the rounds of the
// next reader_backoff run without holding the writer, so that a reader that never ends (a
// person's open transaction) costs the tables' writer at most reader_wait in that time.
struct LogLimits {
  int restart_frames = 16'384;
  int force_restart_frames = 262'144;
  std::chrono::steady_clock::duration held_time = std::chrono::milliseconds(2);
  int catch_up_passes = 4;
  std::chrono::milliseconds reader_wait{100};
  std::chrono::steady_clock::duration reader_backoff = std::chrono::seconds(1);
};

// What one round did: the log's length in pages when it began (-1: the checkpointer's connection
// could not be opened), whether it held the writer off for a pass, and whether a reader of an
// older snapshot kept that pass from making the log start over.
struct LogRound {
  int frames = -1;
  bool held = false;
  bool reader_in_the_way = false;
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
  // One round of that thread's work at the time now, on the calling thread. For tests, while no
  // thread runs.
  LogRound Round(const LogLimits& limits, std::chrono::steady_clock::time_point now);

 private:
  void Loop(LogLimits limits) ZV_EXCLUDES(mutex_);
  bool HeldPass(const LogLimits& limits);

  Tables& tables_;
  // The checkpointer's own connection and when it may next hold the writer off; its thread's
  // alone once started.
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point hold_after_{};
  std::thread thread_;
  Mutex mutex_;
  std::condition_variable_any wake_;
  bool stopping_ ZV_GUARDED_BY(mutex_) = false;
};

}  // namespace zve::accounts
