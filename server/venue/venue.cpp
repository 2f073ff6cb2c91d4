// The venue's connections, log-on, news, the market clock and the quote feed. Orders, fills and
// cancels are in the venue's trading part.
#include "server/venue/venue.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "link/records.h"
#include "server/venue/wire.h"

namespace zve::venue {

namespace rec = zv::records;

namespace {

std::string RandomSecret() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

const std::uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Where a venue without programs' connections sends what it would tell them.
class NoPrograms final : public ProgramTransport {
 public:
  void Report(OrderReport) override {}
  void AnswerLogOn(ConnId, int, const std::string&) override {}
  void EndProgram(ConnId, const std::string&) override {}
  void News(const std::string&, bool) override {}
};

NoPrograms no_programs;

// An ID nobody has is not logged as typed: it may be a password typed into the wrong box.
std::string IdForLog(const std::string& id, bool known) {
  return known ? "ID \"" + id + "\"" : std::string("an unknown ID");
}

}  // namespace

Venue::Venue(accounts::Store& store, const Clock& clock, Transport& transport, VenueConfig config)
    : Venue(store, clock, transport, no_programs, std::move(config)) {}

Venue::Venue(accounts::Store& store, const Clock& clock, Transport& transport,
             ProgramTransport& programs, VenueConfig config)
    : store_(store),
      clock_(clock),
      transport_(transport, programs),
      config_(std::move(config)),
      guesses_(config_.guesses),
      simulator_(config_.seed) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  // A lesson acts on this venue's own market and accounts unless a test listens in instead.
  lesson_hooks_.shock = [this](int instrument, double percent) { Shock(instrument, percent); };
  lesson_hooks_.set_volatility = [this](int instrument, double percent) {
    simulator_.SetVolatility(instrument, percent);
  };
  lesson_hooks_.follow = [this](int instrument, std::vector<market::ReplayPoint> points,
                                double speed) {
    simulator_.Follow(instrument, std::move(points), speed);
  };
  lesson_hooks_.reset_scenario = [this] { simulator_.ResetScenario(); };
  lesson_hooks_.reset_accounts = [this](std::int64_t cents) { ResetAccounts(cents); };
  lesson_hooks_.save_results = [this](int lesson, const std::string& name) {
    SaveResults(lesson, name);
  };
  // Growing the table of open orders rehashes all of it at once, and a book's pool copies
  // itself: stalls of many milliseconds once hundreds of thousands rest. Room for a million up
  // front costs a few megabytes, and address space for the pools.
  orders_.reserve(config_.expected_open_orders);
  for (engine::Book& book : books_) book.Reserve(config_.expected_open_orders);
  // Unknown IDs are checked against this hash so that they cost as much time as known ones.
  dummy_hash_ = accounts::HashPassword(RandomSecret());
  for (int number : {kMakerNumber, kNoiseNumber}) {
    TraderState& t = traders_[number];
    t.account.number = number;
    t.internal = true;
  }
  for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
    market::DayStats& s = stats_[i];
    s.last = static_cast<engine::Price>(simulator_.Fundamental(i) * 100 + 0.5);
    s.StartDay();
    books_[i].SetLast(s.last);
  }
  last_tick_ms_ = clock_.NowMs();
  session_open_ = config_.hours.IsOpen(last_tick_ms_);
  Restore();
  if (config_.market_makers && session_open_) {
    for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) Requote(i);
  }
  Persist();
}

Venue::~Venue() {
  try {
    Persist();
  } catch (const std::exception& e) {
    Log(std::string("could not save on the way out: ") + e.what());
  }
}

void Venue::Log(const std::string& line) {
  if (config_.log) config_.log(line);
}

Venue::TraderState* Venue::FindTrader(int number) {
  auto it = traders_.find(number);
  return it == traders_.end() ? nullptr : &it->second;
}

// The venue holds every trader from its start; only one added while it runs is read, through
// the store's reading connection, which never waits for the tables.
Venue::TraderState& Venue::LoadedTrader(int number) {
  if (TraderState* t = FindTrader(number)) return *t;
  auto loaded = store_.LoadTrader(number);
  if (loaded) {
    HoldLoaded(std::move(*loaded));
    return traders_.at(number);
  }
  TraderState& t = traders_[number];
  t.account.number = number;
  return t;
}

