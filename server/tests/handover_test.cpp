// The hand-over types of net/: a Mailbox wakes its owner once per batch and loses nothing when
// many threads fill it, also when a Doorbell wakes the owner; an Outbox carries several released
// batches' replies in their order; PostOnce says "post" once until the work has run; a ByteStream's
// write gathers what was queued while one was in flight, and its read loop stops when told.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/net/byte_stream.h"
#include "server/net/doorbell.h"
#include "server/net/exchange_connections.h"
#include "server/net/mailbox.h"

namespace zve::net {
namespace {

using asio::ip::tcp;

TEST(PostOnce, SaysPostOnceUntilTheWorkHasRun) {
  PostOnce once;
  EXPECT_TRUE(once.Want());
  EXPECT_FALSE(once.Want());
  EXPECT_TRUE(once.wanted());
  once.Done();
  EXPECT_FALSE(once.wanted());
  EXPECT_TRUE(once.Want());
}

TEST(Mailbox, WakesOncePerBatchAndHandsTheWholeBatch) {
  int wakes = 0;
  Mailbox<std::vector<int>> box([&wakes] { ++wakes; });
  for (int i = 0; i < 3; ++i) box.Put([i](std::vector<int>& v) { v.push_back(i); });
  EXPECT_EQ(wakes, 1);
  std::vector<int> taken;
  box.TakeInto(taken);
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2}));
  taken.clear();
  box.TakeInto(taken);  // a take with nothing put since finds nothing, and wakes no one
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(wakes, 1);
  box.Put([](std::vector<int>& v) { v.push_back(7); });
  EXPECT_EQ(wakes, 2);  // the first put after a take wakes the owner again
}

// Producers on their own threads, the owner on an io_context as the server runs it: every item
// arrives, in each producer's order, and each wake-up finds a batch that is not empty.
TEST(Mailbox, ManyFillersLoseNothingAndEachWakeFindsABatch) {
  constexpr int kProducers = 4, kItems = 20000;
  asio::io_context owner{1};
  auto work = asio::make_work_guard(owner);
  std::vector<std::pair<int, int>> taking, received;
  int wakes = 0, empty_takes = 0;
  Mailbox<std::vector<std::pair<int, int>>>* box_ptr = nullptr;
  Mailbox<std::vector<std::pair<int, int>>> box([&] {
    asio::post(owner, [&] {
      ++wakes;
      box_ptr->TakeInto(taking);
      if (taking.empty()) ++empty_takes;
      received.insert(received.end(), taking.begin(), taking.end());
      taking.clear();
      if (received.size() == std::size_t{kProducers} * kItems) work.reset();
    });
  });
  box_ptr = &box;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&box, p] {
      for (int i = 0; i < kItems; ++i) box.Put([p, i](auto& v) { v.emplace_back(p, i); });
    });
  }
  owner.run();
  for (auto& t : producers) t.join();
  ASSERT_EQ(received.size(), std::size_t{kProducers} * kItems);
  std::vector<int> next(kProducers, 0);
  for (const auto& [p, i] : received) {
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
  }
  EXPECT_EQ(empty_takes, 0);
  EXPECT_LE(wakes, kProducers * kItems);
}

// The same through a Doorbell, as the network threads take the venue's replies: the owner is
// woken by an eventfd instead of a post, and still no batch is left behind (a ring lost between
// the answer's read of the counter and its next wait would leave the last items in the box, and
// the run would end at its bound without them).
TEST(Doorbell, WakesAMailboxOwnerWithoutLosingABatch) {
  constexpr int kProducers = 4, kItems = 20000;
  asio::io_context owner{1};
  std::vector<int> taking, received;
  Mailbox<std::vector<int>>* box_ptr = nullptr;
  Doorbell bell(owner, [&] {
    box_ptr->TakeInto(taking);
    received.insert(received.end(), taking.begin(), taking.end());
    taking.clear();
    if (received.size() == std::size_t{kProducers} * kItems) owner.stop();  // the bell's wait stays
  });
  Mailbox<std::vector<int>> box([&bell] { bell.Ring(); });
  box_ptr = &box;
  bell.Start();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&box] {
      for (int i = 0; i < kItems; ++i) box.Put([i](std::vector<int>& v) { v.push_back(i); });
    });
  }
  owner.run_for(std::chrono::seconds(60));
  for (auto& t : producers) t.join();
  EXPECT_EQ(received.size(), std::size_t{kProducers} * kItems);
}

// A connected pair on loopback: one end a ByteStream, the other a plain socket.
struct StreamPair : ::testing::Test {
  asio::io_context io{1};
  tcp::socket peer{io};
  std::unique_ptr<ByteStream> stream;

