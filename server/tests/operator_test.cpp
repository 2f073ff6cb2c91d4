// The operator's commands against the running server, through its real control socket and the
// traders' real connections: cash moved in and out (with the orders that hold it and the fills
// between), halts, disabled traders, new passwords, the bad requests each command refuses, the
// cash movements kept for statements, and the zve-server subcommands with no server running.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "server/accounts/journal.h"
#include "server/ops/control.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

using nlohmann::json;

// Fixes the order kind to Limit, so the price given is both the worst price the order trades at
// and, for a buy, the price its cash is held at.
std::string Line(const char* side, int shares, const char* symbol, const char* price, int trader) {
  return OrderLine(side, shares, symbol, "Limit", price, trader);
}

// The next record of the given code, passing over the others; empty on timeout.
std::string NextOf(WireClient& client, const std::string& code) {
  // Records passed over are consumed, not put back. Successive calls must therefore ask for codes
  // in the order the server sends them: asking for a later record first loses an earlier one.
  for (std::string record = client.Next(); !record.empty(); record = client.Next()) {
    if (record.compare(0, 2, code) == 0) return record;
  }
  return {};
}

// Runs a real server on a database in a temporary directory, with trader01 logged on as the
// watched client. The database file outlives the server object, so a test can restart the server,
// or stop it and open the file itself, to see what was stored.
class Operator : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The store lives in its own block so that it is closed before the server opens the same
      // file. Amounts are in cents with the digits grouped to show it: 10'000'00 is $10,000.00.
      accounts::Store store(db);
      AddTraders(store, 3, 10'000'00);
    }
    Start();
  }
  // Pass false when trader01 cannot log on, for instance while disabled. Otherwise the log-on's
  // "01" account record is consumed here, so that a later wait for "01" sees a new balance and not
  // this one.
  void Start(bool log_on = true) {
    server = std::make_unique<TestServer>(db);
    if (!log_on) return;
    client = std::make_unique<WireClient>(server->exchange_port());
    client->LogOn("trader01", "pass01");
    ASSERT_EQ(client->Next().substr(0, 2), "01");
  }
  // The old server must be gone before Start runs: the assignment there builds the new server
  // before it releases the one it replaces, and two would then run on one database. The client
  // goes first because it is connected to that server.
  void Restart(bool log_on = true) {
    client.reset();
    server.reset();
    Start(log_on);
  }
  // A refusal is still an answer, an object with "ok" false, and passes here for the caller to
  // check. A request that gets no answer fails the test and yields a null value.
  json Ask(json request) {
    ops::ControlFailure failure;
    const auto answer = ops::ControlRequest(ops::ControlPath(db), request.dump(), failure, 5000);
    EXPECT_TRUE(answer) << failure.error;
    return answer ? json::parse(*answer) : json{};
  }
  // Reads the figures through the control socket, so they are what the running server holds and
  // not what the file says. An unknown ID gives a null value, which compares unequal to the
  // figures expected of it.
  json Row(const std::string& id) {
    const json answer = Ask({{"command", "traders"}});
    for (const json& row : answer["traders"]) {
      if (row["id"] == id) return row;
    }
    return {};
  }

  // Declaration order matters. The path below is built from this directory, and members are
  // destroyed in reverse, so the client goes first, then the server, and the directory last, when
  // nothing uses the database any more.
  TempDir dir;
  std::string db = dir.Path("zve.db");
  std::unique_ptr<TestServer> server;
  std::unique_ptr<WireClient> client;
};

