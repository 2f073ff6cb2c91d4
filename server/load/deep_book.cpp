// Rests zve-load's deep book through book traders of the run's own, over the desktop protocol;
// the plan of what each rests is deep_book.h's, the measured load zve_load.cpp's.
#include "server/load/deep_book.h"

#include <array>
#include <asio.hpp>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/records.h"
#include "server/engine/order_text.h"

namespace zve::load {

namespace {

using asio::ip::tcp;
namespace rec = zv::records;

// Most of one book trader's orders waiting for their answer: enough to keep the venue busy,
// few enough that a trader's replies never near what a connection may hold unwritten.
constexpr std::size_t kBookWindow = 256;

// One book trader: logs on, sends its plan a window at a time and is done once every order has
// been answered (echoed, or refused with a notice).
class BookTrader : public std::enable_shared_from_this<BookTrader> {
 public:
  BookTrader(asio::io_context& io, Credentials credentials, std::vector<LoadOrder> plan)
      : socket_(io), retry_(io), credentials_(std::move(credentials)), plan_(std::move(plan)) {}

  void Start(const tcp::endpoint& endpoint) {
    socket_.async_connect(endpoint, [self = shared_from_this()](asio::error_code ec) {
      if (ec) throw std::runtime_error("connect: " + ec.message());
      self->socket_.set_option(tcp::no_delay(true));
      self->Write(self->LogOnRecord());
      self->Read();
    });
  }
  bool done() const { return number_ != 0 && answered_ == plan_.size(); }
  std::size_t refused() const { return refused_; }
  const std::string& first_refusal() const { return first_refusal_; }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  std::string LogOnRecord() const {
    std::string logon(rec::kAccountSize, '\0');
    logon.replace(0, 2, rec::kAccountCode);
    logon.replace(rec::account::kTraderId, credentials_.id.size(), credentials_.id);
    logon.replace(rec::account::kPassword, 12, credentials_.password);
    return logon;
  }

  std::string OrderRecord(const LoadOrder& load) const {
    engine::ParsedOrder order;
    order.side = load.buy ? engine::Side::kBuy : engine::Side::kSell;
    order.price = load.price_cents;
    order.shares = load.shares;
    order.instrument = kLoadInstrument;
    order.kind = engine::Kind::kLimit;
    order.tif = engine::TimeInForce::kGtc;  // the book stays across restarts
    order.trader = number_;
    return std::string(rec::kOrderCode) + engine::OrderText(order);
  }

  // Keeps the window full until the plan is sent.
  void SendMore() {
    std::string batch;
    while (sent_ < plan_.size() && sent_ - answered_ < kBookWindow) {
      batch += OrderRecord(plan_[sent_++]);
    }
    if (!batch.empty()) Write(batch);
  }

  void Write(const std::string& bytes) {
    pending_ += bytes;
    if (writing_) return;
    writing_ = true;
    in_flight_.swap(pending_);
    pending_.clear();
    asio::async_write(socket_, asio::buffer(in_flight_),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                        if (ec) throw std::runtime_error("write: " + ec.message());
                        self->writing_ = false;
                        if (!self->pending_.empty()) self->Write("");
                      });
  }

  void Read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                              if (ec) {
                                if (self->done()) return;  // closed by Close
                                throw std::runtime_error("read: " + ec.message());
                              }
                              self->buffer_.append(self->chunk_.data(), n);
                              self->Records();
                              self->Read();
                            });
  }

  void Records() {
    TakeWholeRecords(
        buffer_, [this](std::string_view code, std::string_view record) { Handle(code, record); });
  }

  // Executions and account records are what the book's orders would get if something traded
  // with them; the book trader has no use for them.
  void Handle(std::string_view code, std::string_view record) {
    if (code == rec::kAccountCode && number_ == 0) {
      number_ = std::atoi(std::string(record.substr(2, 6)).c_str());
      SendMore();
    } else if (code == rec::kOrderCode && number_ != 0 && answered_ < sent_) {
      Answered();
    } else if (code == rec::kNoticeCode) {
      Noticed(record.substr(rec::notice::kText));
    }
  }

  void Noticed(std::string_view text) {
    if (number_ == 0 && text.substr(0, 12) == "Log-on busy:") return RetryLogOn();
    if (number_ != 0 && text.substr(0, 13) == "Order refused" && answered_ < sent_) {
      if (refused_++ == 0) first_refusal_ = std::string(text.substr(0, text.find('\0')));
      return Answered();
    }
    throw std::runtime_error("unexpected notice for a book trader: " +
                             std::string(text.substr(0, text.find('\0'))));
  }

  void Answered() {
    ++answered_;
    SendMore();
  }

  void RetryLogOn() {
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (!ec) self->Write(self->LogOnRecord());
    });
  }

  tcp::socket socket_;
  asio::steady_timer retry_;
  Credentials credentials_;
  std::vector<LoadOrder> plan_;
  int number_ = 0;
  std::size_t sent_ = 0, answered_ = 0, refused_ = 0;
  std::string first_refusal_;
  std::array<char, 16384> chunk_{};
  std::string buffer_, pending_, in_flight_;
  bool writing_ = false;
};

// Runs one group of book traders to their end, or fails after a while: a server that stops
// answering ends the run instead of hanging it.
// Returns the orders refused, and the first refusal's text in `why`.
std::size_t RestGroup(asio::io_context& io, std::vector<std::shared_ptr<BookTrader>>& group,
                      std::string& why) {
  const auto give_up = Clock::now() + std::chrono::seconds(120);
  for (auto& t : group) {
    while (!t->done()) {
      if (Clock::now() > give_up) throw std::runtime_error("the deep book took over two minutes");
      io.run_for(std::chrono::milliseconds(5));
    }
  }
  std::size_t refused = 0;
  for (auto& t : group) {
    refused += t->refused();
    if (why.empty()) why = t->first_refusal();
    t->Close();
  }
  io.run_for(std::chrono::milliseconds(1));
  return refused;
}

}  // namespace

void RestDeepBook(const Options& options, std::vector<Credentials> traders) {
  if (options.deep_book <= 0) return;
  const auto begin = Clock::now();
  asio::io_context io{1};
  const tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
  std::size_t refused = 0;
  std::string why;
  for (std::size_t first = 0; first < traders.size(); first += options.logon_batch) {
    // The last group's closing left the context without work, which stops it.
    io.restart();
    std::vector<std::shared_ptr<BookTrader>> group;
    for (std::size_t i = first; i < std::min(traders.size(), first + options.logon_batch); ++i) {
      group.push_back(std::make_shared<BookTrader>(
          io, std::move(traders[i]), DeepBookPlan(options.deep_book, static_cast<int>(i))));
      group.back()->Start(endpoint);
    }
    refused += RestGroup(io, group, why);
  }
  const double took = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf(
      "deep book: %d GTC orders of %zu book traders, %d price levels a side (bids from %.2f "
      "down, asks from %.2f up), rested in %.1f s, refused %zu\n",
      options.deep_book, traders.size(), std::min(kDeepLevels, (options.deep_book + 1) / 2),
      kDeepBidTop / 100.0, kDeepAskBottom / 100.0, took, refused);
  if (!why.empty()) std::printf("deep book: first refusal: %s\n", why.c_str());
  std::fflush(stdout);
}

}  // namespace zve::load
