// A FIX 4.4 load session of zve-load: it logs on as one load trader, sends NewOrderSingle
// open-loop at its share of a rate or closed-loop, keeps the session alive (heartbeats, test
// requests, resend requests answered with a gap fill) and measures order-to-first-report latency.
// The message framing is the codec's; the desktop-protocol traders are zve-load's own.
#pragma once

#include <array>
#include <asio.hpp>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/load/fix_codec.h"
#include "server/load/load_common.h"
#include "server/market/simulator.h"

namespace zve::load {

// What the FIX sessions of one event loop counted: the orders while measuring, the session's
// upkeep over the whole run.
struct FixStats {
  std::vector<double> latencies_us;  // NewOrderSingle to its first ExecutionReport
  SecondSeries series;               // the same latencies by second, when started
  long sent = 0, answered = 0, accepted = 0, rejected = 0, other_first = 0, fills = 0, cancels = 0;
  long session_rejects = 0, sequence_gaps = 0, test_requests = 0, resend_requests = 0;
  std::map<std::string, long> reject_reasons, cancel_reasons;
  bool measuring = false;

  void Add(const FixStats& other);
};

class FixTrader : public std::enable_shared_from_this<FixTrader> {
 public:
  // phase, in [0, 1): how far into its own order interval this session starts.
  FixTrader(asio::io_context& io, const Options& options, Credentials credentials, FixStats& stats,
            std::uint64_t seed, double phase);

  void Start(const asio::ip::tcp::endpoint& endpoint);
  bool logged_on() const { return state_ == State::kLoggedOn; }
  bool logged_out() const { return state_ == State::kLoggedOut; }

  // Open loop: sends the orders due by now, at most the window waiting for their first report.
  void SendDue(Clock::time_point start, Clock::time_point now);
  // Closed loop: the first order; each first report then sends the next one until Stop.
  void StartLoop();
  void Stop() { looping_ = false; }
  // Ends the session with a Logout; logged_out() once the server's Logout answers it.
  void LogOut();

  std::uint64_t skipped() const { return skipped_; }
  std::size_t unanswered() const { return waiting_; }

 private:
  enum class State { kConnecting, kLoggingOn, kLoggedOn, kLoggingOut, kLoggedOut };
  struct Sent {
    Clock::time_point time;
    std::uint64_t message = 0;  // its MsgSeqNum
    bool answered = false;
    bool buy = true;  // side and shares, which stop counting when a reject answers it
    int shares = 0;
  };

  void Connect();
  void Reconnect();
  void SendLogOn();
  void SendOrder(Clock::time_point now);
  void SendHeartbeat(std::string_view test_request_id);
  void SendGapFill(std::uint64_t from);
  void Send();
  void WritePending();
  void Read();
  void KeepAlive();

  void Handle(const fix::Message& message);
  void HandleBeforeLogOn(const fix::Message& message);
  void HandleSession(const fix::Message& message);
  void Rejected(const fix::Message& message);
  void HandleReport(const fix::Message& message);
  enum class FirstReport { kNew, kRejected, kOther };
  void Answered(std::uint64_t order, FirstReport first, std::string_view text);
  void Filled(const fix::Message& message);

  asio::ip::tcp::socket socket_;
  asio::steady_timer retry_, keep_alive_;
  asio::ip::tcp::endpoint endpoint_;
  const Options& options_;
  Credentials credentials_;
  FixStats& stats_;
  market::Rng rng_;
  double phase_;
  fix::Encoder encoder_;
  fix::Reader reader_;
  fix::Message message_;
  State state_ = State::kConnecting;
  unsigned connection_ = 0;  // counts connections, so that an old one's handlers do nothing
  std::uint64_t next_out_ = 1, next_in_ = 1;
  Clock::time_point last_write_;
  LoadShares shares_;
  bool looping_ = false;
  std::uint64_t sequence_ = 0;  // orders sent; an order's ClOrdID is its number
  std::uint64_t offered_ = 0;   // orders due so far in the open loop, sent or skipped
  std::uint64_t skipped_ = 0;
  std::uint64_t first_waiting_ = 1;  // the number of sent_.front()
  std::deque<Sent> sent_;
  std::size_t waiting_ = 0;  // orders in sent_ not yet answered
  std::array<char, 16384> chunk_{};
  std::string pending_, in_flight_, scratch_;
  bool writing_ = false;
};

// Prints what the FIX sessions measured over `seconds`.
void ReportFix(FixStats& total, std::size_t sessions, const Options& options, std::uint64_t skipped,
               std::size_t unanswered);

}  // namespace zve::load
