// The FIX gateway on QuickFIX: one acceptor session per trader ID, driven with the bytes of
// connections the network layer owns. A connection's Logon is checked by the exchange before any
// session sees it, and without its password, so that neither a stranger's Logon (a reset of the
// sequence numbers, say) nor the password ever reaches QuickFIX, its store or a log. Orders,
// cancels and status requests go to the venue; its reports and the books' pictures come back
// here as FIX messages.
#include "server/fix/gateway.h"

#include <sys/stat.h>

#include <quickfix/Application.h>
#include <quickfix/Dictionary.h>
#include <quickfix/Exceptions.h>
#include <quickfix/Message.h>
#include <quickfix/Responder.h>
#include <quickfix/Session.h>
#include <quickfix/SessionFactory.h>
#include <quickfix/SessionID.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "link/instruments.h"
#include "server/fix/quickfix_store.h"
#include "server/fix/tags.h"

namespace zve {
namespace fix {

const char* DictionaryText();  // the checked-in dictionary, built in

namespace {

constexpr char kSoh = '\x01';
constexpr const char* kBeginString = "FIX.4.4";
constexpr const char* kRefused = "Log-on refused: unknown ID or wrong password.";
// Addresses whose refusals are counted per trader; past it the first in order is forgotten.
constexpr std::size_t kMaxRefusalAddresses = 16;
// Market-data subscriptions a connection may hold at once.
constexpr std::size_t kMaxSubscriptions = 16;
constexpr int kInstruments = static_cast<int>(zv::instruments::kCount);

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The bytes a password passed through are overwritten before they are freed.
void Wipe(std::string& s) {
  volatile char* p = &s[0];
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// Trader IDs name the session's files in the store, so only IDs that are safe as file names get
// a FIX session.
bool SafeId(const std::string& id) {
  if (id.empty() || id.size() > 32 || id[0] == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Takes one whole message off the front of the buffer: 1 taken, 0 not whole yet, -1 not FIX.
// first: the connection's first message, framed as FirstFrameOf does.
int TakeMessage(std::string& buffer, std::string& out, std::size_t max, bool first) {
  std::size_t total = 0;
  const Frame frame = first ? FirstFrameOf(buffer, max, &total) : FrameOf(buffer, max, &total);
  if (frame != Frame::kWhole) return frame == Frame::kPartial ? 0 : -1;
  out.assign(buffer, 0, total);
  std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total), '\0');
  buffer.erase(0, total);
  return 1;
}

std::string Field(const FIX::FieldMap& map, int tag) {
  return map.isSetField(tag) ? map.getField(tag) : std::string();
}

int SymbolIndex(const std::string& symbol) {
  for (int i = 0; i < kInstruments; ++i) {
    if (symbol == zv::instruments::kSymbols[i]) return i;
  }
  return -1;
}

// An order's symbol as a report names it: the instrument's, or what was sent when it names
// none ("[N/A]", FIX's word for no symbol, when nothing was).
std::string SymbolOf(const venue::ClientOrder& o) {
  if (o.instrument >= 0 && o.instrument < kInstruments) {
    return zv::instruments::kSymbols[o.instrument];
  }
  return o.symbol.empty() ? "[N/A]" : o.symbol;
}

std::string Cents(std::int64_t cents) {
  const std::int64_t whole = cents / 100, part = cents % 100;
  return std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part);
}

// A price in the form "123", "123.4" or "123.45" (trailing zeros past the cents are allowed):
// cents, or -1 when it is no such number, -2 when it has more than two decimals.
std::int64_t PriceCents(const std::string& text) {
  std::int64_t whole = 0, cents = 0;
  std::size_t i = 0, digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (whole > 1'000'000) return -1;
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    std::size_t decimals = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++decimals, ++digits) {
      if (decimals >= 2 && text[i] != '0') return -2;
      if (decimals < 2) cents = cents * 10 + (text[i] - '0');
    }
    if (decimals == 1) cents *= 10;
  }
  if (i != text.size() || digits == 0) return -1;
  return whole * 100 + cents;
}

std::string TransactTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d:%02d:%02d.%03d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

char OrdStatus(venue::OrderState state) {
  switch (state) {
    case venue::OrderState::kNew:
      return '0';
    case venue::OrderState::kPartiallyFilled:
      return '1';
    case venue::OrderState::kFilled:
      return '2';
    case venue::OrderState::kCanceled:
      return '4';
    case venue::OrderState::kExpired:
      return 'C';
    case venue::OrderState::kRejected:
      break;
  }
  return '8';
}

char ExecType(venue::ReportType type) {
  switch (type) {
    case venue::ReportType::kNew:
      return '0';
    case venue::ReportType::kTrade:
      return 'F';
    case venue::ReportType::kCanceled:
      return '4';
    case venue::ReportType::kExpired:
      return 'C';
    case venue::ReportType::kStatus:
      return 'I';
    case venue::ReportType::kRejected:
    case venue::ReportType::kCancelRejected:
      break;
  }
  return '8';
}

// An order's TimeInForce as FIX writes it.
const char* TimeInForceOf(const venue::ClientOrder& o) {
  if (o.immediacy == 'I') return "3";
  if (o.immediacy == 'F') return "4";
  return o.gtc ? "1" : "0";
}

// The refusal of an order's form, or empty when the venue may judge it. Missing required
// fields throw FieldNotFound, which the session answers with a Reject.
std::string ReadOrder(const FIX::Message& m, venue::ClientOrder& o) {
  o.client_id = m.getField(tag::kClOrdId);
  const std::string symbol = m.getField(tag::kSymbol), side = m.getField(tag::kSide),
                    qty = m.getField(tag::kOrderQty);
  const std::string type = m.getField(tag::kOrdType), tif = Field(m, tag::kTimeInForce),
                    inst = Field(m, tag::kExecInst);
  o.instrument = SymbolIndex(symbol);
  if (o.instrument < 0) o.symbol = symbol;
  o.buy = side == "1";
  o.kind = type == "2" ? 'L' : type == "3" ? 'S' : 'M';
  o.gtc = tif == "1";
  o.immediacy = tif == "3" ? 'I' : tif == "4" ? 'F' : 'R';
  o.aon = inst == "G";
  const std::int64_t shares = PriceCents(qty);
  o.shares = shares > 0 && shares % 100 == 0 ? shares / 100 : 0;
  if (o.instrument < 0) return "Unknown symbol.";
  if (side != "1" && side != "2") return "Side must be 1 (buy) or 2 (sell).";
  if (o.shares < 1 || o.shares > 9'999'999) {
    return "OrderQty must be a whole number from 1 to 9999999.";
  }
  if (type == "4") return "Stop-limit orders are not supported.";
  if (type != "1" && type != "2" && type != "3") {
    return "OrdType must be 1 (market), 2 (limit) or 3 (stop).";
  }
  if (!tif.empty() && tif != "0" && tif != "1" && tif != "3" && tif != "4") {
    return "TimeInForce must be 0 (day), 1 (GTC), 3 (immediate or cancel) or 4 (fill or kill).";
  }
  if (o.kind == 'S' && o.immediacy != 'R') {
    return "Stop orders cannot be immediate-or-cancel or fill-or-kill; use TimeInForce 0 or 1.";
  }
  if (!inst.empty() && inst != "G") return "ExecInst G (all or none) is the only one supported.";
  if (o.kind == 'M') return "";
  const int price_tag = o.kind == 'L' ? tag::kPrice : tag::kStopPx;
  const char* name = o.kind == 'L' ? "Price" : "StopPx";
  if (!m.isSetField(price_tag)) return std::string("This order type needs a ") + name + ".";
  const std::int64_t cents = PriceCents(m.getField(price_tag));
  if (cents == -2) return std::string(name) + " has more than two decimals.";
  if (cents < 1 || cents > 999'999) return std::string(name) + " must be from 0.01 to 9999.99.";
  o.price_cents = cents;
  return "";
}

// The framing of the bytes from the BodyLength field on, begin_end past the BeginString's SOH.
Frame FrameAfterBegin(const std::string& bytes, std::size_t begin_end, std::size_t max,
                      std::size_t* total) {
  static const std::string length_tag = "9=";
  const std::size_t have = std::min(bytes.size() - begin_end, length_tag.size());
  if (bytes.compare(begin_end, have, length_tag, 0, have) != 0) return Frame::kNotFix;
  const std::size_t digits_at = begin_end + length_tag.size();
  if (bytes.size() < digits_at) return Frame::kPartial;
  const std::size_t length_end = bytes.find(kSoh, digits_at);
  const std::size_t digits_end = length_end == std::string::npos ? bytes.size() : length_end;
  std::size_t length = 0;
  for (std::size_t i = digits_at; i < digits_end; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9' || length > max) return Frame::kNotFix;
    length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
  }
  if (length_end == std::string::npos) {
    return bytes.size() > digits_at + 8 ? Frame::kNotFix : Frame::kPartial;
  }
  const std::size_t whole = length_end + 1 + length + 7;  // "10=nnn" and its SOH
  if (length_end == digits_at || whole > max) return Frame::kNotFix;
  if (bytes.size() < whole) return Frame::kPartial;
  if (bytes.compare(whole - 7, 3, "10=") != 0 || bytes[whole - 1] != kSoh) return Frame::kNotFix;
  if (total) *total = whole;
  return Frame::kWhole;
}

bool VersionChar(char c) {
  return c == '.' || c == 'T' || (c >= '0' && c <= '9');
}

// The dictionary goes into the store's folder, where QuickFIX reads it by name.
std::string WriteDictionary(const std::string& store_folder) {
  const std::string path = store_folder + "/zve-fix44.xml";
  std::ofstream out(path, std::ios::trunc);
  out << DictionaryText();
  if (!out.flush()) throw std::runtime_error("cannot write the FIX dictionary " + path);
  ::chmod(path.c_str(), 0600);
  return path;
}

FIX::Dictionary SessionSettings(const std::string& store_folder) {
  FIX::Dictionary d;
  d.setString("ConnectionType", "acceptor");
  // One session a day, from midnight UTC, when the market is closed: the store starts again.
  d.setString("StartTime", "00:00:00");
  d.setString("EndTime", "00:00:00");
  // Repeating groups are read by the dictionary's definitions; fields it does not name pass,
  // and values are judged by the gateway, which says what is wrong with them.
  d.setBool("UseDataDictionary", true);
  d.setString("DataDictionary", WriteDictionary(store_folder));
  d.setBool("AllowUnknownMsgFields", true);
  d.setBool("ValidateUserDefinedFields", false);
  d.setBool("ValidateFieldsOutOfOrder", false);
  d.setBool("PersistMessages", true);
  d.setBool("ResetOnLogon", false);
  d.setBool("ResetOnLogout", false);
  d.setBool("ResetOnDisconnect", false);
  d.setBool("CheckLatency", false);
  d.setBool("RefreshOnLogon", false);
  return d;
}

}  // namespace

Frame FrameOf(const std::string& bytes, std::size_t max, std::size_t* total) {
  static const std::string begin = std::string("8=") + kBeginString + kSoh;
  const std::size_t have = std::min(bytes.size(), begin.size());
  if (bytes.compare(0, have, begin, 0, have) != 0) return Frame::kNotFix;
  if (bytes.size() < begin.size()) return Frame::kPartial;
  return FrameAfterBegin(bytes, begin.size(), max, total);
}

// The first message's BeginString may be any of FIX's ("FIX." or "FIXT." and a version), so
// that a Logon of another version is read far enough to be told which one this exchange speaks.
Frame FirstFrameOf(const std::string& bytes, std::size_t max, std::size_t* total) {
  static const std::string start = "8=FIX";
  constexpr std::size_t kMaxVersion = 8;  // what may follow "FIX": "T.1.1", ".4.4"
  const std::size_t have = std::min(bytes.size(), start.size());
  if (bytes.compare(0, have, start, 0, have) != 0) return Frame::kNotFix;
  std::size_t end = start.size();
  while (end < bytes.size() && end < start.size() + kMaxVersion && VersionChar(bytes[end])) ++end;
  if (end == bytes.size())
    return end < start.size() + kMaxVersion ? Frame::kPartial : Frame::kNotFix;
  if (bytes[end] != kSoh || end == start.size()) return Frame::kNotFix;
  const Frame frame = FrameAfterBegin(bytes, end + 1, max, total);
  if (frame == Frame::kNotFix) return frame;
  // The field after BodyLength is MsgType: once it is whole, anything but a Logon ends here.
  const std::size_t type_at = bytes.find(kSoh, end + 1);
  if (type_at == std::string::npos) return frame;
  static const std::string logon = "35=A";
  const std::size_t type_end = bytes.find(kSoh, type_at + 1);
  if (type_end == std::string::npos) {
    const std::size_t seen = std::min(bytes.size() - type_at - 1, logon.size());
    return bytes.compare(type_at + 1, seen, logon, 0, seen) == 0 ? frame : Frame::kNotFix;
  }
  return bytes.compare(type_at + 1, type_end - type_at - 1, logon) == 0 ? frame : Frame::kNotFix;
}

class Gateway::Impl final : public FIX::Application {
 public:
  Impl(GatewayConfig config, Exchange exchange)
      : config_(std::move(config)),
        exchange_(std::move(exchange)),
        settings_(SessionSettings(config_.store_folder)),
        stores_(config_.store_folder, config_.store,
                [this](const std::string& line) { Log(line); }),
        factory_(*this, stores_, nullptr) {}
  ~Impl() override {
    EndTurn();
    for (auto& entry : sessions_) factory_.destroy(entry.second);
  }
  void EndTurn();

