// The exchange as the traders see it: log-on, orders, cancels, news, executions and account
// states, the market makers and the quote feed, over abstract connections. What crosses its edge
// (the order form, refusals, the transports) is the types header's; sockets, framing and threads
// are the network layer's; matching is the engine's; storage is the accounts store's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/accounts/store.h"
#include "server/engine/book.h"
#include "server/engine/clock.h"
#include "server/engine/order_text.h"
#include "server/engine/risk.h"
#include "server/market/simulator.h"
#include "server/venue/board.h"
#include "server/venue/client_orders.h"
#include "server/venue/guesses.h"
#include "server/venue/lesson.h"
#include "server/venue/pictures.h"
#include "server/venue/reports.h"
#include "server/venue/schedule.h"
#include "server/venue/types.h"

namespace zve::venue {

// The venue's own traders, whose numbers lie beyond the six columns of an order text's trader
// number: the market makers' quotes and the noise orders are theirs.
inline constexpr int kMakerNumber = 1'000'001;
inline constexpr int kNoiseNumber = 1'000'002;

struct VenueConfig {
  Schedule hours = Schedule::Always();
  std::uint64_t seed = 1;
  bool market_makers = true;
  // Delay before a connection may try again after its second and later failed log-ons; doubles
  // with each failure up to the cap.
  std::int64_t logon_delay_ms = 500;
  std::int64_t logon_delay_cap_ms = 8000;
  // Failed log-ons counted across connections, per ID and per address.
  GuessLimits guesses;
  // News per trader: this many lines at once, then one line per interval.
  int news_burst = 5;
  std::int64_t news_interval_ms = 5000;
  // Open orders (resting, and stops waiting for their trigger) one trader may have, and the
  // exchange in all (the market makers' few included); an order of a trader past either is
  // refused. Each open order costs the server memory (about 300 B), so these bound what a
  // trader's money, or all traders', can pin; the cap in all fits the room reserved below.
  std::size_t max_open_orders_per_trader = 10'000;
  std::size_t max_open_orders = 1'000'000;
  // Room made up front for this many open orders (in the table of orders and in each book),
  // so that neither grows, and copies or rehashes itself, while replies wait behind it.
  std::size_t expected_open_orders = 1 << 20;
  std::function<void(const std::string&)> log;
  // Whether every accepted order, cancel and execution is logged as well (the debug level):
  // about 200 B an order, gigabytes an hour under load. Off, the log keeps connections,
  // log-ons, refusals, the operator's actions, the exchange's own events and errors. On here
  // so that a venue built for a test logs all; the server's command line chooses.
  bool log_debug = true;
};

// The venue runs on one thread (the network layer's venue thread); every call below is made
// there. Its public part, by who calls it:
//   the fronts: the desktop's connections and records, the programs' log-ons and requests;
//   the network layer's clock and batches: ticks, quotes, the writes to commit;
//   the operator: the traders' rows, cash, enabling, cancels, halts, the market's scenario;
//   the readers: the market page and the metrics;
//   tests and audits.
class Venue {
 public:
  Venue(accounts::Store& store, const Clock& clock, Transport& transport,
        ProgramTransport& programs, VenueConfig config);
  // A venue without programs' connections (benchmarks, fuzzing, the desktop's tests): what it
  // would tell programs goes nowhere.
  Venue(accounts::Store& store, const Clock& clock, Transport& transport, VenueConfig config);
  ~Venue();

  // The desktop front. address: the remote address, which failed log-ons are counted by.
  void Connected(ConnId conn, std::string address = {});
  // One whole record from a connection, framed by its code. False: the record was malformed
  // (a code the client never sends) and the connection is to be closed.
  bool Receive(ConnId conn, std::string_view record);
  bool LoggedOn(ConnId conn) const;
  // A desktop or a program's connection ended.
  void Disconnected(ConnId conn);

  // The FIX front. Programs (the FIX gateway's connections) log on with the same checks, locks
  // and slowing, name their orders themselves and get reports instead of records. Reports on a
  // program's orders go to its trader's program session whether it is connected or not.
  void ConnectedProgram(ConnId conn, std::string address);
  void LogOnProgram(ConnId conn, const std::string& id, std::string& password);
  // refusal: why the gateway refused the order's form; the venue reports the rejection.
  void PlaceClientOrder(ConnId conn, const ClientOrder& order, const std::string& refusal = {});
  // replace: a replace request, refused like a cancel that found nothing.
  void CancelClientOrder(ConnId conn, const std::string& client_id,
                         const std::string& orig_client_id, bool replace = false);
  void ClientOrderStatus(ConnId conn, const std::string& client_id);
  // The books whose top five levels or last trade changed since the last call.
  std::vector<DepthPicture> ChangedPictures();

