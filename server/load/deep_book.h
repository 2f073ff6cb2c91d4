// zve-load's deep book: before a run is measured, book traders of the run's own rest many GTC
// limit orders on both sides of the load's book, over many price levels and away from where the
// load trades, so that the run measures matching and the venue with a deep book. The plan (which
// book trader rests what) is here and pure; sending it over the desktop protocol is in
// deep_book.cpp, the load itself elsewhere.
#pragma once

#include <algorithm>
#include <vector>

#include "server/load/load_common.h"

namespace zve::load {

// A book trader rests at most this many orders: half of what the venue lets one trader have
// open, so that the plan never meets that cap whatever the venue's setting near its default.
inline constexpr int kDeepOrdersPerTrader = 5'000;
// The book's best bid and best ask, cents, with the load's prices (18.84 to 18.89) and the
// market makers' three levels around ZVN's fundamental (18.85 at the start) between them; the
// levels go one cent apart from there away from the market. The fundamental moves by about 28
// cents in an hour (one standard deviation), so the makers' outer quotes may reach the book after
// an hour or so of market time (zve-server's --quiet-market has no makers).
inline constexpr int kDeepBidTop = 1850;
inline constexpr int kDeepAskBottom = 1920;
inline constexpr int kDeepLevels = 1'000;  // per side: bids down to 8.51, asks up to 29.19
inline constexpr int kDeepShares = 100;

inline int DeepBookTraders(int orders) {
  return (orders + kDeepOrdersPerTrader - 1) / kDeepOrdersPerTrader;
}

// Order g of the whole book: buys and sells alternate, and each side's orders go round its
// levels from the touch outwards, so every level holds about as many orders as any other and
// each book trader's orders are half buys, half sells (its short sales stay far from the
// venue's limit on them).
inline LoadOrder DeepBookOrder(int g) {
  LoadOrder order;
  order.buy = g % 2 == 0;
  const int level = (g / 2) % kDeepLevels;
  order.price_cents = order.buy ? kDeepBidTop - level : kDeepAskBottom + level;
  order.shares = kDeepShares;
  return order;
}

// What book trader `trader` (0 to DeepBookTraders(orders) - 1) rests: its block of the book's
// orders, in the order it sends them.
inline std::vector<LoadOrder> DeepBookPlan(int orders, int trader) {
  std::vector<LoadOrder> plan;
  const int first = trader * kDeepOrdersPerTrader;
  const int last = std::min(orders, first + kDeepOrdersPerTrader);
  for (int g = first; g < last; ++g) plan.push_back(DeepBookOrder(g));
  return plan;
}

// Logs the book traders on a few at a time, has each rest its plan, waits for every order's
// echo or refusal and logs them off again; their orders stay. Prints what was rested. Throws
// when the server goes away or a book trader cannot log on.
void RestDeepBook(const Options& options, std::vector<Credentials> traders);

}  // namespace zve::load