  void Opened(LinkId id, const std::string& address);
  void Received(LinkId id, const char* bytes, std::size_t size);
  void Closed(LinkId id);
  void Unwritten(LinkId id, std::size_t bytes);
  void Tick();
  void LogOnAnswered(LinkId id, int number, const std::string& refusal);
  void LogOff(LinkId id, const std::string& text);
  bool LoggedOn(LinkId id) const {
    auto it = links_.find(id);
    return it != links_.end() && it->second->state == State::kLoggedOn;
  }
  void Deliver(const std::vector<venue::OrderReport>& reports);
  void Publish(const std::vector<venue::DepthPicture>& pictures);
  void News(const std::string& line, bool always);

  // FIX::Application, on the gateway's thread inside the session's calls.
  void onCreate(const FIX::SessionID&) override {}
  void onLogon(const FIX::SessionID& sid) override;
  void onLogout(const FIX::SessionID&) override {}
  void toAdmin(FIX::Message&, const FIX::SessionID&) override {}
  void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {}
  void fromAdmin(const FIX::Message&,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue, FIX::RejectLogon) override {}
  void fromApp(const FIX::Message& message,
               const FIX::SessionID& sid) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                FIX::IncorrectTagValue,
                                                FIX::UnsupportedMessageType) override;

 private:
  struct Subscription {
    std::string req_id;
    unsigned instruments = 0;  // bit per instrument
    bool bids = false, offers = false, trades = false;
    std::size_t depth = venue::kDepthLevels;
    std::array<venue::DepthPicture, kInstruments> sent{};
    std::array<bool, kInstruments> shown{};
  };
  enum class State { kAwaitingLogon, kChecking, kLoggedOn, kClosing };
  struct Link final : FIX::Responder {
    Link(Impl& gateway, LinkId link_id) : impl(gateway), id(link_id) {}
    // What a session sends waits for the end of the gateway's turn, when its store is written.
    bool send(const std::string& bytes) override {
      unwritten += bytes.size();
      if (out.empty()) impl.to_write_.push_back(id);
      out += bytes;
      return true;
    }
    void disconnect() override { impl.CloseAfterTurn(id); }
    Impl& impl;
    LinkId id;
    std::string address, buffer, trader_id;
    State state = State::kAwaitingLogon;
    std::int64_t opened_ms = SteadyMs();
    FIX::Message logon;             // without its password
    std::vector<std::string> held;  // what came while the log-on was checked
    std::size_t held_bytes = 0, unwritten = 0;
    std::string out;                  // sent during this turn
    FIX::Session* session = nullptr;  // while logged on
    std::vector<Subscription> subscriptions;
  };

