// The exchange's trading limits in one place: shares per order, open shares per trader, and how
// long or short one trader may be in one instrument. Matching relies on them to keep every sum
// of shares and cents far inside its type; the venue enforces them when it accepts an order.
#pragma once

#include <cstdint>

namespace zve::engine {

// The order text's shares field has seven columns.
inline constexpr std::int32_t kMaxShares = 9'999'999;
// Shares in one trader's open orders (resting, waiting stops and the order being placed), over
// all instruments. With at most 99,999 traders a price level holds under 10^13 shares.
inline constexpr std::int64_t kMaxOpenShares = 99'999'999;
// A position may not pass these, even if every open order on its side filled: the account
// record carries shares as a 32-bit number and the client shows them in eight columns.
inline constexpr std::int64_t kMaxLongShares = 99'999'999;
inline constexpr std::int64_t kMaxShortShares = 1'000'000;
// With these, one fill moves cash by under 10^14 cents and no position passes 10^8 shares, so
// cash in 64-bit cents cannot overflow.

}  // namespace zve::engine