void Venue::HoldLoaded(accounts::Trader account) {
  const int number = account.number;
  if (!account.id.empty()) trader_numbers_[account.id] = number;
  TraderState& t = traders_[number];
  t.account = std::move(account);
  if (last_reset_ && t.account.results.baseline_ms < last_reset_->time_ms) {
    ResetHeld(t, *last_reset_);
  }
}

// The directory is made from the traders the venue holds the first time it is asked, after the
// venue's restore; each trader loaded later joins it.
std::optional<int> Venue::KnownNumber(const std::string& id) {
  if (!numbers_listed_) {
    for (const auto& [number, t] : traders_) {
      if (!t.internal && !t.account.id.empty()) trader_numbers_.emplace(t.account.id, number);
    }
    numbers_listed_ = true;
  }
  const auto it = trader_numbers_.find(id);
  if (it == trader_numbers_.end()) return std::nullopt;
  return it->second;
}

void Venue::Connected(ConnId conn, std::string address) {
  Connection& c = conns_[conn];
  c.sent_versions.fill(~std::uint64_t{0});
  c.address = std::move(address);
}

bool Venue::LoggedOn(ConnId conn) const {
  auto it = conns_.find(conn);
  return it != conns_.end() && it->second.trader != 0;
}

void Venue::Disconnected(ConnId conn) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  if (TraderState* t = FindTrader(it->second.trader)) {
    t->sessions.erase(conn);
    t->programs.erase(conn);
  }
  conns_.erase(it);
}

Venue::Presence Venue::CountPresence() const {
  Presence p;
  for (const auto& [conn, c] : conns_)
    ++(c.program ? p.program_connections : p.desktop_connections);
  for (const auto& [number, t] : traders_) {
    if (!t.sessions.empty()) ++p.desktop_traders;
    if (!t.programs.empty()) ++p.program_traders;
  }
  return p;
}

bool Venue::Receive(ConnId conn, std::string_view record) {
  if (!conns_.count(conn) || record.size() < rec::kCodeSize) return false;
  const std::string_view code = record.substr(0, rec::kCodeSize);
  if (record.size() != rec::RecordSize(code)) return false;
  if (code == rec::kAccountCode) {
    LogOn(conn, record);
  } else if (code == rec::kOrderCode) {
    PlaceOrder(conn, record);
  } else if (code == rec::kCancelCode) {
    CancelOrder(conn, record);
  } else if (code == rec::kNewsCode) {
    PublishNews(conn, record);
  } else {
    return false;  // a record only the server sends
  }
  return true;
}

void Venue::Notice(ConnId conn, std::string_view text) {
  transport_.Send(conn, TextRecordBytes(rec::kNoticeCode, text));
}

void Venue::SendToTrader(const TraderState& trader, std::string_view bytes) {
  for (ConnId conn : trader.sessions) transport_.Send(conn, bytes);
}

void Venue::LogOn(ConnId conn, std::string_view record) {
  const std::string id =
      rec::ReadText(Bytes(record), rec::account::kTraderId, rec::account::kTraderIdSize);
  std::string password =
      rec::ReadText(Bytes(record), rec::account::kPassword, rec::account::kPasswordSize);
  CheckLogOn(conn, id, password);
}

void Venue::ConnectedProgram(ConnId conn, std::string address) {
  Connected(conn, std::move(address));
  conns_.at(conn).program = true;
}

void Venue::LogOnProgram(ConnId conn, const std::string& id, std::string& password) {
  auto it = conns_.find(conn);
  if (it != conns_.end() && it->second.program) CheckLogOn(conn, id, password);
  sodium_memzero(password.data(), password.size());
}