  void Log(const std::string& line) {
    if (exchange_.log) exchange_.log(line);
  }
  Link* Find(LinkId id) {
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second.get();
  }
  Link* Active(const std::string& trader_id) {
    auto it = active_.find(trader_id);
    return it == active_.end() ? nullptr : it->second;
  }
  void Close(Link& link, const std::string& why);
  void CloseAfterTurn(LinkId id) { to_close_.push_back(id); }
  bool WithinRequestRate(const std::string& trader_id);
  void RefuseRequest(Link& link, const FIX::Message& m, const std::string& type);
  void Take(Link& link, std::string& message);
  void FirstMessage(Link& link, std::string& message);
  std::string WrongAddress(const FIX::Header& header) const;
  void Pass(Link& link, std::string& message);
  void Refuse(Link& link, const std::string& sender, const std::string& seq,
              const std::string& text, const std::string& begin = "",
              const std::string& target = "");
  void CountRefusal(const std::string& trader_id, const std::string& address);
  void CatchUp(FIX::Session& session, const Link& link);
  FIX::Session* SessionFor(const std::string& trader_id, bool create);
  void Send(FIX::Session& session, FIX::Message& message);

  void NewOrder(Link& link, const FIX::Message& m);
  void MarketDataRequest(Link& link, const FIX::Message& m);
  void RejectMarketData(Link& link, const std::string& req_id, char reason,
                        const std::string& text);
  void Snapshot(Link& link, const Subscription& s, int instrument);
  void Update(Link& link, Subscription& s, int instrument);
  void SendMarketData(Link& link);
  FIX::Message ReportMessage(const venue::OrderReport& r) const;

