// What crosses the venue's edge: connection numbers, the one order form both fronts fill, the
// typed refusal of an order, and the two transports the network layer implements for it. The
// programs' requests and reports are the reports header's (plain C++14 for the FIX gateway);
// the venue's logic is venue.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/engine/book.h"
#include "server/engine/order_text.h"
#include "server/venue/reports.h"

namespace zve::venue {

using ConnId = std::uint64_t;

// Why an order (or a cancel) was refused, as the metrics count it.
enum class RefusalKind {
  kNotLoggedOn,
  kMarketClosed,
  kMalformed,
  kHalted,
  kDayNumbers,
  kOpenShares,
  kLong,
  kShort,
  kBuyingPower,
  kCash,
  kOpenOrders,
  kUnknownCancel,
  kCount
};

// An order as the venue takes it, whichever front it came through: the desktop fills it by
// parsing the order text, the FIX side from the program's order directly.
struct OrderForm {
  int instrument = 0;  // index into the engine's symbols
  engine::Side side = engine::Side::kBuy;
  engine::Kind kind = engine::Kind::kMarket;
  engine::Qty shares = 0;
  engine::Price price = 0;  // cents: the limit, or the stop's trigger; 0 for a market order
  engine::TimeInForce tif = engine::TimeInForce::kDay;
  engine::Immediacy immediacy = engine::Immediacy::kRest;  // a program's; the desktop's rest
  bool aon = false;
  std::string client_id;  // a program's name for the order; empty for the desktop's
};

// Why an order was not taken: the kind the metrics count, the text the trader is told (a
// desktop notice's or a rejection report's), and the reason alone, as the desktop's log names it.
struct Refusal {
  RefusalKind kind = RefusalKind::kMalformed;
  std::string text;
  std::string why;
};

// What the venue needs of the network layer for every connection: bytes out, closing, and
// the pacing of what it reads.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void Send(ConnId conn, std::string_view bytes) = 0;
  virtual void Close(ConnId conn) = 0;
  // Stops taking records from a connection until Resume.
  virtual void Pause(ConnId conn) = 0;
  virtual void Resume(ConnId conn, std::int64_t after_ms) = 0;
  // Runs slow work (a password check) for a connection away from the venue and calls done back
  // on its thread, unless the connection closes first. False: not taken (too many waiting), and
  // done is never called.
  virtual bool Offload(ConnId conn, std::function<bool()> work, std::function<void(bool)> done) = 0;
};

// What the venue needs of the network layer for programs' connections, which speak no records.
class ProgramTransport {
 public:
  virtual ~ProgramTransport() = default;
  // A report on an order, held like a reply until the writes before it are committed.
  virtual void Report(OrderReport report) = 0;
  // The answer to a log-on: the trader's number, and why when it was refused (the number is
  // then 0 for an ID no trader has).
  virtual void AnswerLogOn(ConnId conn, int number, const std::string& refusal) = 0;
  // Ends a logged-on session with a Logout that says why, after the reports sent before it.
  virtual void EndProgram(ConnId conn, const std::string& text) = 0;
  // A news line as the desktops get it, for every logged-on program session. always: the
  // exchange's own line, which goes even to a session behind on its output.
  virtual void News(const std::string& line, bool always) = 0;
};

}  // namespace zve::venue