// The password check runs off the venue's thread, and so does the read of the stored hash (and
// of the trader, when the venue does not hold it): the connection takes no further records until
// its answer is out, and after repeated failures only after a growing delay. A hash the operator
// set since the start is the venue's own and is checked in place of the stored one. An ID or
// address locked by earlier failures is refused before any check, so a lock spends no guess.
void Venue::CheckLogOn(ConnId conn, const std::string& id, std::string& password) {
  Connection& c = conns_.at(conn);
  if (const auto lock = guesses_.Locked(id, c.address, clock_.NowMs())) {
    sodium_memzero(password.data(), password.size());
    return RefuseLocked(conn, id, *lock);
  }
  const int known = id.empty() ? 0 : KnownNumber(id).value_or(0);
  const auto changed = new_hashes_.find(known);
  std::optional<std::string> hash;
  if (changed != new_hashes_.end()) hash = changed->second;
  const bool held = known > 0 && FindTrader(known);
  auto found = std::make_shared<CheckedCredentials>();
  transport_.Pause(conn);
  const bool queued = transport_.Offload(
      conn,
      [&store = store_, id, known, hash, held, dummy = dummy_hash_, password, found]() mutable {
        bool ok = false;
        try {
          ok = CheckCredentials(store, id, known, hash, held, dummy, password, *found);
        } catch (const std::exception&) {
          found->number = 0;  // the tables could not be read: refused as an unknown ID
        }
        sodium_memzero(password.data(), password.size());
        return ok;
      },
      [this, conn, id, found](bool ok) {
        if (found->loaded && !FindTrader(found->number)) HoldLoaded(std::move(*found->loaded));
        LogOnChecked(conn, id, found->number, ok && found->number > 0);
      });
  sodium_memzero(password.data(), password.size());
  if (queued) return;
  Log("log-on on connection " + std::to_string(conn) + " not checked: too many waiting");
  RefuseLogOn(conn, "Log-on busy: too many log-ons at once; please try again.",
              known > 0 || id.empty() ? known : TraderNumber(id).value_or(0));
  transport_.Resume(conn, 0);
}

void Venue::RefuseLocked(ConnId conn, const std::string& id, const GuessGuard::Lock& lock) {
  Connection& c = conns_.at(conn);
  const std::int64_t seconds = (lock.remaining_ms + 999) / 1000;
  const auto known = TraderNumber(id);
  Log("log-on of " + IdForLog(id, known.has_value()) + " from " + c.address + " locked for " +
      std::to_string(seconds) + " s: " + lock.why);
  // The connection slows down as after a failure, so that locked attempts cannot be sent
  // (and logged) as fast as the connection can carry them.
  transport_.Pause(conn);
  RefuseLogOn(
      conn, "Log-on locked after failed attempts; try again in " + std::to_string(seconds) + " s.",
      known.value_or(0));
  transport_.Resume(conn, FailureDelay(++c.failures));
}

// A log-on's check on a password worker: the stored hash and number of the ID (unless the venue
// gave the hash it holds), the trader when the venue does not hold it, and the password against
// the hash. An unknown ID is checked against the dummy hash, so that it costs as much time.
bool Venue::CheckCredentials(accounts::Store& store, const std::string& id, int known,
                             const std::optional<std::string>& held_hash, bool held,
                             const std::string& dummy, const std::string& password,
                             CheckedCredentials& found) {
  std::string hash = dummy;
  if (held_hash) {
    hash = *held_hash;
    found.number = known;
  } else if (auto credentials = id.empty() ? std::nullopt : store.Credentials(id)) {
    hash = std::move(credentials->first);
    found.number = credentials->second;
  }
  if (found.number > 0 && !held) found.loaded = store.LoadTrader(found.number);
  return accounts::VerifyPassword(hash, password);
}

// A desktop connection is told by a notice; a program's by the answer its gateway turns into
// a Logout, with the number of the ID when it is a trader's (0 when no trader has it).
void Venue::RefuseLogOn(ConnId conn, const std::string& text, int number) {
  if (conns_.at(conn).program) return transport_.AnswerLogOn(conn, number, text);
  Notice(conn, text);
}

// The wait before a connection's next record after its nth failed or locked log-on.
std::int64_t Venue::FailureDelay(int failures) const {
  if (failures < 2) return 0;
  const std::int64_t delay = config_.logon_delay_ms << std::min(failures - 2, 16);
  return std::min(delay, config_.logon_delay_cap_ms);
}

