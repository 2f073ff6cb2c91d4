// The password check workers' place on the machine: each check runs at the lowest priority and
// with the scheduler's shortest slice, so a woken trading thread takes its core within a tenth of
// a millisecond. The queue's order and the pace are in edge_test.cpp.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "server/net/password_checks.h"
#include "server/net/sched_attr.h"

namespace zve::testing {
namespace {

struct WorkerPlace {
  int nice = 0;
  long attr_result = -1;
  net::SchedAttr attr{};
};

WorkerPlace PlaceOfThisThread() {
  WorkerPlace place;
  const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
  place.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  place.attr_result = syscall(SYS_sched_getattr, tid, &place.attr, sizeof place.attr, 0u);
  return place;
}

// Runs one check through the workers and returns where it ran. The connection is gone by the
// time the answer is back, so no venue is needed to hear it.
WorkerPlace RunOneCheck() {
  net::VenueThread vt;
  vt.log = [](const std::string&) {};
  vt.role.Bind();
  net::EdgeLimits limits;
  net::PasswordChecks checks(vt, limits);
  const std::string address = "10.0.0.1";
  std::atomic<bool> open{true};
  checks.SetAddressOf([&](net::ConnId) { return open ? &address : nullptr; });
  WorkerPlace place;
  const bool taken = checks.Offload(
      1,
      [&] {
        place = PlaceOfThisThread();
        open = false;
        return true;
      },
      [](bool) {});
  EXPECT_TRUE(taken);
  vt.io.run();  // ends once the check's answer is in and the pace's timer has stopped
  checks.Join();
  EXPECT_FALSE(open);
  return place;
}

TEST(CheckWorkersTest, ChecksRunAtTheLowestPriorityWithTheShortestSlice) {
  const WorkerPlace place = RunOneCheck();
  EXPECT_EQ(place.nice, 19);
  ASSERT_EQ(place.attr_result, 0) << "sched_getattr failed";
  EXPECT_EQ(place.attr.policy, static_cast<std::uint32_t>(SCHED_OTHER))
      << "the idle policy starves a check holding a lock that trading needs";
  // A kernel without slices for normal threads reports its own default, and the check keeps
  // only its priority; where slices exist the worker's must be the shortest.
  if (PlaceOfThisThread().attr.runtime != 0) EXPECT_EQ(place.attr.runtime, 100'000u);
}

}  // namespace
}  // namespace zve::testing
