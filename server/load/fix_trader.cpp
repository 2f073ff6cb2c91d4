// The FIX load session: connection and log-on (asking again when the server is busy), the order
// flow, the session's upkeep and the counting of what came back. Every handler runs on the
// session's own event loop thread.
#include "server/load/fix_trader.h"

#include <cstdio>
#include <stdexcept>

#include "link/records.h"
#include "server/fix/tags.h"

namespace zve::load {
namespace {

using asio::ip::tcp;
namespace tag = ::zve::fix::tag;

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and does
// not throw.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The socket and both timers share one io_context, which keeps the handlers on its thread. The
// encoder takes the id from credentials_ because the parameter has been moved from by then, so
// credentials_ must stay declared before encoder_.
FixTrader::FixTrader(asio::io_context& io, const Options& options, Credentials credentials,
                     FixStats& stats, std::uint64_t seed, double phase)
    : socket_(io),
      retry_(io),
      keep_alive_(io),
      options_(options),
      credentials_(std::move(credentials)),
      stats_(stats),
      rng_(seed),
      phase_(phase),
      encoder_(credentials_.id, "ZVE") {}

// The keep-alive timer starts here and not in Connect, which runs again after each busy answer and
// would otherwise add another timer chain every time.
void FixTrader::Start(const tcp::endpoint& endpoint) {
  endpoint_ = endpoint;
  Connect();
  KeepAlive();
}

void FixTrader::Connect() {
  // Each connection gets its own number. The handlers capture it and compare it later, so a
  // completion left over from a closed connection cannot act on the new one.
  const unsigned connection = ++connection_;
  state_ = State::kConnecting;
  socket_ = tcp::socket(socket_.get_executor());
  socket_.async_connect(endpoint_, [self = shared_from_this(), connection](asio::error_code ec) {
    if (connection != self->connection_) return;
    if (ec) throw std::runtime_error("FIX connect: " + ec.message());
    // Without this, Nagle's algorithm could hold back a small order until earlier bytes are
    // acknowledged, and the delay would count as server latency.
    self->socket_.set_option(tcp::no_delay(true));
    self->state_ = State::kLoggingOn;
    self->SendLogOn();
    self->Read();
  });
}

// A busy server closes the connection after its Logout, so the next log-on is a new one.
void FixTrader::Reconnect() {
  ++connection_;  // the old connection's handlers now do nothing
  asio::error_code ignored;
  socket_.close(ignored);
  // Part of a message from the old stream may still be buffered; joined to the new connection's
  // first bytes it would be taken for a malformed stream.
  reader_ = fix::Reader();
  pending_.clear();
  retry_.expires_after(std::chrono::milliseconds(100));
  retry_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec) self->Connect();
  });
}

// Each log-on resets both sides' sequence numbers: a load trader's session has nothing to
// resume, and a refused attempt may have used up numbers of the server's.
void FixTrader::SendLogOn() {
  // The log-on itself takes number 1, which leaves next_out_ at 2 for the first message after it.
  next_out_ = next_in_ = 1;
  encoder_.Begin("A", next_out_++);
  encoder_.Field(tag::kEncryptMethod, "0");
  encoder_.Field(tag::kHeartBtInt, options_.fix_heartbeat);
  encoder_.Field(tag::kResetSeqNumFlag, "Y");
  encoder_.Field(tag::kUsername, credentials_.id);
  encoder_.Field(tag::kPassword, credentials_.password);
  Send();
}

void FixTrader::SendOrder(Clock::time_point now) {
  const LoadOrder order = shares_.Next(sequence_, rng_);
  ++sequence_;
  encoder_.Begin("D", next_out_);
  // The ClOrdID is the sequence after the increment: with sequence_ at 41 before the call, the
  // order goes out as 42.
  encoder_.Field(tag::kClOrdId, static_cast<std::int64_t>(sequence_));
  encoder_.Field(tag::kSymbol, zv::records::SymbolName(kLoadInstrument));
  encoder_.Field(tag::kSide, order.buy ? "1" : "2");
  encoder_.Field(tag::kOrderQty, order.shares);
  encoder_.Field(tag::kOrdType, "2");
  encoder_.Price(tag::kPrice, order.price_cents);
  encoder_.Field(tag::kTimeInForce, "0");
  encoder_.Timestamp(tag::kTransactTime, std::chrono::system_clock::now());
  // Entries are pushed in ClOrdID order without holes, which lets Answered find an order by its
  // distance from first_waiting_. The MsgSeqNum is kept as well because a session Reject names
  // only that; next_out_ is raised here, after Begin has used the same value.
  sent_.push_back({now, next_out_++, false, order.buy, order.shares});
  ++waiting_;
  Send();
  if (stats_.measuring) ++stats_.sent;
}