  // The network layer's clock and batches. Tick: about once a second (market steps, session
  // open and close, day order expiry).
  void Tick();
  // A few times a second: sends each connection the quotes that changed. With slices, only the
  // connections whose number leaves that remainder, so that a caller can spread the
  // connections over its period.
  void PublishQuotes(std::size_t slice = 0, std::size_t slices = 1);
  // Writes what changed since the last call and commits it; the network layer calls this before
  // it lets any reply out, so nothing acknowledged can be lost.
  void Persist();
  // The same writes handed over instead of committed, for a network layer that commits them on
  // a thread of its own and holds the replies until then.
  accounts::WriteBatch TakeWrites();

  // The operator's actions on the running exchange. Each returns an error for the operator,
  // empty when it was done.
  struct TraderRow {
    int number = 0;
    std::string id;
    std::int64_t cash_cents = 0;
    std::int64_t equity_cents = 0;  // cash and positions at the last prices
    std::size_t open_orders = 0;
    bool enabled = true;
    bool connected = false;  // logged on through either gateway
  };
  std::vector<TraderRow> TraderRows();
  // Adds cents (a deposit) or takes them away (a withdrawal: at most what the open orders and
  // short positions leave free, so that no fill can take cash below zero afterwards).
  std::string MoveCash(int number, std::int64_t cents);
  // The operator's changes to a trader's log-on: held in the venue, which log-ons see at once,
  // and written with the venue's next batch; the answer waits for that batch like any reply.
  std::string SetEnabled(int number, bool enabled);
  std::string SetPasswordHash(int number, const std::string& password_hash);
  // The number of a trader ID, from the venue's memory; an ID it has not seen (a trader added
  // while it runs) is read through the store's reading connection once.
  std::optional<int> TraderNumber(const std::string& id);
  std::size_t CancelAllOrders(int number);
  // instrument -1: all of them.
  void SetHalted(int instrument, bool halted);
  // The simulated market, for a lesson's scenario (shocks, volatility, replayed days): the
  // makers requote around what it says at the next market step, within a second.
  market::Simulator& simulator() { return simulator_; }
  // A price shock: the fair value of one stock (0: all of them) jumps by percent, and the makers
  // requote around it at once rather than at the next market step, so that nobody trades
  // against the old quotes in between.
  void Shock(int instrument, double percent);

  // The lessons (lesson.h), played by the venue's clock at each tick. Start is refused while one
  // runs; Stop ends the running one early, as its end would. Each returns an error for the
  // operator, empty when it was done. The hooks act on this venue's market and accounts by
  // default; where the lesson numbers are kept is wired where the server is put together.
  std::string StartLesson(Lesson lesson);
  std::string StopLesson();
  const LessonRunner& lesson() const { return lesson_runner_; }
  LessonHooks& lesson_hooks() { return lesson_hooks_; }
  const Clock& clock() const { return clock_; }

  // Results (a lesson's). Every trader's open orders cancelled, cash set to balance_cents and
  // positions to zero, written with the next batch; P&L, trades and shares are counted from
  // here on. The orders go first, since what they hold back was reckoned on the old accounts.
  void ResetAccounts(std::int64_t balance_cents);
  // A snapshot of every trader's result row, kept under this lesson number and name (written
  // with the next batch); the lesson's executions are those since the last reset.
  void SaveResults(int lesson, const std::string& name);
  // The lesson the results table is shown for: the last one saved, unless named since.
  void NameResults(int lesson, const std::string& name);
  struct ResultsLesson {
    int number = 0;
    std::string name;
  };
  const std::optional<ResultsLesson>& results_lesson() const { return results_lesson_; }
  // Every trader's result (also those never logged on), richest first, ranked from 1.
  struct ResultLine : accounts::ResultRow {
    bool connected = false;
  };
  std::vector<ResultLine> ResultLines() const;
  // Reads the traders added to the store since the venue last looked (a roster added while it
  // runs), so that the results show them at once; returns how many.
  std::size_t LearnTraders();
  // A line of the exchange's own news, stamped with the time: to every desktop connection and
  // every logged-on FIX session, and onto the market page's board.
  void Headline(const std::string& text);