void Venue::LogOnChecked(ConnId conn, const std::string& id, int number, bool ok) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  Connection& c = it->second;
  if (!ok) {
    ++counters_.failed_logons;
    guesses_.Failed(id, c.address, clock_.NowMs());
    Log("refused log-on of " + IdForLog(id, number > 0) + " from " + c.address + " on connection " +
        std::to_string(conn));
    RefuseLogOn(conn, "Log-on refused: unknown ID or wrong password.", number);
    transport_.Resume(conn, FailureDelay(++c.failures));
    return;
  }
  c.failures = 0;
  guesses_.Succeeded(id, c.address);
  // Said only to one who gave the right password, who knows the account is theirs.
  if (disabled_.count(number)) {
    Log("refused log-on of disabled trader " + std::to_string(number) + " on connection " +
        std::to_string(conn));
    RefuseLogOn(conn, "Log-on refused: this account is disabled.", number);
    transport_.Resume(conn, 0);
    return;
  }
  if (TraderState* previous = FindTrader(c.trader)) {
    previous->sessions.erase(conn);
    previous->programs.erase(conn);
  }
  TraderState& t = LoadedTrader(number);
  c.trader = number;
  ++counters_.logons;
  if (c.program) ++counters_.program_logons;
  Log(std::string(c.program ? "program " : "") + "log-on trader " + std::to_string(number) +
      " on connection " + std::to_string(conn));
  if (c.program) {
    t.programs.insert(conn);
    transport_.AnswerLogOn(conn, number, "");
  } else {
    t.sessions.insert(conn);
    SendAccountState(conn, t);
  }
  transport_.Resume(conn, 0);
}

void Venue::SendAccountState(ConnId conn, const TraderState& trader) {
  transport_.Send(conn, AccountRecordBytes(trader.account));
  for (std::uint64_t id : trader.open) {
    transport_.Send(conn, TextRecordBytes(rec::kOrderCode, orders_.at(id).line));
  }
}

void Venue::PublishNews(ConnId conn, std::string_view record) {
  const Connection& c = conns_.at(conn);
  if (c.trader == 0) return Notice(conn, "Please log on to publish news.");
  const std::string line = rec::ReadText(Bytes(record), rec::news::kLine, rec::news::kLineSize);
  if (!NewsLineIsFrom(line, c.trader)) {
    Log("refused news from trader " + std::to_string(c.trader));
    return Notice(conn, "News refused: it must begin with your trader number and the time.");
  }
  if (!TakeNewsLine(traders_.at(c.trader))) {
    Log("refused news from trader " + std::to_string(c.trader) + ": too many lines");
    return Notice(conn, "News refused: one line per " +
                            std::to_string(config_.news_interval_ms / 1000) +
                            " s after the first " + std::to_string(config_.news_burst) + ".");
  }
  Log("news from trader " + std::to_string(c.trader) + ": " + line);
  SendNews(line, false);
}

// A trader's news allowance: a bucket of whole lines that refills one line per interval.
bool Venue::TakeNewsLine(TraderState& trader) {
  const std::int64_t now = clock_.NowMs();
  if (trader.news_left < 0) {
    trader.news_left = config_.news_burst;
    trader.news_refilled_ms = now;
  }
  // A wall clock set back counts as no time passed, instead of no refill until it is back there.
  trader.news_refilled_ms = std::min(trader.news_refilled_ms, now);
  const std::int64_t interval = std::max<std::int64_t>(1, config_.news_interval_ms);
  const std::int64_t earned = (now - trader.news_refilled_ms) / interval;
  if (earned > 0) {
    trader.news_left =
        static_cast<int>(std::min<std::int64_t>(config_.news_burst, trader.news_left + earned));
    trader.news_refilled_ms += earned * interval;
  }
  if (trader.news_left >= config_.news_burst) trader.news_refilled_ms = now;
  if (trader.news_left == 0) return false;
  --trader.news_left;
  return true;
}