  GatewayConfig config_;
  Exchange exchange_;
  FIX::Dictionary settings_;
  StoreFactory stores_;
  FIX::SessionFactory factory_;
  std::map<LinkId, std::unique_ptr<Link>> links_;
  std::map<std::string, FIX::Session*> sessions_;  // by trader ID, created once
  std::map<std::string, Link*> active_;            // trader ID -> its logged-on connection
  // Known traders' refusals since their last log-on: trader ID -> address -> Logouts sent.
  std::map<std::string, std::map<std::string, int>> refusals_;
  std::array<venue::DepthPicture, kInstruments> latest_{};
  std::array<bool, kInstruments> pictured_{};
  // Links with output of this turn, and links to close once it is written.
  std::vector<LinkId> to_write_, to_close_;
  // Status and market-data requests each session may still make: a bucket refilled at the
  // configured rate, up to one second's worth.
  struct Budget {
    double left = 0;
    std::int64_t at_ms = 0;
  };
  std::map<std::string, Budget> request_budgets_;
};

// Persist before send: a turn's messages reach the session's files, in one write each, before
// any of its bytes are handed to a socket, so that what a peer received is there to resend
// after a restart, a kill included.
void Gateway::Impl::EndTurn() {
  stores_.FlushAll();
  std::vector<LinkId> writes, closes;
  writes.swap(to_write_);
  closes.swap(to_close_);
  for (LinkId id : writes) {
    Link* link = Find(id);
    if (!link || link->out.empty()) continue;
    std::string bytes;
    bytes.swap(link->out);
    exchange_.write(id, bytes);
  }
  for (LinkId id : closes) exchange_.close(id);
}

void Gateway::Impl::Opened(LinkId id, const std::string& address) {
  std::unique_ptr<Link> link(new Link(*this, id));
  link->address = address;
  links_[id] = std::move(link);
}

void Gateway::Impl::Close(Link& link, const std::string& why) {
  if (link.state == State::kClosing) return;
  Log("fix connection " + std::to_string(link.id) + " closing: " + why);
  link.state = State::kClosing;
  CloseAfterTurn(link.id);
}

void Gateway::Impl::Received(LinkId id, const char* bytes, std::size_t size) {
  Link* link = Find(id);
  if (!link || link->state == State::kClosing) return;
  link->buffer.append(bytes, size);
  std::string message;
  while (link->state != State::kClosing) {
    const bool first = link->state == State::kAwaitingLogon;
    const int taken = TakeMessage(link->buffer, message, config_.max_message, first);
    if (taken < 0) return Close(*link, "not a FIX 4.4 message, or one too long");
    if (taken == 0) break;
    Take(*link, message);
    Wipe(message);
    link = Find(id);  // a session's call may have closed it
    if (!link) return;
  }
}

void Gateway::Impl::Take(Link& link, std::string& message) {
  switch (link.state) {
    case State::kAwaitingLogon:
      return FirstMessage(link, message);
    case State::kChecking:
      link.held_bytes += message.size();
      if (link.held_bytes > config_.max_message * 4) {
        return Close(link, "too much sent before the log-on was answered");
      }
      link.held.push_back(message);
      return;
    case State::kLoggedOn:
      return Pass(link, message);
    case State::kClosing:
      return;
  }
}

// The first message must be a Logon to this exchange whose Username is its SenderCompID and
// which carries a password; its password leaves the message here. A Logon of another FIX
// version or to another target is told what this exchange expects, which is no secret; any
// other fault gets the refusal that names no field, as a wrong password does.
void Gateway::Impl::FirstMessage(Link& link, std::string& message) {
  FIX::Message logon;
  try {
    logon = FIX::Message(message, true);
  } catch (const std::exception&) {
    return Close(link, "unreadable first message");
  }
  const FIX::Header& header = logon.getHeader();
  if (Field(header, tag::kMsgType) != "A") return Close(link, "first message not a Logon");
  const std::string sender = Field(header, tag::kSenderCompId),
                    seq = Field(header, tag::kMsgSeqNum), begin = Field(header, tag::kBeginString);
  std::string password = Field(logon, tag::kPassword);
  logon.removeField(tag::kPassword);
  const std::string wrong = WrongAddress(header);
  if (!wrong.empty()) {
    Wipe(password);
    Log("fix log-on refused on connection " + std::to_string(link.id) + " from " + link.address +
        ": " + wrong);
    return Refuse(link, sender, seq, "Log-on refused: " + wrong + ".", begin,
                  Field(header, tag::kTargetCompId));
  }
  if (sender.empty() || Field(logon, tag::kUsername) != sender || password.empty() ||
      !SafeId(sender)) {
    Wipe(password);
    Log("fix log-on refused on connection " + std::to_string(link.id) + " from " + link.address +
        ": not a Logon this exchange takes");
    return Refuse(link, sender, seq, kRefused);
  }
  link.trader_id = sender;
  link.logon = logon;
  link.state = State::kChecking;
  exchange_.log_on(link.id, sender, password);
  Wipe(password);
}

// What a Logon may be told it got wrong: the version it speaks or the party it addresses;
// empty when both are this exchange's.
std::string Gateway::Impl::WrongAddress(const FIX::Header& header) const {
  if (Field(header, tag::kBeginString) != kBeginString) {
    return std::string("BeginString must be ") + kBeginString;
  }
  if (Field(header, tag::kTargetCompId) != config_.comp_id) {
    return "TargetCompID must be " + config_.comp_id;
  }
  return "";
}

// A message of a logged-on connection goes to its session; a password in it goes no further.
void Gateway::Impl::Pass(Link& link, std::string& message) {
  FIX::Session* session = link.session;
  try {
    static const std::string password_field =
        std::string(1, kSoh) + std::to_string(tag::kPassword) + "=";
    if (message.find(password_field) == std::string::npos) {
      session->next(message, FIX::UtcTimeStamp());
      return;
    }
    FIX::Message parsed(message, true);
    parsed.removeField(tag::kPassword);
    session->next(parsed, FIX::UtcTimeStamp());
  } catch (const std::exception& e) {
    Close(link, std::string("session error: ") + e.what());
  }
}