// A Heartbeat that answers a TestRequest must carry its TestReqID back; the periodic one passes ""
// and leaves the field out.
void FixTrader::SendHeartbeat(std::string_view test_request_id) {
  encoder_.Begin("0", next_out_++);
  if (!test_request_id.empty()) encoder_.Field(tag::kTestReqId, test_request_id);
  Send();
}

// The load keeps no copies of what it sent, so a resend request is answered with a gap fill
// over the whole range, as a sender that chooses not to resend stale orders may.
void FixTrader::SendGapFill(std::uint64_t from) {
  // The gap fill takes the first requested number and uses up none of its own. Asked from 5 with
  // next_out_ at 9, it is sent as message 5 with NewSeqNo 9 and so covers 5 to 8.
  encoder_.Begin("4", from);
  encoder_.Field(tag::kPossDupFlag, "Y");
  encoder_.Timestamp(tag::kOrigSendingTime, std::chrono::system_clock::now());
  encoder_.Field(tag::kGapFillFlag, "Y");
  encoder_.Field(tag::kNewSeqNo, static_cast<std::int64_t>(next_out_));
  Send();
}

// A session that is not logged on has nobody to say goodbye to and is marked as ended at once.
// Otherwise the state waits in kLoggingOut until the server's own Logout reaches HandleSession.
void FixTrader::LogOut() {
  if (state_ != State::kLoggedOn) {
    state_ = State::kLoggedOut;
    return;
  }
  state_ = State::kLoggingOut;
  encoder_.Begin("5", next_out_++);
  Send();
}

// Finishes the message being encoded and writes it; messages finished while a write is under
// way go out together with the next one.
void FixTrader::Send() {
  encoder_.End(pending_);
  // Any message counts as a sign of life, so a session that keeps sending orders sends no periodic
  // Heartbeats.
  last_write_ = Clock::now();
  WritePending();
}

void FixTrader::WritePending() {
  // Only one async_write may run on the socket at a time, or the bytes of two messages could mix.
  // The running write's handler calls this again for whatever was finished meanwhile.
  if (writing_ || pending_.empty()) return;
  writing_ = true;
  // asio reads in_flight_ until the write ends, so new messages go only to pending_. Swapping
  // hands the buffers back and forth and keeps their capacity.
  in_flight_.swap(pending_);
  pending_.clear();
  const unsigned connection = connection_;
  asio::async_write(socket_, asio::buffer(in_flight_),
                    [self = shared_from_this(), connection](asio::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (self->logged_out()) return;
                      // A write of a closed connection says nothing about the next one, whose
                      // messages may be waiting for this write to end.
                      if (ec && connection == self->connection_) {
                        throw std::runtime_error("FIX write: " + ec.message());
                      }
                      self->WritePending();
                    });
}

void FixTrader::Read() {
  const unsigned connection = connection_;
  socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this(), connection](
                                                    asio::error_code ec, std::size_t n) {
    if (connection != self->connection_) return;
    if (ec) {
      // Once a Logout has been sent, the server closing the connection is the expected end and not
      // a failure.
      if (self->state_ == State::kLoggingOut || self->logged_out()) return;
      throw std::runtime_error("FIX read of " + self->credentials_.id + ": " + ec.message());
    }
    self->reader_.Append(self->chunk_.data(), n);
    // The connection is compared before each Next because Handle may call Reconnect, which
    // replaces the reader and ends this connection's part in the loop.
    while (connection == self->connection_ && self->reader_.Next(self->message_)) {
      self->Handle(self->message_);
    }
    if (connection == self->connection_ && !self->logged_out()) self->Read();
  });
}