// News goes to every desktop connection within its byte budget, ahead of its quotes (which wait
// while news has used the budget up), and a connection whose budget is spent misses a trader's
// line. The exchange's own headlines are few and always go. The programs' sessions get the line
// as the desktops' record carries it, within their own limits (the gateway's).
void Venue::SendNews(const std::string& line, bool always) {
  const std::string bytes = TextRecordBytes(rec::kNewsCode, line);
  const std::string shown = rec::ReadText(Bytes(bytes), rec::news::kLine, rec::news::kLineSize);
  board_.Add(shown);
  const std::int64_t now = clock_.NowMs();
  for (auto& [conn, c] : conns_) {
    if (c.program) continue;
    if (c.budget.Charge(now, static_cast<int>(bytes.size())) || always) {
      transport_.Send(conn, bytes);
    }
  }
  transport_.News(shown, always);
}

void Venue::Headline(const std::string& text) {
  const std::string line = "    0 " + UtcTime(clock_.NowMs()).substr(0, 5) + " " + text;
  Log("headline: " + text);
  SendNews(line, true);
}

void Venue::Tick() {
  const std::int64_t now = clock_.NowMs();
  const bool open = config_.hours.IsOpen(now);
  if (config_.hours.SessionEndedBetween(last_tick_ms_, now)) EndDayOrders();
  if (open != session_open_) {
    SessionChanged(open);
  } else if (config_.hours.always() && DayNumber(now) != DayNumber(last_tick_ms_)) {
    for (market::DayStats& s : stats_) s.StartDay();
    move_steps_.fill(0);
  }
  last_tick_ms_ = now;
  if (open && config_.market_makers) MarketStep();
  lesson_runner_.Tick(now);
}

void Venue::SessionChanged(bool open) {
  session_open_ = open;
  if (open) {
    for (market::DayStats& s : stats_) s.StartDay();
    move_steps_.fill(0);
    Headline("ZVE: the market is open.");
  } else {
    Headline("ZVE: the market is closed.");
  }
}

// A headline each time an instrument's move on the day passes another whole 2% step.
void Venue::CheckLargeMoves(int instrument) {
  const market::DayStats& s = stats_[instrument];
  if (s.open <= 0) return;
  const int steps = static_cast<int>((s.last - s.open) * 50 / s.open);
  int& announced = move_steps_[instrument];
  if (steps == 0 || steps == announced ||
      (std::abs(steps) < std::abs(announced) && (steps > 0) == (announced > 0))) {
    return;
  }
  announced = steps;
  std::string price = engine::PriceText(s.last);
  price.erase(0, price.find_first_not_of(' '));
  char text[80];
  std::snprintf(text, sizeof text, "ZVE: %s %s %d%% on the day at %s.",
                std::string(engine::kSymbols[static_cast<std::size_t>(instrument)]).c_str(),
                steps > 0 ? "up" : "down", std::abs(steps) * 2, price.c_str());
  Headline(text);
}

void Venue::PublishQuotes(std::size_t slice, std::size_t slices) {
  const std::int64_t now = clock_.NowMs();
  for (auto& [conn, c] : conns_) {
    if (conn % slices != slice || c.program) continue;
    for (int i = 0; i < static_cast<int>(engine::kInstrumentCount); ++i) {
      if (c.sent_versions[i] == stats_[i].version) continue;
      const int bytes = static_cast<int>(rec::kQuoteSize + rec::kBidAskSize);
      if (!c.budget.Take(now, bytes)) break;
      transport_.Send(conn, QuoteRecordBytes(i, stats_[i]));
      transport_.Send(conn, BidAskRecordBytes(i, books_[i].BestBid(), books_[i].BestAsk()));
      c.sent_versions[i] = stats_[i].version;
    }
  }
}

std::vector<Venue::OpenLine> Venue::TraderOpenOrders() const {
  std::vector<OpenLine> lines;
  for (const auto& [id, order] : orders_) {
    if (!traders_.at(order.trader).internal)
      lines.push_back({id, order.trader, std::string(order.line)});
  }
  return lines;
}

Venue::Audit Venue::TotalHoldings() const {
  Audit audit;
  for (const auto& [number, t] : traders_) {
    audit.cash_cents += t.account.cash_cents;
    for (std::size_t i = 0; i < engine::kInstrumentCount; ++i) {
      audit.shares[i] += t.account.positions[i].shares;
    }
  }
  audit.open_orders = orders_.size();
  return audit;
}

}  // namespace zve::venue
