// The load generator's side choice, played through the real matching engine: its traders keep
// trading with each other whatever the book holds when they start, also orders that earlier
// traders left resting on one side. The generator's sockets and the server are the load run
// test's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "server/engine/book.h"
#include "server/load/load_common.h"
#include "server/market/simulator.h"

namespace zve::load {
namespace {

constexpr engine::Owner kEarlier = 1000;  // the owner of what an earlier run left resting

// Load traders (owners 1 to n) as the generator keeps them: each choice goes by what the
// trader was told of its fills and of its orders that ended.
class LoadMarket {
 public:
  explicit LoadMarket(int traders) : shares_(static_cast<std::size_t>(traders)) {
    for (int i = 0; i < traders; ++i) rngs_.emplace_back(static_cast<std::uint64_t>(i + 1));
  }

  void LeaveResting(engine::Side side, int orders) {
    for (int i = 0; i < orders; ++i) {
      const engine::Price price = side == engine::Side::kBuy ? 1886 + i % 4 : 1884 + i % 3;
      Submit({next_id_++, kEarlier, side, engine::Kind::kLimit, false, 1000, price});
    }
  }

  // Each trader sends one order; returns the fills in which both sides were load traders.
  long Round(std::uint64_t sequence) {
    long between_load = 0;
    for (std::size_t t = 0; t < shares_.size(); ++t) {
      const LoadOrder order = shares_[t].Next(sequence, rngs_[t]);
      const engine::OrderId id = next_id_++;
      open_[id] = {t, order.buy, order.shares};
      const engine::Side side = order.buy ? engine::Side::kBuy : engine::Side::kSell;
      between_load += Submit({id, static_cast<engine::Owner>(t + 1), side, engine::Kind::kLimit,
                              false, order.shares, order.price_cents});
    }
    return between_load;
  }

  const std::vector<LoadShares>& traders() const { return shares_; }

 private:
  struct Open {
    std::size_t trader;
    bool buy;
    int shares;
  };

  long Submit(const engine::Order& order) {
    events_.clear();
    book_.Submit(order, events_);
    long between_load = 0;
    for (const engine::Event& e : events_) {
      if (e.type == engine::Event::Type::kDone) {
        Ended(e.id);
        continue;
      }
      const bool taker_buys = e.taker_side == engine::Side::kBuy;
      Filled(e.owner, taker_buys, e.qty);
      Filled(e.maker_owner, !taker_buys, e.qty);
      between_load += e.owner != kEarlier && e.maker_owner != kEarlier;
    }
    return between_load;
  }
  void Filled(engine::Owner owner, bool buy, long qty) {
    if (owner != kEarlier) shares_[owner - 1].Filled(buy, qty);
  }
  void Ended(engine::OrderId id) {
    const auto it = open_.find(id);
    if (it == open_.end()) return;
    shares_[it->second.trader].Ended(it->second.buy, it->second.shares);
    open_.erase(it);
  }

  engine::Book book_;
  std::vector<LoadShares> shares_;
  std::vector<market::Rng> rngs_;
  std::map<engine::OrderId, Open> open_;
  engine::OrderId next_id_ = 1;
  std::vector<engine::Event> events_;
};

struct StartingBook {
  const char* name;
  int resting_bids, resting_asks;
};

TEST(LoadSides, TradersKeepTradingWithEachOtherOnWhateverBookTheyFind) {
  // 300 orders of 1,000 shares left resting are more than the traders' first sells or buys
  // take: the earlier side choice, by the position alone, made them all short (or long) on such
  // a book, with only buys (sells) left to send and nobody to meet them.
  const StartingBook cases[] = {
      {"an empty book", 0, 0},
      {"bids an earlier run left", 300, 0},
      {"asks an earlier run left", 0, 300},
  };
  for (const StartingBook& c : cases) {
    SCOPED_TRACE(c.name);
    LoadMarket market(20);
    market.LeaveResting(engine::Side::kBuy, c.resting_bids);
    market.LeaveResting(engine::Side::kSell, c.resting_asks);
    for (std::uint64_t sequence = 0; sequence < 200; ++sequence) market.Round(sequence);
    long late = 0;
    for (std::uint64_t sequence = 200; sequence < 300; ++sequence) late += market.Round(sequence);
    // 2,000 orders in the last 100 rounds, about half of them meeting another load trader's.
    EXPECT_GT(late, 500);
    for (const LoadShares& trader : market.traders()) {
      // What a trader holds with its open orders counted stays within a few orders, even where
      // its position took what the earlier run left.
      EXPECT_LE(std::labs(trader.shares()), 3000);
    }
  }
}

}  // namespace
}  // namespace zve::load