// Once a second: a Heartbeat when nothing was sent for the heartbeat interval.
void FixTrader::KeepAlive() {
  keep_alive_.expires_after(std::chrono::seconds(1));
  keep_alive_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (ec || self->logged_out()) return;
    const auto quiet = Clock::now() - self->last_write_;
    // The check runs once a second, so with an interval of 30 a Heartbeat leaves after roughly 30
    // to 31 quiet seconds. While the session is still connecting, the timer only renews itself.
    if (self->logged_on() && quiet >= std::chrono::seconds(self->options_.fix_heartbeat)) {
      self->SendHeartbeat("");
    }
    self->KeepAlive();
  });
}

void FixTrader::Handle(const fix::Message& message) {
  if (state_ == State::kLoggingOn) return HandleBeforeLogOn(message);
  const std::string_view type = message.type();
  const std::int64_t sequence = message.Number(tag::kMsgSeqNum);
  // A SequenceReset states the next number itself; without a readable NewSeqNo the expected number
  // stays as it was.
  if (type == "4") {
    next_in_ = static_cast<std::uint64_t>(
        message.Number(tag::kNewSeqNo, static_cast<std::int64_t>(next_in_)));
  } else if (sequence >= 0 && static_cast<std::uint64_t>(sequence) >= next_in_) {
    // With 7 expected, a message numbered 10 counts as one gap, not three, and 11 is expected
    // next. The load only counts gaps and asks for no resend; a lower number leaves next_in_
    // alone, but the message is still handled.
    if (static_cast<std::uint64_t>(sequence) > next_in_) ++stats_.sequence_gaps;
    next_in_ = static_cast<std::uint64_t>(sequence) + 1;
  }
  if (type == "8") return HandleReport(message);
  HandleSession(message);
}

void FixTrader::HandleBeforeLogOn(const fix::Message& message) {
  const std::string_view type = message.type();
  if (type == "A") {
    state_ = State::kLoggedOn;
    next_in_ = static_cast<std::uint64_t>(message.Number(tag::kMsgSeqNum, 1)) + 1;
    return;
  }
  const std::string text(message.Get(tag::kText));
  // Only this Logout text leads to another try. Any other Logout or a Reject ends the run with an
  // exception, and other message types are ignored until the log-on is answered.
  if (type == "5" && StartsWith(text, "Log-on busy:")) return Reconnect();
  if (type == "5" || type == "3") {
    throw std::runtime_error("FIX log-on of a load trader refused: " + text);
  }
}

// Types without a branch, such as the server's Heartbeats, need no answer; Handle has already
// counted their sequence number.
void FixTrader::HandleSession(const fix::Message& message) {
  const std::string_view type = message.type();
  if (type == "1") {
    SendHeartbeat(message.Get(tag::kTestReqId));
    ++stats_.test_requests;
  } else if (type == "2") {
    SendGapFill(static_cast<std::uint64_t>(message.Number(tag::kBeginSeqNo, 1)));
    ++stats_.resend_requests;
  } else if (type == "3" || type == "j") {
    Rejected(message);
  } else if (type == "5") {
    // A Logout the load did not ask for would leave fewer sessions than the figures claim, so it
    // fails the run.
    if (state_ != State::kLoggingOut) {
      throw std::runtime_error("the server logged a FIX load session out: " +
                               std::string(message.Get(tag::kText)));
    }
    // In this state the read, write and keep-alive handlers stop renewing themselves.
    state_ = State::kLoggedOut;
    asio::error_code ignored;
    socket_.close(ignored);
  }
}

