// A starter trading bot for the ZVE exchange's FIX 4.4 gateway, on QuickFIX. It logs on, asks
// for the best bid and offer once a second, rests one small quote on each side of the market
// (again once it has traded), buys a few shares at market now and then and sells back what it
// holds, prints every fill, and at the end cancels what is still open and logs out. The same
// bot in Python is zve_bot.py.
//
// FIX in two sentences: every message is a list of "tag=value" fields, the tag a number that
// names the field (35 is the message type, 55 the symbol, 38 the quantity); QuickFIX writes the
// header (who sends, to whom, the sequence number, the time), the length and the checksum, and
// answers the session's own messages (Heartbeat, TestRequest, resends) by itself.
#include <quickfix/Application.h>
#include <quickfix/MessageStore.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/SocketInitiator.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// CMake builds the bot with the path of the gateway's dictionary in the source tree; built by
// hand (g++ -std=c++14 zve_bot.cpp -lquickfix -pthread) it looks in the working folder.
#ifndef ZVE_BOT_DICTIONARY
#define ZVE_BOT_DICTIONARY "zve-fix44.xml"
#endif

namespace {

std::atomic<bool> g_stop{false};  // set by Ctrl-C
// The exchange checks the password as slowly as a desktop log-on (on purpose: guessing is
// slow too), and on a busy machine that may take many seconds.
const int kLogOnSeconds = 30;

struct Options {
  std::string host = "127.0.0.1", trader, password, symbol = "ZVN";
  std::string dictionary = ZVE_BOT_DICTIONARY;  // the gateway's list of messages and fields
  int port = 9878, seconds = 30, shares = 10;
};

// A price in cents as FIX writes it: "18.85".
std::string Dollars(long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
  return text;
}

long Cents(const std::string& dollars) {
  return std::lround(std::atof(dollars.c_str()) * 100);
}

// A field's value, or "" when the message does not carry it.
std::string Get(const FIX::FieldMap& m, int tag) {
  return m.isSetField(tag) ? m.getField(tag) : "";
}

// QuickFIX calls these methods from its own thread when messages come and go; the main thread
// runs the strategy once a second. Both touch the bot's state under mutex_.
class Bot : public FIX::Application {
 public:
  explicit Bot(const Options& options) : o_(options), run_(std::to_string(std::time(nullptr))) {}

  void onCreate(const FIX::SessionID& id) override { session_ = id; }
  void onLogon(const FIX::SessionID&) override { std::cout << "logged on" << std::endl; }
  void onLogout(const FIX::SessionID&) override {
    std::cout << "logged out" << std::endl;
    logged_out_ = true;
  }
  // The Logon (35=A) is the one message whose fields we add: Username (553) and Password
  // (554). ResetSeqNumFlag (141=Y) is added by QuickFIX (ResetOnLogon below): both sides count
  // from 1 again, so a second run is never "MsgSeqNum too low".
  void toAdmin(FIX::Message& m, const FIX::SessionID&) override {
    if (m.getHeader().getField(35) == "A") {
      m.setField(553, o_.trader);
      m.setField(554, o_.password);
    }
  }
  void fromAdmin(const FIX::Message& m,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue, FIX::RejectLogon) override {
    // A refused Logon comes back as a Logout (35=5) whose Text (58) says why.
    const std::string type = m.getHeader().getField(35);
    if ((type == "5" || type == "3") && m.isSetField(58)) {
      std::cout << "the exchange says: " << m.getField(58) << std::endl;
    }
  }
  void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {}
  void fromApp(const FIX::Message& m,
               const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                            FIX::IncorrectTagValue,
                                            FIX::UnsupportedMessageType) override {
    const std::string type = m.getHeader().getField(35);
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == "W") return OnSnapshot(m);
    if (type == "8") return OnExecutionReport(m);
    if (m.isSetField(58)) std::cout << "message " << type << ": " << m.getField(58) << std::endl;
  }

