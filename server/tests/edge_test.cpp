// The network edge's pure parts without sockets: the password check queue's turns, shares and
// pace, the pacer's answer to the venue's lateness, the choice of the connection that gives up
// its slot, and the guessing locks over time.
#include <gtest/gtest.h>

#include "server/net/check_pacer.h"
#include "server/net/checks.h"
#include "server/net/limits.h"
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

// A class arriving at once from a few new addresses (ten traders behind each of 50) is all
// queued, and with the default shares its checks take every worker but the quarter kept for
// known addresses, by turns between the addresses; a known address still goes first.
TEST(CheckQueueTest, AClassFromNewAddressesGetsMostWorkers) {
  const std::size_t workers = 15;
  CheckQueue queue({workers, net::StrangerWorkers(workers), 1024, 16});
  for (ConnId conn = 0; conn < 500; ++conn) {
    ASSERT_EQ(queue.Add(MakeCheck(conn, "10.0.0." + std::to_string(conn % 50), false)),
              CheckQueue::Admit::kQueued)
        << conn;
  }
  const std::vector<ConnId> first = Started(queue);
  EXPECT_EQ(first.size(), 12u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], i) << "turn " << i;
  queue.Add(MakeCheck(900, "trader", true));
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{900}));  // the kept quarter
  queue.Finished("10.0.0.0", false);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{12}));
  EXPECT_EQ(queue.waiting(), 500u - 13u);
}

// A burst from an address that has logged on before waits in the queue up to its own bound,
// while a stranger at the same moment is still held to the strangers' one.
TEST(CheckQueueTest, AKnownAddressMayQueueABurst) {
  CheckQueue queue({4, 3, 1024, 16, 512});
  for (ConnId conn = 0; conn < 512; ++conn) {
    ASSERT_EQ(queue.Add(MakeCheck(conn, "gateway", true)), CheckQueue::Admit::kQueued) << conn;
  }
  EXPECT_EQ(queue.Add(MakeCheck(600, "gateway", true)), CheckQueue::Admit::kAddressBusy);
  for (ConnId conn = 700; conn < 716; ++conn) queue.Add(MakeCheck(conn, "stranger", false));
  EXPECT_EQ(queue.Add(MakeCheck(716, "stranger", false)), CheckQueue::Admit::kAddressBusy);
  EXPECT_EQ(queue.waiting(), 512u + 16u);
}

TEST(CheckQueueTest, ThePaceBoundsTheChecksRunning) {
  CheckQueue queue({4, 4, 100, 100});
  for (ConnId conn = 1; conn <= 8; ++conn) queue.Add(MakeCheck(conn, "a", true));
  queue.SetPace(2);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{1, 2}));
  queue.SetPace(3);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{3}));
  // Lowered below those running: they finish, and none starts until fewer run than the pace.
  queue.SetPace(1);
  queue.Finished("a", true);
  EXPECT_TRUE(Started(queue).empty());
  queue.Finished("a", true);
  queue.Finished("a", true);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{4}));
  queue.SetPace(0);  // never below one
  queue.Finished("a", true);
  EXPECT_EQ(Started(queue), (std::vector<ConnId>{5}));
  EXPECT_FALSE(queue.idle());
}

// The venue's lateness, look by look, and the checks allowed at once after each: slow start
// from two, one more after each four calm looks, halved on a late one, never past the workers
// nor below one; a look between calm and late keeps the count and breaks the calm.
TEST(CheckPacerTest, GrowsOnCalmAndHalvesOnLateness) {
  struct Row {
    const char* name;
    std::vector<std::int64_t> looks;
    std::size_t at_once;
  } rows[] = {
      {"starts from the first", {}, 2},
      {"three calm looks are not yet enough", {0, 100, 1000}, 2},
      {"four calm looks add one", {0, 0, 0, 1000}, 3},
      {"grows up to the workers", std::vector<std::int64_t>(40, 0), 6},
      {"a late look halves", {0, 0, 0, 0, 0, 0, 0, 0, 2001}, 2},
      {"halving stops at one", {5000, 5000, 5000}, 1},
      {"lateness at the bound is not late", {2000, 2000, 2000, 2000}, 2},
      {"a look over half the bound breaks the calm", {0, 0, 0, 1500, 0, 0, 0}, 2},
  };
  for (const Row& row : rows) {
    net::CheckPacer pacer({6, 2, 2000, 4});
    std::size_t at_once = pacer.at_once();
    for (std::int64_t late : row.looks) at_once = pacer.Look(late);
    EXPECT_EQ(at_once, row.at_once) << row.name;
    EXPECT_EQ(pacer.at_once(), row.at_once) << row.name;
  }
}

TEST(CheckPacerTest, ARestStartsTheNextStormFromTheFirst) {
  net::CheckPacer pacer({6, 2, 2000, 1});
  for (int i = 0; i < 10; ++i) pacer.Look(0);
  EXPECT_EQ(pacer.at_once(), 6u);
  pacer.Rest();
  EXPECT_EQ(pacer.at_once(), 2u);
  net::CheckPacer lone({1, 2, 2000, 1});  // a first past the workers is held to them
  EXPECT_EQ(lone.at_once(), 1u);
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