void Gateway::Impl::LogOnAnswered(LinkId id, int number, const std::string& refusal) {
  Link* link = Find(id);
  if (!link || link->state != State::kChecking) return;
  const std::string sender = link->trader_id, seq = Field(link->logon.getHeader(), tag::kMsgSeqNum);
  if (number > 0 && (!refusal.empty() || Active(sender))) CountRefusal(sender, link->address);
  if (!refusal.empty() || number <= 0) {
    return Refuse(*link, sender, seq, refusal.empty() ? kRefused : refusal);
  }
  if (Active(sender)) {
    return Refuse(*link, sender, seq,
                  "Log-on refused: this trader's FIX session is already in use.");
  }
  FIX::Session* session = SessionFor(sender, true);
  if (!session) return Refuse(*link, sender, seq, kRefused);
  link->session = session;
  link->state = State::kLoggedOn;
  active_[sender] = link;
  session->setResponder(link);
  try {
    CatchUp(*session, *link);
    session->logon();  // enabled again after an operator's log-off
    session->next(link->logon, FIX::UtcTimeStamp());
  } catch (const std::exception& e) {
    return Close(*link, std::string("log-on failed: ") + e.what());
  }
  std::vector<std::string> held;
  held.swap(link->held);
  for (std::string& message : held) {
    if (!Find(id) || link->state != State::kLoggedOn) break;
    Pass(*link, message);
    Wipe(message);
  }
}

// An engine counts every message it receives, a refusal's Logout made outside its session too,
// so the trader's own engine expects the session's numbers to be ahead by the refusals it was
// sent. Those are counted per address, in memory: a trader that mistyped its password finds its
// numbers in step at its next Logon from there, and guesses from elsewhere move nothing.
void Gateway::Impl::CountRefusal(const std::string& trader_id, const std::string& address) {
  auto& counts = refusals_[trader_id];
  if (!counts.count(address) && counts.size() >= kMaxRefusalAddresses) {
    counts.erase(counts.begin());
  }
  ++counts[address];
}

void Gateway::Impl::CatchUp(FIX::Session& session, const Link& link) {
  auto trader = refusals_.find(link.trader_id);
  if (trader == refusals_.end()) return;
  auto it = trader->second.find(link.address);
  if (it == trader->second.end()) return;
  const int missed = it->second;
  trader->second.erase(it);
  if (trader->second.empty()) refusals_.erase(trader);
  // A reset starts both sides at 1 whatever came before.
  if (Field(link.logon, tag::kResetSeqNumFlag) == "Y") return;
  session.setNextSenderMsgSeqNum(session.getExpectedSenderNum() + missed);
}

// The session sends its Logout at once, after everything it sent before, and the connection
// closes once that is written. It does not wait for the engine's answering Logout: an operator's
// enable may let the trader in again at once, and an engine that never answers would hold the
// session until the wait ran out.
void Gateway::Impl::LogOff(LinkId id, const std::string& text) {
  Link* link = Find(id);
  if (!link || link->state != State::kLoggedOn) return;
  try {
    link->session->logout(text);
    link->session->next(FIX::UtcTimeStamp());
  } catch (const std::exception& e) {
    Log(std::string("fix log-off: ") + e.what());
  }
  active_.erase(link->trader_id);
  try {
    link->session->disconnect();  // its numbers stay; its next Logon enables it again
  } catch (const std::exception& e) {
    Log(std::string("fix disconnect: ") + e.what());
  }
  link->session = nullptr;
  Close(*link, "logged off by the exchange");
}

void Gateway::Impl::onLogon(const FIX::SessionID& sid) {
  Log("fix session " + sid.toString() + " logged on");
}

// A refused Logon never touches a session: the Logout is made here, numbered as the Logon
// was, and written on the connection alone, so that a stranger's guesses under a trader's ID
// neither take the trader's sequence numbers nor grow its store (nor make one for it). The
// trader's own engine counts the Logout all the same; CatchUp makes that good at its next Logon.
// begin and target: the Logon's BeginString and TargetCompID when they are what was wrong,
// which the Logout carries back, so that the engine takes it as its own session's and shows its
// Text instead of dropping it as another version's or another party's.
void Gateway::Impl::Refuse(Link& link, const std::string& sender, const std::string& seq,
                           const std::string& text, const std::string& begin,
                           const std::string& target) {
  if (!sender.empty()) {
    try {
      FIX::Message logout;
      FIX::Header& h = logout.getHeader();
      h.setField(tag::kBeginString, begin.empty() ? std::string(kBeginString) : begin);
      h.setField(tag::kMsgType, "5");
      h.setField(tag::kSenderCompId, target.empty() ? config_.comp_id : target);
      h.setField(tag::kTargetCompId, sender);
      h.setField(tag::kMsgSeqNum, seq.empty() ? "1" : seq);
      h.setField(tag::kSendingTime,
                 TransactTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()));
      logout.setField(tag::kText, text);
      link.send(logout.toString());
    } catch (const std::exception& e) {
      Log(std::string("fix logout not sent: ") + e.what());
    }
  }
  Close(link, text);
}

FIX::Session* Gateway::Impl::SessionFor(const std::string& trader_id, bool create) {
  auto it = sessions_.find(trader_id);
  if (it != sessions_.end()) return it->second;
  if (!create || !SafeId(trader_id)) return nullptr;
  try {
    const FIX::SessionID sid(kBeginString, config_.comp_id, trader_id);
    FIX::Session* session = factory_.create(sid, settings_);
    sessions_[trader_id] = session;
    return session;
  } catch (const std::exception& e) {
    Log("fix session for " + trader_id + " not created: " + e.what());
    return nullptr;
  }
}

