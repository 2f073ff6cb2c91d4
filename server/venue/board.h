// The latest trades and news lines, oldest first, as the market page shows them. The venue adds
// to it as things happen; the page's JSON is the web side's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "server/engine/book.h"

namespace zve::venue {

class Board {
 public:
  struct Trade {
    std::int64_t time_ms;
    int instrument;
    engine::Price price;
    engine::Qty qty;
  };
  static constexpr std::size_t kRecentTrades = 50, kRecentNews = 20;

  void Add(const Trade& trade);
  void Add(std::string news_line);
  const std::deque<Trade>& trades() const { return trades_; }
  const std::deque<std::string>& news() const { return news_; }

 private:
  std::deque<Trade> trades_;
  std::deque<std::string> news_;
};

}  // namespace zve::venue