  // Once a second: ask for a fresh picture of the market and act on the last one. The messages
  // go out after the lock is let go, since QuickFIX's thread may wait for it meanwhile.
  void Tick() {
    std::vector<FIX::Message> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Decide(out);
    }
    for (FIX::Message& m : out) Send(m);
  }

  // Cancels every open order (OrderCancelRequest, F) and waits a little for the answers.
  void CancelAll() {
    std::vector<FIX::Message> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& order : open_) {
        FIX::Message f;
        f.getHeader().setField(35, "F");
        f.setField(11, NextId());     // ClOrdID of the cancel request itself
        f.setField(41, order.first);  // OrigClOrdID: the order to cancel
        f.setField(55, o_.symbol);
        f.setField(54, std::string(1, order.second));
        out.push_back(f);
      }
    }
    for (FIX::Message& m : out) Send(m);
    for (int i = 0; i < 30 && OpenOrders() > 0; ++i) Pause(100);
  }

  // Logout (35=5), then wait for the exchange's Logout in answer.
  void LogOut() {
    if (FIX::Session* s = FIX::Session::lookupSession(session_)) s->logout();
    for (int i = 0; i < 50 && !logged_out_; ++i) Pause(100);
  }

  bool LoggedOn() {
    FIX::Session* s = FIX::Session::lookupSession(session_);
    return s && s->isLoggedOn();
  }
  bool LoggedOut() const { return logged_out_; }
  std::size_t OpenOrders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
  }
  static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  // The strategy, run once a second with the lock held; what it sends goes into out.
  void Decide(std::vector<FIX::Message>& out) {
    // MarketDataRequest (V), a snapshot (263=0) of the best level (264=1), bids (269=0) and
    // offers (269=1), of one symbol. The answer is a MarketDataSnapshotFullRefresh (W).
    FIX::Message v;
    v.getHeader().setField(35, "V");
    v.setField(262, "md-" + std::to_string(++requests_));
    v.setField(263, "0");
    v.setField(264, "1");
    FIX::Group types(267, 269);
    types.setField(269, "0");
    v.addGroup(types);
    types.setField(269, "1");
    v.addGroup(types);
    FIX::Group symbols(146, 55);
    symbols.setField(55, o_.symbol);
    v.addGroup(symbols);
    out.push_back(v);
    if (bid_ <= 0 || ask_ <= 0) return;  // no two-sided market yet
    // Quotes: one buy a little under the best bid and one sell a little over the best offer.
    // They rest on the book until someone trades with them; a side whose quote is gone is
    // quoted again here, at the new prices. At the end we cancel them.
    if (!open_.count(buy_quote_)) buy_quote_ = NewOrder(out, '1', o_.shares, bid_ - 5);
    if (!open_.count(sell_quote_)) sell_quote_ = NewOrder(out, '2', o_.shares, ask_ + 5);
    // Trades: every few seconds, buy at market when flat; sell back whatever we hold, also what
    // a quote bought or sold.
    if (open_.count(taking_)) return;  // the last one is still working
    if (position_ != 0) {
      taking_ = NewOrder(out, position_ > 0 ? '2' : '1', std::labs(position_), 0);
    } else if (++idle_ >= 3) {
      idle_ = 0;
      taking_ = NewOrder(out, '1', o_.shares, 0);
    }
  }

  // Each ClOrdID (11) must be new for the trader, also across runs: the run's start time and a
  // counter.
  std::string NextId() { return run_ + "-" + std::to_string(++orders_); }

  void Send(FIX::Message& m) {
    try {
      FIX::Session::sendToTarget(m, session_);
    } catch (const FIX::SessionNotFound&) {
    }
  }

  // NewOrderSingle (D): side 1 buy or 2 sell, a limit (40=2) at the price, or at market (40=1)
  // when cents is 0. The exchange answers with an ExecutionReport (8): New, then fills.
  std::string NewOrder(std::vector<FIX::Message>& out, char side, long shares, long cents) {
    FIX::Message d;
    const std::string id = NextId();
    d.getHeader().setField(35, "D");
    d.setField(11, id);
    d.setField(55, o_.symbol);
    d.setField(54, std::string(1, side));
    d.setField(38, std::to_string(shares));
    d.setField(40, cents > 0 ? "2" : "1");
    if (cents > 0) d.setField(44, Dollars(cents));
    d.setField(59, "0");  // a day order
    d.setField(60, FIX::UtcTimeStampConvertor::convert(FIX::UtcTimeStamp()));
    open_[id] = side;
    std::cout << "order " << id << ": " << (side == '1' ? "buy " : "sell ") << shares << " "
              << o_.symbol << (cents > 0 ? " at " + Dollars(cents) : " at market") << std::endl;
    out.push_back(d);
    return id;
  }

  // The snapshot's entries are a repeating group (268): type (269) 0 bid or 1 offer, price 270.
  void OnSnapshot(const FIX::Message& m) {
    if (!m.isSetField(268)) return;
    for (int i = 1; i <= std::atoi(m.getField(268).c_str()); ++i) {
      const FIX::FieldMap& entry = m.getGroupRef(i, 268);
      const long cents = Cents(entry.getField(270));
      if (entry.getField(269) == "0") bid_ = cents;
      if (entry.getField(269) == "1") ask_ = cents;
    }
  }

  // ExecType (150): 0 New, F a fill (LastQty 32 at LastPx 31), 4 Canceled, 8 Rejected, C
  // Expired. OrdStatus (39) 2, 4, 8 and C mean the order is over.
  void OnExecutionReport(const FIX::Message& m) {
    const std::string id = Get(m, 11), exec = Get(m, 150), status = Get(m, 39);
    if (exec == "F") {
      const long qty = std::atol(m.getField(32).c_str());
      const bool bought = m.getField(54) == "1";
      position_ += bought ? qty : -qty;
      std::cout << "FILL " << (bought ? "bought " : "sold ") << qty << " " << m.getField(55)
                << " at " << m.getField(31) << " (order " << id << "), position now " << position_
                << std::endl;
    } else if (exec == "8") {
      std::cout << "order " << id << " rejected: " << Get(m, 58) << std::endl;
    } else if (exec == "4") {
      std::cout << "order " << (m.isSetField(41) ? m.getField(41) : id) << " canceled"
                << (m.isSetField(58) ? ": " + m.getField(58) : "") << std::endl;
    }
    if (status == "2" || status == "4" || status == "8" || status == "C") {
      open_.erase(id);
      if (m.isSetField(41)) open_.erase(m.getField(41));
    }
  }

  const Options o_;
  const std::string run_;
  FIX::SessionID session_;
  std::atomic<bool> logged_out_{false};
  std::mutex mutex_;
  std::map<std::string, char> open_;  // open orders: ClOrdID and side
  long bid_ = 0, ask_ = 0, position_ = 0;
  int requests_ = 0, orders_ = 0, idle_ = 2;
  std::string buy_quote_, sell_quote_, taking_;  // ClOrdIDs: the quotes, the last market order
};