void Gateway::Impl::Closed(LinkId id) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  Link& link = *it->second;
  Wipe(link.buffer);
  if (link.session && Active(link.trader_id) == &link) {
    active_.erase(link.trader_id);
    try {
      link.session->disconnect();
      link.session->setResponder(nullptr);
    } catch (const std::exception& e) {
      Log(std::string("fix disconnect: ") + e.what());
    }
  }
  links_.erase(it);
}

void Gateway::Impl::Unwritten(LinkId id, std::size_t bytes) {
  if (Link* link = Find(id)) link->unwritten = bytes;
}

void Gateway::Impl::Tick() {
  const std::int64_t now = SteadyMs();
  std::vector<Link*> late;
  for (auto& entry : links_) {
    Link& link = *entry.second;
    if (link.state == State::kAwaitingLogon && now - link.opened_ms > config_.logon_timeout_ms) {
      late.push_back(&link);
    }
  }
  for (Link* link : late) Close(*link, "no Logon in time");
  std::vector<Link*> active;
  for (auto& entry : active_) active.push_back(entry.second);
  for (Link* link : active) {
    try {
      link->session->next(FIX::UtcTimeStamp());
    } catch (const std::exception& e) {
      Log(std::string("fix session timer: ") + e.what());
    }
  }
  for (auto& entry : active_) SendMarketData(*entry.second);
}

void Gateway::Impl::fromApp(const FIX::Message& m,
                            const FIX::SessionID& sid) throw(FIX::FieldNotFound,
                                                             FIX::IncorrectDataFormat,
                                                             FIX::IncorrectTagValue,
                                                             FIX::UnsupportedMessageType) {
  Link* link = Active(sid.getTargetCompID().getValue());
  if (!link) return;
  const std::string type = m.getHeader().getField(tag::kMsgType);
  if (type == "D") return NewOrder(*link, m);
  if (type == "F" || type == "G") {
    return exchange_.cancel(link->id, m.getField(tag::kClOrdId), m.getField(tag::kOrigClOrdId),
                            type == "G");
  }
  if ((type == "H" || type == "V") && !WithinRequestRate(link->trader_id)) {
    return RefuseRequest(*link, m, type);
  }
  if (type == "H") return exchange_.status(link->id, m.getField(tag::kClOrdId));
  if (type == "V") return MarketDataRequest(*link, m);
  throw FIX::UnsupportedMessageType();
}

bool Gateway::Impl::WithinRequestRate(const std::string& trader_id) {
  const double rate = config_.requests_per_second;
  if (rate <= 0) return true;
  const std::int64_t now = SteadyMs();
  auto found = request_budgets_.find(trader_id);
  if (found == request_budgets_.end()) {
    found = request_budgets_.emplace(trader_id, Budget{rate, now}).first;
  }
  Budget& b = found->second;
  b.left = std::min(rate, b.left + rate * static_cast<double>(now - b.at_ms) / 1000.0);
  b.at_ms = now;
  if (b.left < 1) return false;
  b.left -= 1;
  return true;
}

// A request past the rate gets a BusinessMessageReject, which the store does not keep, so that a
// flood of requests costs the store nothing but the session's numbers.
void Gateway::Impl::RefuseRequest(Link& link, const FIX::Message& m, const std::string& type) {
  FIX::Message reject;
  reject.getHeader().setField(tag::kMsgType, "j");
  reject.setField(tag::kRefSeqNum, Field(m.getHeader(), tag::kMsgSeqNum));
  reject.setField(tag::kRefMsgType, type);
  const std::string ref = Field(m, type == "H" ? tag::kClOrdId : tag::kMdReqId);
  if (!ref.empty()) reject.setField(tag::kBusinessRejectRefId, ref);
  reject.setField(tag::kBusinessRejectReason, "0");
  reject.setField(tag::kText, "Too many status and market-data requests: at most " +
                                  std::to_string(config_.requests_per_second) + " a second.");
  Send(*link.session, reject);
}

void Gateway::Impl::NewOrder(Link& link, const FIX::Message& m) {
  venue::ClientOrder order;
  std::string refusal = ReadOrder(m, order);
  const std::string& id = order.client_id;
  const bool id_ok = !id.empty() && id.size() <= 36 &&
                     std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 127; });
  if (!id_ok) refusal = "ClOrdID must be 1 to 36 printable characters without spaces.";
  exchange_.order(link.id, order, refusal);
}

void Gateway::Impl::Send(FIX::Session& session, FIX::Message& message) {
  try {
    session.send(message);
  } catch (const std::exception& e) {
    Log(std::string("fix message not sent: ") + e.what());
  }
}

