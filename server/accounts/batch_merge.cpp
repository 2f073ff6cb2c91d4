// Folding write batches: orders and accounts keyed by their number, in the order first seen, so
// that the merged batch is the same whatever the hash order.
#include "server/accounts/batch_merge.h"

#include <algorithm>
#include <unordered_map>

namespace zve::accounts {

namespace {

// What the merged batch does to one order's row: delete the row the tables hold, insert a new
// one, or set what is left of it.
struct OrderChange {
  bool erase = false, insert = false, update = false;
  StoredOrder row;
};

class Merger {
 public:
  void Add(WriteBatch& batch) {
    for (StoredExecution& e : batch.executions) merged_.executions.push_back(std::move(e));
    // Within a batch the tables take deletes, then inserts, then updates; so does the merge.
    for (std::uint64_t id : batch.deleted_orders) Erase(Order(id));
    for (StoredOrder& row : batch.inserted_orders) Insert(Order(row.id), std::move(row));
    for (const auto& [id, remaining] : batch.updated_orders) Update(Order(id), id, remaining);
    for (const AccountWrite& a : batch.accounts) Account(a);
    for (const CashMovement& m : batch.movements) merged_.movements.push_back(m);
    merged_.reserved_ids = std::max(merged_.reserved_ids, batch.reserved_ids);
    for (TraderChange& c : batch.traders) Trader(std::move(c));
    // Every account a reset reaches is written after it, so the last reset stands for all.
    if (batch.reset) merged_.reset = batch.reset;
    for (SavedResults& s : batch.saved) merged_.saved.push_back(std::move(s));
  }

  WriteBatch Take() {
    for (std::uint64_t id : order_ids_) {
      OrderChange& c = orders_[id];
      if (c.erase) merged_.deleted_orders.push_back(id);
      if (c.insert) merged_.inserted_orders.push_back(std::move(c.row));
      if (c.update) merged_.updated_orders.emplace_back(id, c.row.remaining);
    }
    for (int number : account_numbers_) merged_.accounts.push_back(accounts_[number]);
    for (int number : trader_numbers_) merged_.traders.push_back(std::move(traders_[number]));
    return std::move(merged_);
  }

 private:
  OrderChange& Order(std::uint64_t id) {
    auto [it, fresh] = orders_.try_emplace(id);
    if (fresh) order_ids_.push_back(id);
    return it->second;
  }

  // A row inserted within the run was never written: nothing to delete.
  static void Erase(OrderChange& c) {
    if (!c.insert) c.erase = true;
    c.insert = c.update = false;
  }
  static void Insert(OrderChange& c, StoredOrder row) {
    c.insert = true;
    c.update = false;
    c.row = std::move(row);
  }
  // An update of a row deleted within the run changes nothing, as in the tables.
  static void Update(OrderChange& c, std::uint64_t id, std::int32_t remaining) {
    if (c.insert) {
      c.row.remaining = remaining;
    } else if (!c.erase) {
      c.update = true;
      c.row.id = id;
      c.row.remaining = remaining;
    }
  }

  void Account(const AccountWrite& a) {
    auto [it, fresh] = accounts_.try_emplace(a.number, a);
    if (fresh) return account_numbers_.push_back(a.number);
    AccountWrite& m = it->second;
    m.cash_cents = a.cash_cents;
    m.instruments |= a.instruments;
    if (a.with_results) {
      m.with_results = true;
      m.results = a.results;
    }
    for (std::size_t i = 0; i < kPositions; ++i) {
      if (a.instruments & (1u << i)) m.positions[i] = a.positions[i];
    }
  }

  // A later change of a field replaces an earlier one; fields it leaves alone stay as they were.
  void Trader(TraderChange c) {
    auto [it, fresh] = traders_.try_emplace(c.number, c);
    if (fresh) return trader_numbers_.push_back(c.number);
    if (c.disabled) it->second.disabled = c.disabled;
    if (c.password_hash) it->second.password_hash = std::move(c.password_hash);
  }

  WriteBatch merged_;
  std::unordered_map<std::uint64_t, OrderChange> orders_;
  std::vector<std::uint64_t> order_ids_;
  std::unordered_map<int, AccountWrite> accounts_;
  std::vector<int> account_numbers_;
  std::unordered_map<int, TraderChange> traders_;
  std::vector<int> trader_numbers_;
};

}  // namespace

WriteBatch MergeBatches(std::vector<JournalEntry>& entries) {
  Merger merger;
  for (JournalEntry& e : entries) merger.Add(e.batch);
  return merger.Take();
}

}  // namespace zve::accounts