  void SetUp() override {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer.connect(acceptor.local_endpoint());
    stream = std::make_unique<ByteStream>(acceptor.accept());
  }
  std::string PeerReads(std::size_t n) {
    std::string got(n, '\0');
    asio::read(peer, asio::buffer(got));
    return got;
  }
};

TEST_F(StreamPair, AWriteGathersWhatWasQueuedWhileOneWasInFlight) {
  std::vector<std::size_t> writes;
  std::function<void(const asio::error_code&, std::size_t)> written;
  written = [&](const asio::error_code& ec, std::size_t n) {
    ASSERT_FALSE(ec);
    writes.push_back(n);
    stream->Write(written);  // the owner starts the next one, as the servers do
  };
  EXPECT_FALSE(stream->Write(written));  // nothing queued
  stream->Queue("a");
  EXPECT_TRUE(stream->Write(written));
  EXPECT_TRUE(stream->write_active());
  stream->Queue("bc");
  stream->Queue("d");
  EXPECT_FALSE(stream->Write(written));  // one in flight already
  EXPECT_EQ(stream->unwritten(), 4u);
  io.run();
  EXPECT_EQ(writes, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(PeerReads(4), "abcd");
  EXPECT_EQ(stream->unwritten(), 0u);
}

TEST_F(StreamPair, DroppingTheQueueLeavesTheWriteInFlight) {
  stream->Queue("abc");
  stream->Write([](const asio::error_code&, std::size_t) {});
  stream->Queue("de");
  EXPECT_EQ(stream->DropQueued(), 2u);
  io.run();
  EXPECT_EQ(PeerReads(3), "abc");
}

TEST_F(StreamPair, TheReadLoopStopsWhenToldAndReportsTheEnd) {
  asio::write(peer, asio::buffer(std::string("hello")));
  std::string got;
  int calls = 0;
  stream->ReadLoop([&](const asio::error_code& ec, std::size_t n) {
    ++calls;
    EXPECT_FALSE(ec);
    got.append(stream->data(), n);
    stream->WipeRead(n);
    return got.size() < 5;
  });
  io.run();
  EXPECT_EQ(got, "hello");
  const int after_stop = calls;
  // Bytes sent after the loop stopped are not read until it is started again; then the peer's
  // close ends it with an error.
  asio::write(peer, asio::buffer(std::string("!")));
  peer.shutdown(tcp::socket::shutdown_send);
  std::string more;
  asio::error_code end;
  stream->ReadLoop([&](const asio::error_code& ec, std::size_t n) {
    if (ec) {
      end = ec;
      return false;
    }
    more.append(stream->data(), n);
    return true;
  });
  io.restart();
  io.run();
  EXPECT_EQ(calls, after_stop);
  EXPECT_EQ(more, "!");
  EXPECT_EQ(end, asio::error::eof);
}

// Each released batch goes into a network thread's outbox; batches put before the thread takes
// them arrive in one take, behind one wake-up, with every connection's bytes in release order.
struct OutboxCase {
  const char* name;
  std::vector<std::vector<std::string>> batches;  // each batch: the replies of its connections
  std::string bytes;                              // all of them, as the thread takes them
};

TEST(Outbox, BatchesPutBeforeATakeArriveInOrderBehindOneWake) {
  const OutboxCase cases[] = {
      {"one batch", {{"ab", "cde"}}, "abcde"},
      {"two batches", {{"ab"}, {"cd", "e"}}, "abcde"},
      {"an empty reply among them", {{"ab", ""}, {"c"}}, "abc"},
  };
  for (const OutboxCase& c : cases) {
    SCOPED_TRACE(c.name);
    int wakes = 0;
    Mailbox<Outbox> box([&wakes] { ++wakes; });
    Outbox releasing;
    std::vector<std::size_t> sizes;
    for (const auto& batch : c.batches) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        releasing.bytes += batch[i];
        releasing.spans.push_back({nullptr, batch[i].size(), static_cast<std::int64_t>(i)});
        sizes.push_back(batch[i].size());
      }
      box.Put([&releasing](Outbox& filling) { filling.TakeFrom(releasing); });
      EXPECT_TRUE(releasing.empty());
      EXPECT_TRUE(releasing.bytes.empty());
    }
    EXPECT_EQ(wakes, 1);
    Outbox taken;
    box.TakeInto(taken);
    EXPECT_EQ(taken.bytes, c.bytes);
    std::vector<std::size_t> taken_sizes;
    for (const auto& span : taken.spans) taken_sizes.push_back(span.size);
    EXPECT_EQ(taken_sizes, sizes);
  }
}

}  // namespace
}  // namespace zve::net