FIX::Message Gateway::Impl::ReportMessage(const venue::OrderReport& r) const {
  FIX::Message m;
  const venue::ClientOrder& o = r.order;
  if (r.type == venue::ReportType::kCancelRejected) {
    m.getHeader().setField(tag::kMsgType, "9");
    m.setField(tag::kOrderId, r.order_id ? std::to_string(r.order_id) : "NONE");
    m.setField(tag::kClOrdId, r.client_id);
    m.setField(tag::kOrigClOrdId, r.orig_client_id);
    m.setField(tag::kOrdStatus, std::string(1, OrdStatus(r.state)));
    m.setField(tag::kCxlRejResponseTo, r.replace ? "2" : "1");
    m.setField(tag::kCxlRejReason, r.replace ? "2" : r.order_id ? "0" : "1");
    m.setField(tag::kText, r.text);
    return m;
  }
  m.getHeader().setField(tag::kMsgType, "8");
  m.setField(tag::kOrderId, r.order_id ? std::to_string(r.order_id) : "NONE");
  if (!r.client_id.empty()) m.setField(tag::kClOrdId, r.client_id);
  if (!r.orig_client_id.empty() && r.orig_client_id != r.client_id)
    m.setField(tag::kOrigClOrdId, r.orig_client_id);
  m.setField(tag::kExecId, r.exec_id);
  m.setField(tag::kExecType, std::string(1, ExecType(r.type)));
  m.setField(tag::kOrdStatus, std::string(1, OrdStatus(r.state)));
  m.setField(tag::kSymbol, SymbolOf(o));
  m.setField(tag::kSide, o.buy ? "1" : "2");
  if (o.shares > 0) m.setField(tag::kOrderQty, std::to_string(o.shares));
  m.setField(tag::kOrdType, o.kind == 'L' ? "2" : o.kind == 'S' ? "3" : "1");
  if (o.kind == 'L' && o.price_cents > 0) m.setField(tag::kPrice, Cents(o.price_cents));
  if (o.kind == 'S' && o.price_cents > 0) m.setField(tag::kStopPx, Cents(o.price_cents));
  m.setField(tag::kTimeInForce, TimeInForceOf(o));
  if (o.aon) m.setField(tag::kExecInst, "G");
  if (r.type == venue::ReportType::kTrade) {
    m.setField(tag::kLastQty, std::to_string(r.last_shares));
    m.setField(tag::kLastPx, Cents(r.last_cents));
  }
  m.setField(tag::kCumQty, std::to_string(r.filled_shares));
  m.setField(tag::kLeavesQty, std::to_string(r.left_shares));
  const double average =
      r.filled_shares > 0 ? static_cast<double>(r.filled_cents) / 100.0 / r.filled_shares : 0.0;
  char avg[32];
  std::snprintf(avg, sizeof avg, "%.4f", average);
  m.setField(tag::kAvgPx, avg);
  m.setField(tag::kTransactTime, TransactTime(r.time_ms));
  if (!r.text.empty()) m.setField(tag::kText, r.text);
  return m;
}

void Gateway::Impl::Deliver(const std::vector<venue::OrderReport>& reports) {
  for (const venue::OrderReport& r : reports) {
    FIX::Session* session = SessionFor(r.trader_id, true);
    if (!session) continue;
    FIX::Message m = ReportMessage(r);
    Send(*session, m);
  }
}

void Gateway::Impl::RejectMarketData(Link& link, const std::string& req_id, char reason,
                                     const std::string& text) {
  FIX::Message m;
  m.getHeader().setField(tag::kMsgType, "Y");
  m.setField(tag::kMdReqId, req_id);
  m.setField(tag::kMdReqRejReason, std::string(1, reason));
  m.setField(tag::kText, text);
  Send(*link.session, m);
}

void Gateway::Impl::MarketDataRequest(Link& link, const FIX::Message& m) {
  const std::string req_id = m.getField(tag::kMdReqId),
                    type = m.getField(tag::kSubscriptionRequestType);
  auto& subs = link.subscriptions;
  if (type == "2") {
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [&](const Subscription& s) { return s.req_id == req_id; }),
               subs.end());
    return;
  }
  if (type != "0" && type != "1") {
    return RejectMarketData(link, req_id, '4', "SubscriptionRequestType must be 0, 1 or 2.");
  }
  Subscription s;
  s.req_id = req_id;
  const std::string depth = Field(m, tag::kMarketDepth);
  const long asked = depth.empty() ? 0 : std::strtol(depth.c_str(), nullptr, 10);
  s.depth = asked <= 0
                ? venue::kDepthLevels
                : std::min<std::size_t>(static_cast<std::size_t>(asked), venue::kDepthLevels);
  const int types = static_cast<int>(m.groupCount(tag::kNoMdEntryTypes));
  const int symbols = static_cast<int>(m.groupCount(tag::kNoRelatedSym));
  for (int k = 1; k <= types; ++k) {
    const std::string v = Field(m.getGroupRef(k, tag::kNoMdEntryTypes), tag::kMdEntryType);
    s.bids |= v == "0";
    s.offers |= v == "1";
    s.trades |= v == "2";
  }
  for (int k = 1; k <= symbols; ++k) {
    const std::string symbol = Field(m.getGroupRef(k, tag::kNoRelatedSym), tag::kSymbol);
    const int i = SymbolIndex(symbol);
    if (i < 0) return RejectMarketData(link, req_id, '0', "Unknown symbol: " + symbol + ".");
    s.instruments |= 1u << i;
  }
  if (s.instruments == 0) return RejectMarketData(link, req_id, '0', "No symbol requested.");
  if (!s.bids && !s.offers && !s.trades) s.bids = s.offers = s.trades = true;
  for (int i = 0; i < kInstruments; ++i) {
    if (s.instruments & (1u << i)) Snapshot(link, s, i);
  }
  if (type == "0") return;
  if (subs.size() >= kMaxSubscriptions) {
    return RejectMarketData(link, req_id, '0', "Too many market-data subscriptions.");
  }
  for (int i = 0; i < kInstruments; ++i) {
    s.sent[i] = latest_[i];
    s.shown[i] = pictured_[i];
  }
  subs.push_back(s);
}

void Gateway::Impl::Snapshot(Link& link, const Subscription& s, int instrument) {
  const venue::DepthPicture& p = latest_[instrument];
  FIX::Message m;
  m.getHeader().setField(tag::kMsgType, "W");
  m.setField(tag::kMdReqId, s.req_id);
  m.setField(tag::kSymbol, zv::instruments::kSymbols[instrument]);
  int entries = 0;
  const auto add = [&](char type, const venue::Level& level, std::size_t position) {
    FIX::Group g(tag::kNoMdEntries, tag::kMdEntryType);
    g.setField(tag::kMdEntryType, std::string(1, type));
    g.setField(tag::kMdEntryPx, Cents(level.cents));
    g.setField(tag::kMdEntrySize, std::to_string(level.shares));
    if (position > 0) g.setField(tag::kMdEntryPositionNo, std::to_string(position));
    m.addGroup(g);
    ++entries;
  };
  for (std::size_t k = 0; k < s.depth; ++k) {
    if (s.bids && p.bids[k].shares > 0) add('0', p.bids[k], k + 1);
  }
  for (std::size_t k = 0; k < s.depth; ++k) {
    if (s.offers && p.asks[k].shares > 0) add('1', p.asks[k], k + 1);
  }
  if (s.trades && p.trades > 0) add('2', venue::Level{p.last_cents, p.last_shares}, 0);
  if (entries == 0) m.setField(tag::kNoMdEntries, "0");
  Send(*link.session, m);
}