  // The readers: the market page (the books, the day's figures, the board, the standings) and
  // the metrics (the counters).
  const engine::Book& book(int instrument) const { return books_[instrument]; }
  const market::DayStats& stats(int instrument) const { return stats_[instrument]; }
  bool Halted(int instrument) const { return halted_[instrument]; }
  bool session_open() const { return session_open_; }
  const Schedule& hours() const { return config_.hours; }
  const Board& board() const { return board_; }
  // What the exchange counted since it started; logons and orders through both gateways, the
  // programs' (the FIX gateway's) share of them apart.
  struct Counters {
    std::uint64_t logons = 0, failed_logons = 0, orders = 0, executions = 0;
    std::uint64_t program_logons = 0, program_orders = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(RefusalKind::kCount)> refusals{};
  };
  const Counters& counters() const { return counters_; }
  // Who is there now, by gateway: connections open (logged on or not), and traders with a
  // logged-on session. A trader logged on both ways counts in both.
  struct Presence {
    std::size_t desktop_connections = 0, program_connections = 0;
    std::size_t desktop_traders = 0, program_traders = 0;
  };
  Presence CountPresence() const;
  // The traders the venue holds (those that logged on or have open orders since the start),
  // with their equity at the last prices, richest first.
  struct Standing {
    int number;
    std::string id;
    std::int64_t equity_cents;
  };
  std::vector<Standing> Standings() const;

  // Tests and audits.
  struct Audit {
    std::int64_t cash_cents = 0;
    std::array<std::int64_t, engine::kInstrumentCount> shares{};
    std::size_t open_orders = 0;
  };
  Audit TotalHoldings() const;
  std::size_t OpenOrderCount() const { return orders_.size(); }
  // Open orders of the traders (not the market's own): id, trader and line.
  struct OpenLine {
    std::uint64_t id;
    int trader;
    std::string line;
  };
  std::vector<OpenLine> TraderOpenOrders() const;
  // An open order's number in its trader's execution lines of the day; 0 before it traded.
  std::uint32_t ShownNumber(std::uint64_t order_id) const;

 private:
  // An open order's text, kept in the order itself, since a string would cost a heap block of
  // its own for every open order: 43 columns for a trader's order, empty for the market's own.
  class LineText {
   public:
    LineText(std::string_view text = {})
        : size_(static_cast<std::uint8_t>(std::min(text.size(), chars_.size()))) {
      text.copy(chars_.data(), size_);
    }
    LineText(const std::string& text) : LineText(std::string_view(text)) {}
    operator std::string_view() const { return {chars_.data(), size_}; }

   private:
    std::array<char, engine::kOrderTextSize> chars_;
    std::uint8_t size_;
  };
  // A trader's open order numbers, oldest (lowest) first, in one flat block, since a tree would
  // cost a node for every open order. New numbers only grow, so most go at the end; ends are
  // found by bisection.
  class OpenIds {
   public:
    void insert(std::uint64_t id);
    void erase(std::uint64_t id);
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    std::vector<std::uint64_t>::const_iterator begin() const { return ids_.begin(); }
    std::vector<std::uint64_t>::const_iterator end() const { return ids_.end(); }