// The session's settings, as QuickFIX would read them from a settings file.
FIX::SessionSettings Settings(const Options& o) {
  FIX::Dictionary d;
  d.setString("ConnectionType", "initiator");
  d.setString("SocketConnectHost", o.host);
  d.setInt("SocketConnectPort", o.port);
  d.setInt("HeartBtInt", 30);            // a Heartbeat each way after 30 s of silence
  d.setString("StartTime", "00:00:00");  // the same start and end: the session runs all day
  d.setString("EndTime", "00:00:00");
  d.setBool("ResetOnLogon", true);       // 141=Y on the Logon
  d.setBool("UseDataDictionary", true);  // needed to read repeating groups such as 268
  d.setString("DataDictionary", o.dictionary);
  d.setBool("AllowUnknownMsgFields", true);
  d.setInt("ReconnectInterval", 3600);  // one connection: this bot does not reconnect
  FIX::SessionSettings settings;
  settings.set(FIX::SessionID("FIX.4.4", o.trader, "ZVE"), d);  // SenderCompID is the trader
  return settings;
}

// Flags come in pairs: "--port 9878". False on an unknown flag or a missing value.
bool ReadOptions(int argc, char** argv, Options& o) {
  if (const char* env = std::getenv("ZVE_PASSWORD")) o.password = env;
  const std::map<std::string, std::string*> texts = {{"--host", &o.host},
                                                     {"--trader", &o.trader},
                                                     {"--password", &o.password},
                                                     {"--symbol", &o.symbol},
                                                     {"--dictionary", &o.dictionary}};
  const std::map<std::string, int*> numbers = {
      {"--port", &o.port}, {"--shares", &o.shares}, {"--seconds", &o.seconds}};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (texts.count(argv[i])) {
      *texts.at(argv[i]) = argv[i + 1];
    } else if (numbers.count(argv[i])) {
      *numbers.at(argv[i]) = std::atoi(argv[i + 1]);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !o.trader.empty() && !o.password.empty() && o.port > 0 && o.shares > 0;
}

// Waits for the log-on's answer; false when it did not come (a Logout, Ctrl-C or the time).
bool WaitForLogOn(Bot& bot) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kLogOnSeconds);
  while (!bot.LoggedOn() && !bot.LoggedOut() && !g_stop && std::chrono::steady_clock::now() < end)
    Bot::Pause(50);
  return bot.LoggedOn();
}

// The strategy once a second for that many seconds, or until Ctrl-C or a Logout.
void Trade(Bot& bot, int seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  Clock::time_point next = Clock::now();
  while (!g_stop && !bot.LoggedOut() && Clock::now() < end) {
    if (Clock::now() >= next) {
      bot.Tick();
      next += std::chrono::seconds(1);
    }
    Bot::Pause(50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ReadOptions(argc, argv, o)) {
    std::cerr << "usage: zve_bot --trader ID [--host 127.0.0.1] [--port 9878] [--seconds 30]\n"
                 "       [--symbol ZVN] [--shares 10] [--dictionary zve-fix44.xml]\n"
                 "       the password from ZVE_PASSWORD or --password\n";
    return 2;
  }
  std::signal(SIGINT, [](int) { g_stop = true; });
  try {
    Bot bot(o);
    FIX::MemoryStoreFactory store;  // sequence numbers in memory: each run starts at 1
    FIX::SocketInitiator initiator(bot, store, Settings(o));
    initiator.start();  // connects and sends the Logon on QuickFIX's own thread
    if (!WaitForLogOn(bot)) {
      std::cerr << "could not log on to " << o.host << ":" << o.port << std::endl;
      initiator.stop(true);
      return 1;
    }
    Trade(bot, o.seconds);
    if (!bot.LoggedOut()) {
      bot.CancelAll();
      bot.LogOut();
    }
    initiator.stop(true);
    std::cout << "done, " << bot.OpenOrders() << " orders left open" << std::endl;
    return bot.OpenOrders() == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
}