// The changes since what this subscription last showed, level by level, and the latest trade
// when there were trades since: what a slow reader missed is folded into the next update.
void Gateway::Impl::Update(Link& link, Subscription& s, int instrument) {
  const venue::DepthPicture& now = latest_[instrument];
  const venue::DepthPicture& was = s.sent[instrument];
  FIX::Message m;
  m.getHeader().setField(tag::kMsgType, "X");
  m.setField(tag::kMdReqId, s.req_id);
  int entries = 0;
  const auto add = [&](char action, char type, const venue::Level& level, std::size_t position) {
    FIX::Group g(tag::kNoMdEntries, tag::kMdUpdateAction);
    g.setField(tag::kMdUpdateAction, std::string(1, action));
    g.setField(tag::kMdEntryType, std::string(1, type));
    g.setField(tag::kSymbol, zv::instruments::kSymbols[instrument]);
    g.setField(tag::kMdEntryPx, Cents(level.cents));
    g.setField(tag::kMdEntrySize, std::to_string(level.shares));
    if (position > 0) g.setField(tag::kMdEntryPositionNo, std::to_string(position));
    m.addGroup(g);
    ++entries;
  };
  const auto side = [&](char type, const std::array<venue::Level, venue::kDepthLevels>& before,
                        const std::array<venue::Level, venue::kDepthLevels>& after) {
    for (std::size_t k = 0; k < s.depth; ++k) {
      const bool had = before[k].shares > 0, has = after[k].shares > 0;
      if (!had && has) add('0', type, after[k], k + 1);
      if (had && !has) add('2', type, before[k], k + 1);
      if (had && has &&
          (before[k].cents != after[k].cents || before[k].shares != after[k].shares)) {
        add('1', type, after[k], k + 1);
      }
    }
  };
  if (s.bids) side('0', was.bids, now.bids);
  if (s.offers) side('1', was.asks, now.asks);
  if (s.trades && now.trades != was.trades && now.trades > 0) {
    add('0', '2', venue::Level{now.last_cents, now.last_shares}, 0);
  }
  s.sent[instrument] = now;
  if (entries > 0) Send(*link.session, m);
}

void Gateway::Impl::SendMarketData(Link& link) {
  if (link.state != State::kLoggedOn || !link.session->isLoggedOn()) return;
  for (Subscription& s : link.subscriptions) {
    for (int i = 0; i < kInstruments; ++i) {
      if (!(s.instruments & (1u << i)) || !pictured_[i]) continue;
      if (link.unwritten > config_.market_data_backlog) return;  // it gets the newer picture later
      Update(link, s, i);
    }
  }
}

void Gateway::Impl::Publish(const std::vector<venue::DepthPicture>& pictures) {
  for (const venue::DepthPicture& p : pictures) {
    if (p.instrument < 0 || p.instrument >= kInstruments) continue;
    latest_[p.instrument] = p;
    pictured_[p.instrument] = true;
  }
  for (auto& entry : active_) SendMarketData(*entry.second);
}

// A news line to every logged-on session as a News message, the line its Headline and its one
// line of text. Like market data it is of the moment: the store keeps none, a resend fills its
// gap, and a trader's line skips a session whose output waits unwritten past the market data's
// backlog, so that a session that does not keep up grows nothing for it. The exchange's own
// lines are few and go to every session; one that falls far behind is cut off by the network
// layer's bound on its output. Control characters of a trader's line would break the framing,
// and become spaces.
void Gateway::Impl::News(const std::string& line, bool always) {
  std::string text = line;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (text.empty()) return;
  for (auto& entry : active_) {
    Link& link = *entry.second;
    if (link.state != State::kLoggedOn || !link.session->isLoggedOn()) continue;
    if (!always && link.unwritten > config_.market_data_backlog) continue;
    FIX::Message m;
    m.getHeader().setField(tag::kMsgType, "B");
    m.setField(tag::kHeadline, text);
    FIX::Group g(tag::kLinesOfText, tag::kText);
    g.setField(tag::kText, text);
    m.addGroup(g);
    Send(*link.session, m);
  }
}

Gateway::Gateway(GatewayConfig config, Exchange exchange)
    : impl_(new Impl(std::move(config), std::move(exchange))) {}
Gateway::~Gateway() = default;
void Gateway::Opened(LinkId link, const std::string& address) {
  impl_->Opened(link, address);
  impl_->EndTurn();
}
void Gateway::Received(LinkId link, const char* bytes, std::size_t size) {
  impl_->Received(link, bytes, size);
  impl_->EndTurn();
}
void Gateway::Closed(LinkId link) {
  impl_->Closed(link);
  impl_->EndTurn();
}
void Gateway::Unwritten(LinkId link, std::size_t bytes) {
  impl_->Unwritten(link, bytes);
}
void Gateway::Tick() {
  impl_->Tick();
  impl_->EndTurn();
}
void Gateway::LogOnAnswered(LinkId link, int number, const std::string& refusal) {
  impl_->LogOnAnswered(link, number, refusal);
  impl_->EndTurn();
}
void Gateway::LogOff(LinkId link, const std::string& text) {
  impl_->LogOff(link, text);
  impl_->EndTurn();
}
bool Gateway::LoggedOn(LinkId link) const {
  return impl_->LoggedOn(link);
}
void Gateway::Deliver(const std::vector<venue::OrderReport>& reports) {
  impl_->Deliver(reports);
  impl_->EndTurn();
}
void Gateway::Publish(const std::vector<venue::DepthPicture>& pictures) {
  impl_->Publish(pictures);
  impl_->EndTurn();
}
void Gateway::News(const std::string& line, bool always) {
  impl_->News(line, always);
  impl_->EndTurn();
}

}  // namespace fix
}  // namespace zve