   private:
    std::vector<std::uint64_t> ids_;
  };
  // The members are laid out so that their padding is small: there is one of these for every
  // open order.
  struct OpenOrder {
    int trader;
    int instrument;
    engine::Slot slot;
    LineText line;
    engine::TimeInForce tif;
    // The order's form, so that a report needs no parse of its line.
    engine::Side side = engine::Side::kBuy;
    engine::Kind kind = engine::Kind::kLimit;
    bool aon = false;
    // A program's immediate order is open only while it matches on arrival.
    engine::Immediacy immediacy = engine::Immediacy::kRest;
    // Its number in the trader's execution lines, and the numbering day that gave it.
    std::uint32_t shown = 0;
    std::int64_t placed_ms;
    engine::Hold hold;  // what it holds back of the trader's buying power
    engine::Price price = 0;
    engine::Qty shares = 0, filled = 0;
    std::int64_t shown_day = -1;
    std::int64_t filled_cents = 0;
    std::string client_id{};  // a program's name for it; empty for the desktop's orders
    void SetForm(engine::Side s, engine::Kind k, bool all_or_none, engine::Price p,
                 engine::Qty qty) {
      side = s;
      kind = k;
      aon = all_or_none;
      price = p;
      shares = qty;
    }
    // The form it was taken with, the program's name left out (the name is the caller's key).
    OrderForm Form() const {
      OrderForm form;
      form.instrument = instrument;
      form.side = side;
      form.kind = kind;
      form.shares = shares;
      form.price = price;
      form.tif = tif;
      form.immediacy = immediacy;
      form.aon = aon;
      return form;
    }
  };
  struct TraderState {
    accounts::Trader account;
    std::set<ConnId> sessions;
    OpenIds open;
    bool internal = false;
    engine::Exposure exposure;      // the open orders, summed for the checks
    std::uint32_t shown_today = 0;  // numbers given in the numbering day below
    std::int64_t shown_day = -1;
    int news_left = -1;  // lines it may send now; below zero until its first line
    std::int64_t news_refilled_ms = 0;
    std::set<ConnId> programs;  // logged-on program connections
    ClientOrders client;        // its programs' orders by their names
    // Its account changed since the last batch (listed in dirty_accounts_), and the bit of
    // each instrument whose position did.
    bool account_dirty = false;
    unsigned dirty_positions = 0;
  };
  struct Connection {
    bool program = false;
    int trader = 0;
    int failures = 0;
    std::string address;
    std::array<std::uint64_t, engine::kInstrumentCount> sent_versions{};
    market::FeedBudget budget;
  };

  void Log(const std::string& line);
  // Whether a line of the debug level is wanted: asked before its text is built, so that at
  // the default level no per-order line costs anything.
  bool LogsDebug() const { return config_.log_debug && config_.log; }
  void LogOn(ConnId conn, std::string_view record);
  void CheckLogOn(ConnId conn, const std::string& id, std::string& password);
  void RefuseLogOn(ConnId conn, const std::string& text, int number);
  void LogOnChecked(ConnId conn, const std::string& id, int number, bool ok);
  std::int64_t FailureDelay(int failures) const;
  bool TakeNewsLine(TraderState& trader);
  // line: as the news record carries it, its trader number and time first.
  void SendNews(const std::string& line, bool always);
  void SendAccountState(ConnId conn, const TraderState& trader);
  void SendToTrader(const TraderState& trader, std::string_view bytes);
  void Notice(ConnId conn, std::string_view text);
  void Refused(RefusalKind kind) { ++counters_.refusals[static_cast<std::size_t>(kind)]; }

  void PlaceOrder(ConnId conn, std::string_view record);
  void CancelOrder(ConnId conn, std::string_view record);
  void PublishNews(ConnId conn, std::string_view record);

  // Admission, for the desktop's orders and the programs' alike: taken with what it holds
  // back of the trader's buying power, or refused.
  struct Admission {
    std::optional<Refusal> refusal;
    engine::Hold hold;
  };
  Admission Admit(const TraderState& trader, const OrderForm& form) const;
  Admission Unreadable(const engine::ParseResult& parsed) const;
  std::optional<Refusal> ClosedRefusal() const;
  std::optional<Refusal> LimitRefusal(const TraderState& trader, const OrderForm& form) const;
  // "Order refused: " and the reason, as the trader is told it.
  static Refusal OrderRefusal(RefusalKind kind, std::string why);
  engine::Holdings HoldingsOf(const TraderState& trader) const;
  engine::Check CheckOrder(const TraderState& trader, const OrderForm& form) const;
  // An admitted order's first steps, whichever front it came through: echoed to the trader's
  // desktop sessions, counted, numbered.
  std::uint64_t TakeAdmitted(const TraderState& trader, std::string_view line);

