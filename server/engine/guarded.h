// Which thread may touch what, said in the types so that clang's -Wthread-safety checks it: a
// mutex and its lock that the analysis knows, and a thread role (the venue thread, a network
// thread) that a function may require and that code proves by asserting where it runs. Other
// compilers see plain types; the role's check then runs only in builds with assertions.
#pragma once

#include <cassert>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

#define ZV_CAPABILITY(x) ZV_THREAD_ANNOTATION(capability(x))
#define ZV_SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)
#define ZV_GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
#define ZV_PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZV_REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZV_EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZV_ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZV_RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZV_TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZV_ASSERT_CAPABILITY(x) ZV_THREAD_ANNOTATION(assert_capability(x))
#define ZV_RETURN_CAPABILITY(x) ZV_THREAD_ANNOTATION(lock_returned(x))
#define ZV_NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zve {

// std::mutex with the annotations the analysis needs.
class ZV_CAPABILITY("mutex") Mutex {
 public:
  void lock() ZV_ACQUIRE() { mutex_.lock(); }
  void unlock() ZV_RELEASE() { mutex_.unlock(); }
  bool try_lock() ZV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // For a condition variable, which waits on the mutex itself.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope, as std::lock_guard does.
class ZV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() ZV_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// One thread's part: state marked ZV_GUARDED_BY(role) may be touched only by code that holds
// the role, which a function says with ZV_REQUIRES(role) and the thread's entry points prove
// with AssertHere(). The thread binds itself with Bind() before it first runs such code; a role
// never bound (a test driving the code from one thread) takes whoever asks.
class ZV_CAPABILITY("thread role") ThreadRole {
 public:
  void Bind() { owner_ = std::this_thread::get_id(); }
  bool RunningHere() const {
    return owner_ == std::thread::id() || owner_ == std::this_thread::get_id();
  }
  void AssertHere() const ZV_ASSERT_CAPABILITY(this) { assert(RunningHere()); }

 private:
  std::thread::id owner_;
};

}  // namespace zve