// A Reject or BusinessMessageReject of a NewOrderSingle answers it in place of an
// ExecutionReport: the one names the order's MsgSeqNum, the other its ClOrdID.
void FixTrader::Rejected(const fix::Message& message) {
  ++stats_.session_rejects;
  const bool session = message.type() == "3";
  const std::int64_t refers_to =
      message.Number(session ? tag::kRefSeqNum : tag::kBusinessRejectRefId);
  for (std::size_t i = 0; i < sent_.size(); ++i) {
    const std::uint64_t order = first_waiting_ + i;
    // The two numberings differ because log-ons and Heartbeats also use up MsgSeqNums: order 5 may
    // well be message 7. A missing reference reads as -1 and matches no entry.
    const auto id = static_cast<std::int64_t>(session ? sent_[i].message : order);
    if (id != refers_to) continue;
    // An order that already had a report leaves its share count to the reports' OrdStatus.
    if (!sent_[i].answered) shares_.Ended(sent_[i].buy, sent_[i].shares);
    const std::string text = std::string(session ? "Reject: " : "Business reject: ") +
                             std::string(message.Get(tag::kText));
    // Answered may remove entries from sent_ and add new ones, so the loop must not go on after
    // it.
    return Answered(order, FirstReport::kRejected, text);
  }
}

void FixTrader::HandleReport(const fix::Message& message) {
  const std::string_view exec_type = message.Get(tag::kExecType);
  // The last fill of an order passes through both steps: ExecType F records the shares traded,
  // then OrdStatus 2 ends the order with its full OrderQty.
  if (exec_type == "F") Filled(message);
  // Filled, canceled, expired or rejected: the order no longer counts.
  const std::string_view status = message.Get(tag::kOrdStatus);
  if (status == "2" || status == "4" || status == "C" || status == "8") {
    shares_.Ended(message.Get(tag::kSide) == "1",
                  static_cast<long>(message.Number(tag::kOrderQty, 0)));
  }
  if (exec_type == "4" && stats_.measuring) {
    ++stats_.cancels;
    ++stats_.cancel_reasons[std::string(message.Get(tag::kText))];
  }
  // A cancel's report names the order in OrigClOrdID; the load sends no cancels, so ClOrdID
  // is always one of its orders.
  const std::int64_t order = message.Number(tag::kClOrdId);
  // A report without a usable ClOrdID reads as -1 and cannot be matched to an order.
  if (order <= 0) return;
  const FirstReport first = exec_type == "0"   ? FirstReport::kNew
                            : exec_type == "8" ? FirstReport::kRejected
                                               : FirstReport::kOther;
  Answered(static_cast<std::uint64_t>(order), first, message.Get(tag::kText));
}

// The first ExecutionReport of an order answers it, whatever it says; an order is accepted when
// that report is New.
void FixTrader::Answered(std::uint64_t order, FirstReport first, std::string_view text) {
  // Reports after the first, such as a fill that follows New, end here or at the answered check
  // below. Say 5, 6 and 7 wait: a report for 6 only marks it, and one for 5 then removes both and
  // moves first_waiting_ to 7.
  if (order < first_waiting_ || order - first_waiting_ >= sent_.size()) return;
  Sent& sent = sent_[order - first_waiting_];
  if (sent.answered) return;
  sent.answered = true;
  --waiting_;
  const auto now = Clock::now();
  // Worked out before the loop below, which may remove the very entry that sent refers to.
  const double us = std::chrono::duration<double, std::micro>(now - sent.time).count();
  while (!sent_.empty() && sent_.front().answered) sent_.pop_front(), ++first_waiting_;
  // The next order leaves before the bookkeeping, so the closed loop does not wait for it, and is
  // timed from the moment this report was handled.
  if (looping_) SendOrder(now);
  // What counts is when the answer comes: an order sent during warm-up and answered later is in
  // answered but not in sent, so the two need not agree.
  if (!stats_.measuring) return;
  ++stats_.answered;
  if (first == FirstReport::kRejected) {
    ++stats_.rejected;
    ++stats_.reject_reasons[text.empty() ? "(no Text)" : std::string(text)];
  } else if (first == FirstReport::kNew) {
    ++stats_.accepted;
  } else {
    ++stats_.other_first;
  }
  stats_.latencies_us.push_back(us);
  stats_.series.Add(now, us);
}

void FixTrader::Filled(const fix::Message& message) {
  const std::int64_t shares = message.Number(tag::kLastQty, 0);
  shares_.Filled(message.Get(tag::kSide) == "1", static_cast<long>(shares));
  if (stats_.measuring) ++stats_.fills;
}

