// What the accounts store keeps (traders, positions, open orders, executions, cash movements),
// the batch of the running venue's writes that carries changes of them, and the store's errors.
// How they are kept is in the store's parts: the tables, the journal and its applier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zve::accounts {

inline constexpr std::size_t kPositions = 4;
inline constexpr int kMaxTraderNumber = 99'999;  // fits the news line's five columns

// Why a trader was not added.
enum class AddRefusal : std::uint8_t { kIdTaken, kNumbersUsed, kNotStored };

struct Position {
  std::int64_t shares = 0;
  double average = 0;  // average price paid, in currency units
};

// What a trader's result is counted from: P&L is equity less baseline_cents (the cash at the
// last reset of the accounts, or the opening balance, each with the deposits less withdrawals
// since), and trades and shares are the executions since baseline_ms (0: since it was added).
struct Baseline {
  std::int64_t baseline_cents = 0;
  std::int64_t baseline_ms = 0;
  std::int64_t trades = 0;
  std::int64_t shares = 0;  // every share bought or sold
};

struct Trader {
  int number = 0;
  std::string id;
  std::int64_t cash_cents = 0;
  std::array<Position, kPositions> positions{};
  std::string name;  // the person's name from the roster; may be empty
  Baseline results;
};

struct StoredOrder {
  std::uint64_t id = 0;
  int trader = 0;
  std::string line;  // the order text as the trader sent it
  std::int32_t remaining = 0;
  std::int64_t placed_ms = 0;
  std::string client_id;  // a program's own name for the order; empty for the desktop's
};

struct StoredExecution {
  std::uint64_t order_id = 0;
  int trader = 0;
  std::string line;
  std::int64_t time_ms = 0;
};

// Cash put into or taken out of an account by the operator (a deposit above zero, a withdrawal
// below), kept so that a day's cash can be accounted for from its fills and these.
struct CashMovement {
  int trader = 0;
  std::int64_t cents = 0;
  std::int64_t time_ms = 0;
};

// One turn's writes of the running venue, gathered so that they can be applied and committed
// together, away from the thread that produced them.
struct AccountWrite {
  int number = 0;
  std::int64_t cash_cents = 0;
  unsigned instruments = 0;  // bit per position that changed
  std::array<Position, kPositions> positions{};
  // The result's baseline and counts as they stand; false only in batches journaled before
  // they were kept, whose writes leave the stored ones alone.
  bool with_results = false;
  Baseline results;
};

// Every account set to one balance with no positions, and counted from here (a lesson's start).
// The venue also writes each account it holds in the same batch; this reaches the rest.
struct AccountsReset {
  std::int64_t balance_cents = 0;
  std::int64_t time_ms = 0;
};

// One trader's line of a kept result table.
struct ResultRow {
  int rank = 0;
  int number = 0;
  std::string id;
  std::string name;
  std::int64_t equity_cents = 0;
  std::int64_t pnl_cents = 0;
  std::int64_t trades = 0;
  std::int64_t shares = 0;
};

// Every trader's result at the end of a lesson, kept under its number (a later save of the same
// number replaces it); executions from started_ms to saved_ms are the lesson's.
struct SavedResults {
  int lesson = 0;
  std::string name;
  std::int64_t started_ms = 0;
  std::int64_t saved_ms = 0;
  std::vector<ResultRow> rows;  // richest first
};

// The operator's change to a trader's log-on: the fields given are set, the others kept.
struct TraderChange {
  int number = 0;
  std::optional<bool> disabled;
  std::optional<std::string> password_hash;
};

struct WriteBatch {
  std::vector<StoredExecution> executions;  // in the order they happened
  std::vector<StoredOrder> inserted_orders;
  std::vector<std::pair<std::uint64_t, std::int32_t>> updated_orders;  // id, remaining
  std::vector<std::uint64_t> deleted_orders;
  std::vector<AccountWrite> accounts;
  std::vector<CashMovement> movements;  // in the order they happened
  // Order numbers are given out in blocks, each reserved in the batch of its first order, so
  // that a number is never given twice, even one whose order never reached the tables (placed
  // and cancelled in one batch) or went with a crash. 0: no new block.
  std::uint64_t reserved_ids = 0;
  std::vector<TraderChange> traders;  // in the order the operator made them
  // Applied before the accounts above, which hold what came after it.
  std::optional<AccountsReset> reset;
  std::vector<SavedResults> saved;  // in the order they were saved
  bool empty() const {
    return executions.empty() && inserted_orders.empty() && updated_orders.empty() &&
           deleted_orders.empty() && accounts.empty() && movements.empty() && reserved_ids == 0 &&
           traders.empty() && !reset && saved.empty();
  }
};

// A write that failed because the disk (or the user's quota) is full; the message says so.
struct DiskFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace zve::accounts