  std::uint64_t Submit(int trader, int instrument, const engine::Order& order,
                       const std::string& line, engine::TimeInForce tif,
                       const engine::Hold& hold = {}, const std::string& client_id = {});
  std::uint64_t Submit(int trader, std::uint64_t id, const OrderForm& form, const std::string& line,
                       const engine::Hold& hold);
  std::uint64_t TakeOrderId();
  void HandleEvents(int instrument);
  void ApplyFill(int instrument, const engine::Event& e);
  void Execution(TraderState& trader, std::uint64_t order_id, engine::Side side, engine::Qty qty,
                 int instrument, engine::Price price);
  // Why an open order ended, for the programs' reports.
  enum class End : std::uint8_t { kDone, kSelfTrade, kCanceled, kByExchange, kExpired };
  void OrderEnded(std::uint64_t id, End end = End::kDone, const std::string& cancel_id = {});
  // Execution lines number a trader's orders of a numbering day in six columns.
  static constexpr std::uint32_t kMaxShown = 999'999;
  std::uint32_t ShownNumber(TraderState& trader, std::uint64_t order_id, std::int64_t now);
  // Notes the trader's account, and the positions of these instruments' bits, for the next
  // batch.
  void MarkAccount(TraderState& trader, unsigned positions);
  bool NumbersLeft(const TraderState& trader, std::int64_t now) const;
  void CancelOpen(std::uint64_t id, End end = End::kCanceled, const std::string& cancel_id = {});

  // The programs' side (reports on orders, remembered names, the books' pictures).
  OrderReport ReportOf(const TraderState& trader, std::uint64_t id, const OpenOrder& order,
                       ReportType type) const;
  void SendReport(OrderReport report);
  OrderReport NewReport(const TraderState& trader, std::uint64_t id,
                        const ClientOrder& order) const;
  void RefuseClientOrder(const TraderState& trader, const ClientOrder& order,
                         const std::string& text);
  void ReportFill(const TraderState& trader, std::uint64_t id, OpenOrder& order, engine::Qty qty,
                  engine::Price price);
  void ReportEnd(TraderState& trader, std::uint64_t id, const OpenOrder& order, End end,
                 const std::string& cancel_id);
  void RefuseReplace(const TraderState& trader, const std::string& client_id,
                     const std::string& orig_client_id);
  OrderReport CancelRefusal(const TraderState& trader, const std::string& client_id,
                            const std::string& orig_client_id) const;
  std::string ExecId(std::uint64_t order_id, char what, std::int64_t n = -1) const;
  void RestoreFilledCents();
  void ExpiredWhileAway(const accounts::StoredOrder& stored, TraderState& trader);

  void Restore();
  void ResetHeld(TraderState& trader, const accounts::AccountsReset& reset);
  void RestoreShownNumbers();
  void RestoreOrder(const accounts::StoredOrder& stored, const engine::ParsedOrder& parsed,
                    TraderState& trader);
  void MarketStep();
  void Requote(int instrument);
  void SessionChanged(bool open);
  void EndDayOrders();
  void CheckLargeMoves(int instrument);

  // Changes wait here until Persist, so that an order that rests and fills within one batch,
  // or a trader who trades many times, costs one write or none.
  struct PendingOrder {
    bool insert = false, update = false, erase = false;
    accounts::StoredOrder row;
  };
  void StoreOrder(const accounts::StoredOrder& row);
  void StoreRemaining(std::uint64_t id, std::int32_t remaining);
  void StoreOrderEnd(std::uint64_t id);

  TraderState* FindTrader(int number);
  TraderState& LoadedTrader(int number);
  // What a log-on's check found off the venue's thread, for its answer on the venue's thread.
  struct CheckedCredentials {
    int number = 0;
    std::optional<accounts::Trader> loaded;  // read when the venue did not hold the trader
  };
  static bool CheckCredentials(accounts::Store& store, const std::string& id, int known,
                               const std::optional<std::string>& held_hash, bool held,
                               const std::string& dummy, const std::string& password,
                               CheckedCredentials& found);
  std::optional<int> KnownNumber(const std::string& id);
  void HoldLoaded(accounts::Trader account);
  void RefuseLocked(ConnId conn, const std::string& id, const GuessGuard::Lock& lock);