void FixTrader::SendDue(Clock::time_point start, Clock::time_point now) {
  if (!logged_on()) return;
  // The total rate is split evenly: 1000 orders a second over 50 sessions makes 20 for each.
  const double per_second = options_.fix_rate / options_.fix_sessions;
  const std::uint64_t due = OrdersDue(start, now, per_second, phase_);
  while (offered_ < due && waiting_ < static_cast<std::size_t>(options_.fix_window)) {
    SendOrder(now);
    ++offered_;
  }
  // Orders the window held back are dropped and not made up later. With 12 due, 5 offered, 3
  // waiting and a window of 8, five are sent, two are added to skipped_, and offered_ becomes 12.
  if (offered_ < due) skipped_ += due - offered_, offered_ = due;
}

// Sends only the first order; from then on Answered sends the next one on each first report. The
// session must be logged on by now, since without a first order nothing sets the loop going.
void FixTrader::StartLoop() {
  looping_ = true;
  if (logged_on()) SendOrder(Clock::now());
}

void FixStats::Add(const FixStats& other) {
  // The samples themselves are joined, because percentiles of single loops cannot be combined into
  // one for the whole run.
  latencies_us.insert(latencies_us.end(), other.latencies_us.begin(), other.latencies_us.end());
  series.Merge(other.series);
  sent += other.sent, answered += other.answered, accepted += other.accepted;
  other_first += other.other_first;
  rejected += other.rejected, fills += other.fills, cancels += other.cancels;
  session_rejects += other.session_rejects, sequence_gaps += other.sequence_gaps;
  test_requests += other.test_requests, resend_requests += other.resend_requests;
  for (const auto& [text, count] : other.reject_reasons) reject_reasons[text] += count;
  for (const auto& [text, count] : other.cancel_reasons) cancel_reasons[text] += count;
}

namespace {

void PrintReasons(const char* title, const std::map<std::string, long>& reasons) {
  for (const auto& [text, count] : reasons) {
    std::printf("  %s %ld: \"%s\"\n", title, count, text.c_str());
  }
}

}  // namespace

void ReportFix(FixStats& total, std::size_t sessions, const Options& options, std::uint64_t skipped,
               std::size_t unanswered) {
  // The configured measuring time, not a measured one, is what the accepted rate is divided by.
  const double elapsed = options.seconds;
  if (options.fix_closed_loop) {
    std::printf("FIX sessions %zu, closed loop (next order on each first report), %.1f s\n",
                sessions, elapsed);
  } else {
    std::printf("FIX sessions %zu, offered %g NewOrderSingle per second, %.1f s\n", sessions,
                options.fix_rate, elapsed);
    std::printf("NewOrderSingle not sent because %d were already waiting: %llu\n",
                options.fix_window, static_cast<unsigned long long>(skipped));
  }
  std::printf(
      "NewOrderSingle sent %ld, answered %ld: accepted %ld (%.0f per second), rejected %ld; "
      "fills %ld, canceled %ld; still waiting at the end %zu\n",
      total.sent, total.answered, total.accepted, total.accepted / elapsed, total.rejected,
      total.fills, total.cancels, unanswered);
  std::vector<double>& l = total.latencies_us;
  std::printf(
      "order-to-first-ExecutionReport latency: p50 %.0f us, p99 %.0f us, p99.9 %.0f us, max %.0f "
      "us\n",
      Percentile(l, 0.50), Percentile(l, 0.99), Percentile(l, 0.999), Percentile(l, 1.0));
  if (total.other_first > 0) {
    std::printf("  answered first by a fill or cancel instead of New: %ld\n", total.other_first);
  }
  PrintReasons("rejected", total.reject_reasons);
  PrintReasons("canceled", total.cancel_reasons);
  // These four are counted whether or not measuring is on, unlike the order counts above, so they
  // also include warm-up.
  std::printf(
      "session, over the whole run: test requests %ld, resend requests %ld, session-level "
      "rejects %ld, sequence gaps %ld\n",
      total.test_requests, total.resend_requests, total.session_rejects, total.sequence_gaps);
}

}  // namespace zve::load