TEST_F(Operator, DepositAndWithdrawalReachTheTradersAccountRecordAndSurviveARestart) {
  EXPECT_EQ(Ask({{"command", "deposit"}, {"trader", "trader01"}, {"amount", "100.50"}}),
            json({{"ok", true}, {"message", "deposited $100.50"}}));
  EXPECT_DOUBLE_EQ(BalanceOf(NextOf(*client, "01")), 10'100.50);
  // One cent more than the 10,000.00 + 100.50 = 10,100.50 in the account, to test the limit at its
  // edge. The withdrawal after it takes exactly the balance, written with one decimal, and leaves
  // zero.
  const json over = Ask({{"command", "withdraw"}, {"trader", "trader01"}, {"amount", "10100.51"}});
  EXPECT_EQ(over["ok"], false);
  EXPECT_EQ(over["error"],
            "the withdrawal of $10100.51 is more than the trader's cash of $10100.50");
  EXPECT_EQ(Ask({{"command", "withdraw"}, {"trader", "trader01"}, {"amount", "10100.5"}})["ok"],
            true);
  EXPECT_DOUBLE_EQ(BalanceOf(NextOf(*client, "01")), 0);
  // The movements are trader01's alone; another trader's cash must be untouched.
  EXPECT_EQ(Row("trader02")["cash_cents"], 10'000'00);
  // After the restart the balance can come only from the database, which shows that both movements
  // were stored and not just applied in memory.
  Restart();
  EXPECT_EQ(Row("trader01")["cash_cents"], 0);
  client.reset();
  server.reset();
  // Opened once the server is gone, so the test reads the file with no other user. Trader number 1
  // is trader01, the first one added.
  accounts::Store store(db);
  const std::vector<accounts::CashMovement> moves = store.LoadMovements(1);
  ASSERT_EQ(moves.size(), 2u);  // the refused withdrawal left none
  EXPECT_EQ(moves[0].cents, 100'50);
  // One signed figure carries the direction: deposits are positive, withdrawals negative. The two
  // here sum to -10,000.00, which takes the opening cash to zero.
  EXPECT_EQ(moves[1].cents, -10'100'50);
  // The stamp expected is the fixed kNoon, so a movement timed by the machine's own clock would
  // fail here.
  EXPECT_EQ(moves[0].time_ms, kNoon);
  EXPECT_TRUE(store.LoadMovements(2).empty());
}

// Cash moved in and out between orders and their fills, as one table. Each row: steps of the
// three traders ($10,000 each; trader01 is the one watched) and the operator, each with its
// answer, then trader01's cash at the end. Nothing may take cash below zero: a withdrawal takes
// at most what open orders and short positions leave free, a buy must be paid from cash not
// held by other buys (a cover too), and a triggered stop buy trades no higher than the price
// its cash is held at.
struct CashStep {
  int who;             // 1 to 3: that trader's order; 0: the operator
  std::string what;    // the order "Buy 500 Limit 18.00" (ZVN), or "withdraw 100.00"
  std::string answer;  // the notice of a refused order or the operator's answer; "" an echo
};
struct CashCase {
  const char* name;
  std::vector<CashStep> steps;
  std::int64_t cash_cents;  // trader01's at the end
};

// 500 shares at 18.00 hold 9,000.00 of the 10,000.00, leaving 1,000.00 free. This must stay above
// the table, which copies it while both are initialised in order of definition.
const std::string kHeld9000 =
    "the withdrawal of $10000.00 is more than the $1000.00 that may be withdrawn: of the "
    "trader's cash of $10000.00, $9000.00 is held by open orders (cancel-orders frees what "
    "orders hold)";

// In the partial fill, 100 at 17.00 costs 1,700, so cash is 8,300; the 400 left hold 7,200 at
// 18.00 and 1,100 is free. In the short sale, 2,000 of proceeds make cash 12,000 with 4,000 held;
// withdrawing 8,000 leaves 4,000, and the cover at 20.00 leaves 2,000. In the stop case, 400
// shares bought at the asks of 30.00 would cost 12,000 against 8,400 in cash, so the order must
// not trade and the cash stays at 8,400.
const CashCase kCashCases[] = {
    {"a resting buy holds its cash against a withdrawal of all of it",
     {{1, "Buy 500 Limit 18.00", ""},
      {0, "withdraw 10000", kHeld9000},
      {0, "withdraw 1000.01",
       "the withdrawal of $1000.01 is more than the $1000.00 that may be "
       "withdrawn: of the trader's cash of $10000.00, $9000.00 is held by "
       "open orders (cancel-orders frees what orders hold)"},
      {0, "withdraw 1000", "withdrew $1000.00"},
      {2, "Sell 500 Limit 18.00", ""}},
     0},
    {"a deposit adds to what may be withdrawn",
     {{1, "Buy 500 Limit 18.00", ""},
      {0, "deposit 500", "deposited $500.00"},
      {0, "withdraw 1500", "withdrew $1500.00"},
      {2, "Sell 500 Limit 18.00", ""}},
     0},
    {"a fill below the buy's limit frees what it did not pay",
     {{2, "Sell 100 Limit 17.00", ""},
      {1, "Buy 500 Limit 18.00", ""},  // 100 at 17.00 paid, 400 at 18.00 held
      {0, "withdraw 1100.01",
       "the withdrawal of $1100.01 is more than the $1100.00 that may be "
       "withdrawn: of the trader's cash of $8300.00, $7200.00 is held by "
       "open orders (cancel-orders frees what orders hold)"},
      {0, "withdraw 1100", "withdrew $1100.00"},
      {2, "Sell 400 Limit 18.00", ""}},
     0},
    {"after the fill the rest of the cash may go, and no more",
     {{1, "Buy 500 Limit 18.00", ""},
      {2, "Sell 500 Limit 18.00", ""},
      {0, "withdraw 1000", "withdrew $1000.00"},
      {0, "withdraw 0.01", "the withdrawal of $0.01 is more than the trader's cash of $0.00"},
      {1, "Buy 1 Limit 0.01", "Order refused: needs 0.01 of buying power, has 0.00."}},
     0},
    {"cancelling the orders frees their cash",
     {{1, "Buy 500 Limit 18.00", ""},
      {0, "cancel-orders", "cancelled 1 orders of trader01"},
      {0, "withdraw 10000", "withdrew $10000.00"},
      {2, "Sell 500 Limit 18.00", ""}},
     0},
    {"a short sale's proceeds stay for its cover",
     {{2, "Buy 100 Limit 20.00", ""},
      {1, "Sell 100 Limit 20.00", ""},  // short 100: cash 12,000, buying power 8,000
      {0, "withdraw 8000.01",
       "the withdrawal of $8000.01 is more than the $8000.00 that may be withdrawn: of the "
       "trader's cash of $12000.00, $4000.00 is held by open orders and short positions "
       "(cancel-orders frees what orders hold)"},
      {0, "withdraw 8000", "withdrew $8000.00"},
      {2, "Sell 100 Limit 20.00", ""},
      {1, "Buy 100 Limit 20.00", ""}},
     2000'00},
    {"a cover at any price must be paid from cash",
     {{2, "Buy 100 Limit 20.00", ""},
      {1, "Sell 100 Limit 20.00", ""},
      {2, "Sell 100 Limit 9999.99", ""},
      {1, "Buy 100 Limit 9999.99", "Order refused: needs 999999.00 of cash, has 12000.00."}},
     12'000'00},
    {"a triggered stop buy trades no higher than the cash it holds",
     {{1, "Buy 400 Stop 20.00", ""},  // held at 21.00: 8,400
      {0, "withdraw 1600", "withdrew $1600.00"},
      {3, "Sell 10 Limit 20.00", ""},
      {3, "Sell 300 Limit 30.00", ""},
      {2, "Sell 300 Limit 30.00", ""},
      {2, "Buy 10 Limit 20.00", ""}},  // the trade at 20.00 triggers the stop; the asks are at 30
     8400'00},
};

// GoogleTest finds this by argument-dependent lookup, so it must be in the same namespace as
// CashCase. Without it a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const CashCase& c, std::ostream* os) {
  *os << c.name;
}

// Operator already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CashMovesAndFills : public Operator, public ::testing::WithParamInterface<CashCase> {
 protected:
  // The next answer to an order: its echo, or the notice that refused it.
  std::string Answer(WireClient& trader, const std::string& line) {
    // The echo is matched against the whole record, so account updates, fills and other orders in
    // between are passed over. The text returned on a timeout equals no answer in the table, so
    // silence fails the step.
    for (std::string record = trader.Next(); !record.empty(); record = trader.Next()) {
      if (record == OrderRecord(line)) return "";
      if (record.compare(0, 2, "03") == 0) return RecordText(record);
    }
    return "no answer";
  }
  // Turns a step's words into a request or an order and waits for its answer, so that the next
  // step starts after the server has dealt with this one. Operator steps act on trader01 whatever
  // the case.
  std::string Step(const CashStep& step) {
    std::istringstream words(step.what);
    std::string first, second, kind, price;
    int shares = 0;
    words >> first;
    if (step.who == 0) {
      words >> second;
      json request{{"command", first}, {"trader", "trader01"}};
      // "cancel-orders" has no second word, and its request then carries no amount at all instead
      // of an empty one.
      if (!second.empty()) request["amount"] = second;
      const json answer = Ask(request);
      // Success and refusal both come back as one string, so a row can expect either without
      // saying which it is. The exact wording, amounts included, is part of the check.
      return answer.value("ok", false) ? answer.value("message", "") : answer.value("error", "");
    }
    words >> shares >> kind >> price;
    const std::string line = OrderLine(first, shares, "ZVN", kind, price, step.who);
    // Traders are numbered from 1 and the vector from 0, so who must be 1 to 3 here; 0 has already
    // returned above.
    WireClient& trader = *traders[static_cast<std::size_t>(step.who - 1)];
    trader.Send(OrderRecord(line));
    return Answer(trader, line);
  }
  // Not owned: the first points to the fixture's client, the others to connections local to the
  // test body. It must be filled before the first order step.
  std::vector<WireClient*> traders;
};

TEST_P(CashMovesAndFills, CashNeverGoesBelowZero) {
  WireClient second(server->exchange_port()), third(server->exchange_port());
  second.LogOn("trader02", "pass02");
  third.LogOn("trader03", "pass03");
  // Takes the log-on's account record off each connection and proves the log-on worked before any
  // order depends on it.
  ASSERT_EQ(second.Next().substr(0, 2), "01");
  ASSERT_EQ(third.Next().substr(0, 2), "01");
  traders = {client.get(), &second, &third};
  for (const CashStep& step : GetParam().steps) {
    EXPECT_EQ(Step(step), step.answer) << step.who << ": " << step.what;
  }
  EXPECT_EQ(Row("trader01")["cash_cents"], GetParam().cash_cents);
  // The other two traders are checked as well, since they pay for fills from the same $10,000.00
  // and the rule holds for the counterparties too.
  for (const char* id : {"trader01", "trader02", "trader03"}) {
    EXPECT_GE(Row(id)["cash_cents"].get<std::int64_t>(), 0) << id;
  }
}

// The last argument names each case. GoogleTest takes only letters, digits and underscores there,
// so "the buy's limit" becomes "the_buy_s_limit"; two names that differ only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Rules, CashMovesAndFills, ::testing::ValuesIn(kCashCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // The cast is needed because std::isalnum is undefined for a negative
                             // char.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The movements ride in the journal's batches after everything else: a batch with them comes
// back whole, and the bytes of one without them are those of the format before them.
TEST(CashMovements, ComeBackFromTheJournalsFormat) {
  accounts::WriteBatch batch;
  batch.accounts.push_back({1, 500, 0, {}});
  // Encoded before any movement is added, to serve as the expected prefix of the longer encoding
  // below.
  const std::string without = accounts::EncodeBatch(batch);
  batch.movements.push_back({1, -250, kNoon});
  // This is 10^14 cents, far beyond 32 bits, so a narrower field anywhere in the encoding would
  // lose part of it.
  batch.movements.push_back({2, 1'000'000'000'000'00, kNoon + 1});
  const std::string with = accounts::EncodeBatch(batch);
  EXPECT_EQ(with.compare(0, without.size(), without), 0);
  accounts::WriteBatch back;
  ASSERT_TRUE(accounts::DecodeBatch(with, back));
  ASSERT_EQ(back.movements.size(), 2u);
  EXPECT_EQ(back.movements[1].trader, 2);
  EXPECT_EQ(back.movements[1].cents, 1'000'000'000'000'00);
  EXPECT_EQ(back.movements[1].time_ms, kNoon + 1);
  // Encoding the decoded batch again covers what is not compared field by field, such as the
  // account and the first movement.
  EXPECT_EQ(accounts::EncodeBatch(back), with);
  // The length must match exactly: a batch one byte short is refused, and so is one with a byte
  // left over.
  EXPECT_FALSE(accounts::DecodeBatch(with.substr(0, with.size() - 1), back));
  EXPECT_FALSE(accounts::DecodeBatch(with + 'x', back));
}

TEST_F(Operator, BadRequestsAreRefusedWithAnErrorThatSaysWhy) {
  // Each row gives one fault to an otherwise ordinary request. An amount must be text: the number
  // 5 is a bad request, while the string "5" gets as far as the check of the trader ID.
  const struct {
    json request;
    const char* error_begins;
  } cases[] = {
      {{{"command", "deposit"}, {"trader", "nobody99"}, {"amount", "5"}}, "unknown trader ID"},
      {{{"command", "deposit"}, {"trader", "trader01"}, {"amount", "0"}}, "the amount must"},
      {{{"command", "deposit"}, {"trader", "trader01"}, {"amount", "-5"}}, "the amount must"},
      {{{"command", "deposit"}, {"trader", "trader01"}, {"amount", "1.234"}}, "the amount must"},
      {{{"command", "deposit"}, {"trader", "trader01"}, {"amount", "12abc"}}, "the amount must"},
      {{{"command", "deposit"}, {"trader", "trader01"}, {"amount", "1000000000001"}},
       "the amount must"},
      {{{"command", "deposit"}, {"trader", "trader01"}, {"amount", 5}}, "bad request"},
      {{{"command", "halt"}, {"symbol", "ZZZ"}}, "unknown symbol \"ZZZ\""},
      {{{"command", "launch"}, {"trader", "trader01"}}, "unknown command"},
      {{{"command", "reset-password"}, {"trader", "trader01"}, {"hash", "plain"}},
       "the request carries no password hash"},
  };
  for (const auto& c : cases) {
    const json answer = Ask(c.request);
    EXPECT_EQ(answer["ok"], false) << c.request;
    // rfind with position 0 can match only at the start, so this tests for a prefix, and the rest
    // of the wording may change freely.
    EXPECT_EQ(answer.value("error", "").rfind(c.error_begins, 0), 0u)
        << c.request << " -> " << answer;
  }
  // Text that is not JSON still gets a JSON answer with "ok" false; the connection is not just
  // dropped.
  ops::ControlFailure failure;
  EXPECT_EQ(json::parse(*ops::ControlRequest(ops::ControlPath(db), "not json", failure))["ok"],
            false);
  // The opening balance is intact, so none of the refused deposits was applied in part.
  EXPECT_EQ(Row("trader01")["cash_cents"], 10'000'00);
}

TEST_F(Operator, AHaltRefusesOrdersKeepsTheRestingOnesAndResumes) {
  const std::string resting = Line("Buy", 10, "ZVN", "1.00", 1);
  client->Send(OrderRecord(resting));
  // Waiting for the echo makes sure the order is on the book before the halt is asked for; the two
  // travel by different connections.
  ASSERT_EQ(NextOf(*client, "12"), OrderRecord(resting));
  EXPECT_EQ(Ask({{"command", "halt"}, {"symbol", "ZVN"}})["ok"], true);
  EXPECT_NE(RecordText(NextOf(*client, "16")).find("halted trading in ZVN"), std::string::npos);
  // Five shares instead of ten, so that its echo cannot be mistaken for the resting order's.
  const std::string more = Line("Buy", 5, "ZVN", "1.00", 1);
  client->Send(OrderRecord(more));
  EXPECT_EQ(RecordText(NextOf(*client, "03")), "Order refused: trading in ZVN is halted.");
  // One open order means two things: the halt did not cancel the resting order, and the refused
  // one was not added.
  EXPECT_EQ(Row("trader01")["open_orders"], 1);
  // A halt of one symbol leaves the others trading.
  const std::string other = Line("Buy", 5, "ZVH", "1.00", 1);
  client->Send(OrderRecord(other));
  EXPECT_EQ(NextOf(*client, "12"), OrderRecord(other));
  // With no symbol given, resume lifts the halts on everything, as the headline then says.
  EXPECT_EQ(Ask({{"command", "resume"}})["ok"], true);
  EXPECT_NE(RecordText(NextOf(*client, "16")).find("resumed all trading"), std::string::npos);
  client->Send(OrderRecord(more));
  EXPECT_EQ(NextOf(*client, "12"), OrderRecord(more));
}

TEST_F(Operator, ADisabledTraderIsLoggedOffLosesItsOrdersAndCannotLogOnUntilEnabled) {
  const std::string resting = Line("Buy", 10, "ZVN", "1.00", 1);
  client->Send(OrderRecord(resting));
  ASSERT_EQ(NextOf(*client, "12"), OrderRecord(resting));
  EXPECT_EQ(Ask({{"command", "disable"}, {"trader", "trader01"}})["ok"], true);
  // The cancel must reach the trader before the log-off notice. Waiting for "03" first would
  // discard this record and the check would time out.
  EXPECT_EQ(NextOf(*client, "02"), CancelRecord(resting));
  EXPECT_EQ(RecordText(NextOf(*client, "03")),
            "You are logged off: the exchange has disabled this account.");
  // The connection itself stays open after the log-off: the order is answered, but as one from a
  // client that is not logged on.
  client->Send(OrderRecord(resting));
  EXPECT_EQ(RecordText(NextOf(*client, "03")), "Please log on to place orders.");
  // The whole row is compared, so the test also shows that disabling the account leaves its cash
  // alone.
  EXPECT_EQ(Row("trader01"), json({{"number", 1},
                                   {"id", "trader01"},
                                   {"cash_cents", 10'000'00},
                                   {"equity_cents", 10'000'00},
                                   {"open_orders", 0},
                                   {"enabled", false},
                                   {"connected", false}}));
  Restart(false);  // stored: the next start still refuses it
  WireClient again(server->exchange_port());
  // With a wrong password the refusal is the ordinary one; that the account is disabled is told
  // only when the password is right.
  again.LogOn("trader01", "wrong!");
  EXPECT_EQ(RecordText(again.Next()), "Log-on refused: unknown ID or wrong password.");
  again.LogOn("trader01", "pass01");
  EXPECT_EQ(RecordText(again.Next()), "Log-on refused: this account is disabled.");
  // Takes effect in the running server at once: the same connection can log on next, with no
  // restart.
  EXPECT_EQ(Ask({{"command", "enable"}, {"trader", "trader01"}})["ok"], true);
  again.LogOn("trader01", "pass01");
  EXPECT_EQ(again.Next().substr(0, 2), "01");
}

TEST_F(Operator, ANewPasswordTakesTheOldOnesPlace) {
  // The request carries a hash made by the caller, not the password itself; a value that is no
  // hash is refused, as the bad requests above show.
  EXPECT_EQ(Ask({{"command", "reset-password"},
                 {"trader", "trader02"},
                 {"hash", accounts::HashPassword("fresh02")}})["ok"],
            true);
  WireClient other(server->exchange_port());
  // The old password must fail on the running server straight away, before the new one is tried.
  other.LogOn("trader02", "pass02");
  EXPECT_EQ(RecordText(other.Next()), "Log-on refused: unknown ID or wrong password.");
  other.LogOn("trader02", "fresh02");
  EXPECT_EQ(other.Next().substr(0, 2), "01");
  EXPECT_EQ(Row("trader02")["connected"], true);
}

TEST_F(Operator, TheSocketIsTheServersUsersAloneAndGoesWithTheServer) {
  struct stat st {};
  ASSERT_EQ(::stat(ops::ControlPath(db).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask keeps just the permission bits. Octal 0600 is read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  client.reset();
  server.reset();
  // The socket file is removed when the server stops, so a later request finds nothing to connect
  // to.
  EXPECT_NE(::stat(ops::ControlPath(db).c_str(), &st), 0);
  ops::ControlFailure failure;
  EXPECT_FALSE(ops::ControlRequest(ops::ControlPath(db), R"({"command":"traders"})", failure));
  // This flag tells "no server there" apart from other failures.
  EXPECT_TRUE(failure.no_server);
}

// The zve-server subcommands themselves, with no server running.
std::string RunCommand(const std::string& command, int& code) {
  std::string out;
  // popen runs the command through a shell, which is why callers can append "< file" to feed
  // standard input. Standard error is joined to the output, so error messages can be compared too.
  FILE* p = ::popen((std::string(ZVE_SERVER_BINARY) + " " + command + " 2>&1").c_str(), "r");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  // This is the wait status, not the exit code: 0 still means success, but an exit with 1 must be
  // read with WEXITSTATUS.
  code = ::pclose(p);
  return out;
}

TEST(OperatorCommands, WithNoServerTheTableIsReadFromTheDatabaseAndChangesAreRefused) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    // Closed at the end of the block, so the subcommand, a separate process, opens a database that
    // is no longer in use here.
    accounts::Store store(db);
    AddTraders(store, 1, 2'500'00);
    store.SetDisabled(1, true);
  }
  int code = 0;
  EXPECT_EQ(RunCommand("traders --db " + db, code),
            "ID           Number             Cash           Equity   Open Enabled  Connected\n"
            "trader01          1          2500.00          2500.00      0 no       no\n");
  EXPECT_EQ(code, 0);
  // The table can be read from the file, but a change needs the running server, so this must fail
  // and not write to the database itself.
  EXPECT_EQ(RunCommand("deposit trader01 5 --db " + db, code),
            "zve-server: the server is not running (no server answers for " + db + ")\n");
  EXPECT_NE(code, 0);
  // A mistyped path must be reported, not answered with an empty table.
  EXPECT_EQ(RunCommand("traders --db " + dir.Path("none.db"), code),
            "zve-server: no database " + dir.Path("none.db") + "\n");
  EXPECT_NE(code, 0);
}

// Every error of the program exits with 1, whatever CLI11 or the command found wrong (CLI11's
// own codes were 105 to 109, a bad date or password 2), and says what it was; help is no error.
TEST(OperatorCommands, EveryErrorExitsWithOne) {
  TempDir dir;
  const std::string db = dir.Path("zve.db");
  {
    accounts::Store store(db);
    AddTraders(store, 1, 2'500'00);
  }
  const std::string full = dir.Path("full.db");
  {
    accounts::Store store(full);
    AddTraders(store, 1, 2'500'00);
  }
  sqlite3* handle = nullptr;  // the numbers run out: the newest trader has the last one
  ASSERT_EQ(sqlite3_open(full.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, "UPDATE traders SET number = 99999", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  // Password files for standard input. The second letter tells the names apart: "secret" gets an
  // acceptable password of 8 characters, "short" one of 5, below the least of 6.
  for (const char* name : {"secret", "short"}) {
    std::FILE* file = std::fopen(dir.Path(name).c_str(), "w");
    std::fputs(name[1] == 'e' ? "secret01\n" : "short\n", file);
    std::fclose(file);
  }
  const std::string password = " < " + dir.Path("secret");
  // The rows share one database and run in order. The add-trader that succeeds comes after the
  // refused ones, and its answer is 2, the number after trader01's, so the refusals used up no
  // number.
  const struct {
    std::string command;
    int code;
    std::string says;
  } cases[] = {
      {"", 1, "A subcommand is required"},
      {"launch", 1, "subcommand"},
      {"deposit --db " + db, 1, "ID is required"},
      {"add-trader --db " + db, 1, "ID is required"},
      {"serve --fix-port 70000 --db " + db, 1, "--fix-port"},
      {"serve --hours 25-26 --db " + db, 1, "--hours takes HH-HH"},
      {"serve --max-open-orders 0 --db " + db, 1, "--max-open-orders"},
      {"statement trader01 --date 2026-02-30 --db " + db, 1, "the date must be a day"},
      {"report --date yesterday --db " + db, 1, "the date must be a day"},
      {"reset-password trader01 --db " + db + " < " + dir.Path("short"), 1,
       "must be 6 to 12 characters"},
      {"add-trader ab --db " + db + password, 1, "must be 6 to 12 printable"},
      {"add-trader trader02 --balance 1.234 --db " + db + password, 1, "the balance must be"},
      {"add-trader trader01 --db " + db + password, 1, "the trader ID \"trader01\" is taken"},
      {"add-trader trader02 --db " + full + password, 1,
       "no trader number is free: all 99999 are given"},
      {"add-trader trader02 --db " + db + password, 0, "2"},
      {"--help", 0, "ZVE server"},
  };
  for (const auto& c : cases) {
    int status = 0;
    const std::string out = RunCommand(c.command, status);
    // Checked first because the exit code means something only if the process ended by itself and
    // not by a signal.
    EXPECT_TRUE(WIFEXITED(status)) << c.command;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.command << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.command << ": " << out;
  }
}

// A seeded day: trader01 buys 10 ZVN at 20.00, sells 4 at 21.00 and gets a deposit of 100.
// Opening cash + fills + deposits = closing cash, the closing cash is the account's, 4.00 is
// realised on the 4 sold, and the 6 kept are worth 1.00 each more at the last price.
TEST_F(Operator, AStatementsFiguresAddUpForADayOfKnownFills) {
  WireClient other(server->exchange_port());
  other.LogOn("trader02", "pass02");
  ASSERT_EQ(other.Next().substr(0, 2), "01");
  // The resting order is echoed before the other is sent, which fixes the price of the trade, and
  // the wait for "15" makes sure the fill has happened before the next step. The ASSERT macros
  // need a function returning void and leave just this lambda.
  const auto trade = [&](WireClient& resting, const std::string& rests, const std::string& takes) {
    resting.Send(OrderRecord(rests));
    ASSERT_EQ(NextOf(resting, "12"), OrderRecord(rests));
    client->Send(OrderRecord(takes));
    ASSERT_EQ(NextOf(*client, "12"), OrderRecord(takes));
    ASSERT_FALSE(NextOf(*client, "15").empty());
  };
  trade(other, Line("Sell", 10, "ZVN", "20.00", 2), Line("Buy", 10, "ZVN", "20.00", 1));
  trade(other, Line("Buy", 4, "ZVN", "21.00", 2), Line("Sell", 4, "ZVN", "21.00", 1));
  ASSERT_EQ(Ask({{"command", "deposit"}, {"trader", "trader01"}, {"amount", "100"}})["ok"], true);
  EXPECT_EQ(Row("trader01")["cash_cents"], 10'000'00 - 200'00 + 84'00 + 100'00);
  // The server is stopped first, so the statement is made purely from what it stored.
  client.reset();
  server.reset();
  int code = 0;
  // Fills are -200.00 + 84.00 = -116.00, and 10,000.00 - 116.00 + 100.00 = 9,984.00. Realised is 4
  // x (21.00 - 20.00) = 4.00; unrealised is 6 x (21.00 - 20.00) = 6.00, the last price being
  // 21.00.
  EXPECT_EQ(RunCommand("statement trader01 --csv --date 2026-12-21 --db " + db, code),
            "date,trader,opening_cash,fills,deposits_withdrawals,closing_cash,realised,unrealised\n"
            "2026-12-21,trader01,10000.00,-116.00,100.00,9984.00,4.00,6.00\n"
            "time,side,shares,symbol,price\n"
            "12:00:00,Buy,10,ZVN,20.00\n"
            "12:00:00,Sell,4,ZVN,21.00\n");
  EXPECT_EQ(code, 0);
  // The day before: nothing happened, and its closing cash is the next day's opening.
  const std::string before =
      RunCommand("statement trader01 --csv --date 2026-12-20 --db " + db, code);
  EXPECT_NE(before.find("2026-12-20,trader01,10000.00,0.00,0.00,10000.00,0.00,0.00\n"),
            std::string::npos)
      << before;
  // The date has the right shape but February has no 30th day, so the calendar is checked and not
  // just the format.
  EXPECT_EQ(RunCommand("statement trader01 --date 2026-02-30 --db " + db, code),
            "zve-server: the date must be a day such as 2026-12-21, not \"2026-02-30\"\n");
  const std::string report = RunCommand("report --date 2026-12-21 --db " + db, code);
  // trader02 took the other side of both trades, so its cash mirrors trader01's fills: 10,000.00 +
  // 200.00 - 84.00 = 10,116.00.
  EXPECT_NE(report.find("trader02             10000.00         10116.00             0.00"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace zve::testing
