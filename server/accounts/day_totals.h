// Running totals of the stored executions, per trader and UTC day and per instrument and day,
// kept in the tables beside the executions (in the same transactions), so that statements and
// reports read a few rows instead of replaying every execution. What a statement makes of them
// is the operator's part.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/accounts/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zve::accounts {

inline constexpr std::int64_t kDayMs = 86'400'000;

struct Fill {
  std::int64_t time_ms = 0;
  bool buy = true;
  std::int64_t shares = 0;
  int instrument = 0;
  std::int64_t price_cents = 0;
};

// An execution line as the venue writes it; false when it is not one.
bool ParseFill(const StoredExecution& execution, Fill& fill);

// Average cost per instrument, replayed fill by fill from an empty position, as every account
// starts; a fill that reduces a position realises (price - average) on the shares it closes.
struct CostBook {
  std::array<std::int64_t, kPositions> shares{};
  std::array<double, kPositions> average{};  // cents
  double Apply(const Fill& f);               // returns what it realised, in cents
};

// One trader's fills of one day (by their time stamps), with the cost book at its end.
struct DayTotals {
  int trader = 0;
  std::int64_t day_ms = 0;
  std::int64_t fills = 0;
  std::int64_t fills_cash = 0;  // what the day's sales brought less what its buys paid
  std::array<std::int64_t, kPositions> shares_moved{};  // bought less sold
  double realised = 0;                                  // cents, by average cost
  CostBook book;                                        // after the day's last fill
  std::uint64_t first_seq = 0, last_seq = 0;  // the day's first and last execution of the trader
};

// Keeps the totals on the writer's connection: each stored execution is added as it is written,
// and the changed rows join the transaction before it commits. A fill stamped before the
// trader's latest day of fills (the clock set back) counts in that later day, so that the rows
// follow the executions' order. Opening a database whose executions go past what the totals
// hold (made before they were kept, or written since by a server that did not keep them) adds
// those executions first.
class DayTotalsKeeper {
 public:
  explicit DayTotalsKeeper(sqlite3* db);
  ~DayTotalsKeeper();
  DayTotalsKeeper(const DayTotalsKeeper&) = delete;
  DayTotalsKeeper& operator=(const DayTotalsKeeper&) = delete;

  void Add(std::uint64_t seq, const StoredExecution& execution);
  // Writes the rows changed since the last call, inside the open transaction.
  void Flush();
  // The transaction was rolled back: what is held in memory is read again when next needed.
  void Forget();

 private:
  struct PriceRow {
    std::int64_t day_ms = -1;
    std::int64_t price_cents = 0;
    bool dirty = false;
  };
  struct TraderRow {
    DayTotals totals;
    bool dirty = false;
  };
  TraderRow& Row(int trader);
  bool Behind(std::uint64_t& through);
  void CatchUp();
  void Write(const DayTotals& totals);
  void WritePrice(int instrument, const PriceRow& row);

  sqlite3* db_;
  sqlite3_stmt* load_ = nullptr;
  sqlite3_stmt* save_ = nullptr;
  sqlite3_stmt* load_price_ = nullptr;
  sqlite3_stmt* save_price_ = nullptr;
  sqlite3_stmt* save_through_ = nullptr;
  std::uint64_t through_ = 0;  // the last execution added since the last Flush; 0: none
  std::unordered_map<int, TraderRow> traders_;
  std::array<PriceRow, kPositions> prices_{};
  bool prices_loaded_ = false;
};

// A trader's totals for the days from day_ms on and for its last day before it, oldest first.
std::vector<DayTotals> ReadDayTotals(sqlite3* db, int trader, std::int64_t day_ms);
// The last trade price of each instrument up to the end of the given day; 0 where none is stored.
std::array<std::int64_t, kPositions> ReadClosingPrices(sqlite3* db, std::int64_t day_ms);

}  // namespace zve::accounts
