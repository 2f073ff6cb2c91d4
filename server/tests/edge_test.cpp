// The network edge's pure parts without sockets: the password check queue's turns and shares,
// the choice of the connection that gives up its slot, and the guessing locks over time.
#include <gtest/gtest.h>

#include "server/net/checks.h"
#include "server/net/slots.h"
#include "server/venue/guesses.h"

namespace zve::testing {
namespace {

using net::CheckQueue;
using net::ConnId;

CheckQueue::Check MakeCheck(ConnId conn, const std::string& address, bool known) {
  return {conn, address, known, [] { return true; }, [](bool) {}};
}

// Connections in the order Next hands their checks out, until it hands out none.
std::vector<ConnId> Started(CheckQueue& queue) {
  std::vector<ConnId> order;
  while (auto check = queue.Next()) order.push_back(check->conn);
  return order;
}

TEST(CheckQueueTest, AddressesTakeTurnsAndStrangersKeepToTheirShare) {
  CheckQueue queue({4, 2, 100, 100});
  for (ConnId conn : {1, 2, 3}) queue.Add(MakeCheck(conn, "flood", false));
  queue.Add(MakeCheck(4, "newcomer", false));
  queue.Add(MakeCheck(5, "trader", true));
  // The known address first; then strangers by turns, two at most while they run.
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{5, 1, 4}));
  queue.Add(MakeCheck(6, "trader", true));
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{6}));  // the fourth worker
  queue.Finished("flood", false);
  queue.Finished("trader", true);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{2}));
}

TEST(CheckQueueTest, BoundsAndClosedConnections) {
  CheckQueue queue({1, 1, 3, 2});
  EXPECT_EQ(queue.Add(MakeCheck(1, "a", false)), CheckQueue::Admit::kQueued);
  EXPECT_EQ(queue.Add(MakeCheck(2, "a", false)), CheckQueue::Admit::kQueued);
  EXPECT_EQ(queue.Add(MakeCheck(3, "a", false)), CheckQueue::Admit::kAddressBusy);
  EXPECT_EQ(queue.Add(MakeCheck(4, "b", false)), CheckQueue::Admit::kQueued);
  EXPECT_EQ(queue.Add(MakeCheck(5, "c", false)), CheckQueue::Admit::kQueueFull);
  queue.Drop(1);
  queue.Drop(4);
  queue.Drop(99);  // never queued
  EXPECT_EQ(queue.waiting(), 1u);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{2}));
  EXPECT_EQ(queue.Add(MakeCheck(6, "a", false)), CheckQueue::Admit::kQueued);  // room again
}

TEST(SlotsTest, OnlyIdleConnectionsPastTheirGraceGiveWay) {
  net::Slots slots({3, 2, 100});
  std::set<net::ConnId> logged_on;
  const auto is_on = [&logged_on](net::ConnId id) { return logged_on.count(id) > 0; };
  slots.Added(1, "a", 0);
  slots.Added(2, "a", 50);
  slots.Added(3, "b", 60);
  struct Row {
    const char* name;
    std::string address;
    std::int64_t now;
    bool admit;
    std::optional<net::ConnId> evict;
    std::int64_t since;  // where the newcomer's grace starts
  } rows[] = {
      {"within the grace nobody gives way", "c", 90, false, std::nullopt, 90},
      {"the oldest idle one overall", "c", 200, true, 1, 200},
      {"an address at its cap gives its own", "a", 200, true, 1, 200},
  };
  for (const Row& row : rows) {
    const auto d = slots.Admit(row.address, row.now, is_on);
    EXPECT_EQ(d.admit, row.admit) << row.name;
    EXPECT_EQ(d.evict, row.evict) << row.name;
    EXPECT_EQ(d.since_ms, row.since) << row.name;
  }
  logged_on = {1, 2};
  const auto d = slots.Admit("a", 200, is_on);
  EXPECT_FALSE(d.admit) << "logged-on connections keep their slots";
  EXPECT_EQ(slots.Admit("c", 200, is_on).evict, std::optional<net::ConnId>(3));
  slots.Removed(3);
  EXPECT_TRUE(slots.Admit("c", 200, is_on).admit);
}

// An address with as many connections waiting to log on as may have a grace gets none for
// another, so that it cannot hold the slots by opening connection after connection.
TEST(SlotsTest, AnAddressWithManyWaitingGetsNoGraceForMore) {
  net::Slots slots({4, 4, 100, 2});
  const auto none_on = [](net::ConnId) { return false; };
  slots.Added(1, "a", 0);
  EXPECT_EQ(slots.Admit("a", 10, none_on).since_ms, 10) << "the second still has a grace";
  slots.Added(2, "a", 10);
  const auto third = slots.Admit("a", 20, none_on);
  EXPECT_EQ(third.since_ms, 20 - 100);
  slots.Added(3, "a", third.since_ms);
  slots.Added(4, "b", 30);
  EXPECT_EQ(slots.Admit("b", 40, none_on).since_ms, 40) << "another address keeps its grace";
  // At the cap, within the first ones' grace, only a connection without one can give way; the
  // oldest first, so while the first is within its grace nobody gives way.
  EXPECT_FALSE(slots.Admit("c", 50, none_on).admit);
  slots.Removed(1);
  slots.Removed(2);
  slots.Added(5, "b", 50);
  slots.Added(6, "b", 50);
  EXPECT_EQ(slots.Admit("c", 60, none_on).evict, std::optional<net::ConnId>(3));
}

TEST(GuessGuardTest, LocksGrowTrustedPairsPassAndCountsAreForgotten) {
  venue::GuessLimits limits;
  limits.pair_free = 2;
  limits.id_free = 3;
  limits.lock_ms = 1000;
  limits.lock_cap_ms = 4000;
  limits.forget_ms = 60'000;
  venue::GuessGuard guard(limits);
  guard.Succeeded("alice1", "home");
  guard.Failed("alice1", "x1", 0);
  guard.Failed("alice1", "x2", 0);
  guard.Failed("alice1", "x3", 0);  // the ID's third failure locks it for 1 s
  EXPECT_TRUE(guard.Locked("alice1", "new", 500));
  EXPECT_FALSE(guard.Locked("alice1", "home", 500)) << "a trusted pair passes the ID's lock";
  EXPECT_FALSE(guard.Locked("alice1", "new", 1000));
  for (int i = 0; i < 4; ++i) guard.Failed("alice1", "x4", 1000);
  const auto lock = guard.Locked("alice1", "new", 1000);
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->remaining_ms, 4000) << "doubled with each failure, up to the cap";
  guard.Failed("alice1", "home", 2000);
  guard.Failed("alice1", "home", 2000);
  EXPECT_TRUE(guard.Locked("alice1", "home", 2000)) << "its own pair's lock holds it";
  guard.Failed("alice1", "x5", 100'000);  // long after: the ID's count started over
  EXPECT_FALSE(guard.Locked("alice1", "new", 100'000));
}

}  // namespace
}  // namespace zve::testing
