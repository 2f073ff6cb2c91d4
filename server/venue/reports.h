// What programs (the FIX gateway's traders) ask of the venue and what the venue reports back
// about their orders and the books: plain structs, readable in C++14, since the gateway's
// QuickFIX side is built at that standard. The venue's logic is venue.h's; FIX is the gateway's.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zve::venue {

// An order as a program sends it, already checked for its form by the gateway.
struct ClientOrder {
  std::string client_id;  // the program's own name for the order, unique among its orders
  int instrument = 0;     // -1: the symbol names none, and the order is refused
  std::string symbol;     // as sent, when it names no instrument: its rejection echoes it
  bool buy = true;
  char kind = 'M';               // 'M' market, 'L' limit, 'S' stop
  std::int64_t price_cents = 0;  // the limit or the stop's trigger; 0 for a market order
  std::int64_t shares = 0;
  bool gtc = false;
  bool aon = false;
  // What it may do with what does not trade on arrival: 'R' rest (as its time in force says),
  // 'I' be cancelled at once (immediate or cancel), 'F' trade only whole at once (fill or kill).
  char immediacy = 'R';
};

// What happened to a program's order, or to a request about one.
enum class ReportType : std::uint8_t {
  kNew,            // on the book (or triggered later, for a stop), and stored
  kTrade,          // a fill
  kCanceled,       // by the trader, or by the exchange (text says why)
  kExpired,        // a day order at the close
  kRejected,       // the order was not taken (text says why)
  kStatus,         // the answer to a status request
  kCancelRejected  // a cancel that found no open order
};

enum class OrderState : std::uint8_t {
  kNew,
  kPartiallyFilled,
  kFilled,
  kCanceled,
  kExpired,
  kRejected
};

struct OrderReport {
  ReportType type = ReportType::kNew;
  OrderState state = OrderState::kNew;
  std::string trader_id;       // whose session the report belongs to
  std::uint64_t order_id = 0;  // 0: the exchange gave it no number
  std::string client_id;       // the order's, or the cancel's for a cancel
  std::string orig_client_id;  // a cancel's: the order it names
  ClientOrder order;           // the order as it was taken
  std::int64_t last_shares = 0, last_cents = 0;
  std::int64_t filled_shares = 0, filled_cents = 0;  // so far; filled_cents is the notional
  std::int64_t left_shares = 0;                      // still open
  std::int64_t time_ms = 0;
  std::string exec_id;  // unique over the exchange's life, restarts included
  std::string text;
  bool replace = false;  // a cancel rejected: it answers a replace request
};

// The top of one book and its latest trade, as the market-data feed shows it.
constexpr std::size_t kDepthLevels = 5;
struct Level {
  std::int64_t cents = 0;
  std::int64_t shares = 0;  // 0: no level here
};
struct DepthPicture {
  int instrument = 0;
  std::array<Level, kDepthLevels> bids{}, asks{};  // best first
  std::int64_t last_cents = 0, last_shares = 0;
  std::uint64_t trades = 0;  // trades since the start; a change means a new last trade
};

}  // namespace zve::venue