  // Both transports under one name, so that each call says what it does whichever kind of
  // connection it goes to.
  class Outlets {
   public:
    Outlets(Transport& desk, ProgramTransport& programs) : desk_(desk), programs_(programs) {}
    void Send(ConnId conn, std::string_view bytes) { desk_.Send(conn, bytes); }
    void Pause(ConnId conn) { desk_.Pause(conn); }
    void Resume(ConnId conn, std::int64_t after_ms) { desk_.Resume(conn, after_ms); }
    bool Offload(ConnId conn, std::function<bool()> work, std::function<void(bool)> done) {
      return desk_.Offload(conn, std::move(work), std::move(done));
    }
    void Report(OrderReport report) { programs_.Report(std::move(report)); }
    void AnswerLogOn(ConnId conn, int number, const std::string& refusal) {
      programs_.AnswerLogOn(conn, number, refusal);
    }
    void EndProgram(ConnId conn, const std::string& text) { programs_.EndProgram(conn, text); }
    void News(const std::string& line, bool always) { programs_.News(line, always); }

   private:
    Transport& desk_;
    ProgramTransport& programs_;
  };

  accounts::Store& store_;
  const Clock& clock_;
  Outlets transport_;
  VenueConfig config_;
  std::string dummy_hash_;
  GuessGuard guesses_;

  std::array<engine::Book, engine::kInstrumentCount> books_;
  std::array<market::DayStats, engine::kInstrumentCount> stats_;
  std::array<int, engine::kInstrumentCount> move_steps_{};  // 2% steps announced today
  std::vector<engine::Event> events_;
  std::uint64_t next_id_ = 1;
  std::uint64_t reserved_ids_ = 0;  // order numbers below this are reserved in the store
  bool reserve_pending_ = false;    // a new reservation waits for the next batch
  std::unordered_map<std::uint64_t, OpenOrder> orders_;
  std::unordered_map<int, TraderState> traders_;
  std::unordered_map<ConnId, Connection> conns_;

  market::Simulator simulator_;
  std::array<std::vector<std::uint64_t>, engine::kInstrumentCount> maker_orders_;
  std::unordered_map<std::uint64_t, PendingOrder> pending_orders_;
  // The traders whose account changed since the last batch, each once (TraderState's
  // account_dirty); a list that keeps its room, where a map made a node per trader per batch.
  std::vector<int> dirty_accounts_;
  std::vector<accounts::StoredExecution> pending_executions_;
  std::vector<accounts::CashMovement> pending_movements_;
  bool session_open_ = false;
  std::int64_t last_tick_ms_ = 0;
  // Set by the operator; not kept across a restart, which opens every instrument.
  std::array<bool, engine::kInstrumentCount> halted_{};
  std::set<int> disabled_;  // traders who may not log on
  // The operator's changes to traders: those waiting for the next batch, and every password
  // hash set since the start, which log-ons take before the tables' (which may not have it yet).
  std::vector<accounts::TraderChange> pending_traders_;
  std::unordered_map<int, std::string> new_hashes_;
  // Trader ID to number for every trader the venue holds or has looked up; filled on first use.
  std::unordered_map<std::string, int> trader_numbers_;
  bool numbers_listed_ = false;
  Counters counters_;
  // The last reset of the accounts since the start, which a trader read later from the tables
  // (which may not have it yet) gets too; and what waits for the next batch.
  std::optional<accounts::AccountsReset> last_reset_;
  std::optional<accounts::AccountsReset> pending_reset_;
  std::vector<accounts::SavedResults> pending_saved_;
  std::optional<ResultsLesson> results_lesson_;
  Board board_;
  Pictures pictures_;  // the programs' market data

  // The lesson's calls carried out on this venue.
  class VenueStage final : public LessonStage {
   public:
    explicit VenueStage(Venue& venue) : venue_(venue) {}
    void SaveResults(int lesson, const std::string& name) override;
    void CancelAllOrders(const std::string& notice) override;
    void ResetAccounts(std::int64_t balance_cents) override;
    void ClearHalts() override;
    void ResetScenario() override;
    void Follow(int instrument, std::vector<market::ReplayPoint> points, double speed) override;
    void Headline(const std::string& text) override { venue_.Headline(text); }
    void Shock(int instrument, double percent) override;
    void SetVolatility(int instrument, double percent) override;
    void SetHalted(int instrument, bool halted) override { venue_.SetHalted(instrument, halted); }
    void Log(const std::string& line) override { venue_.Log(line); }

   private:
    Venue& venue_;
  };
  LessonHooks lesson_hooks_;
  VenueStage lesson_stage_{*this};
  LessonRunner lesson_runner_{lesson_stage_};
  int last_lesson_ = 0;  // the last number given since the start
};

}  // namespace zve::venue
