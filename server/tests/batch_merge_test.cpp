// Merging the venue's write batches before the tables take them: the tables end up as they
// would after each batch on its own, and an order that rests and ends within the run is never
// written.
#include "server/accounts/batch_merge.h"

#include "server/tests/support.h"

namespace zve::testing {
namespace {

using accounts::StoredOrder;
using accounts::WriteBatch;

constexpr std::int64_t kBalance = 10'000'000;

StoredOrder Row(std::uint64_t id, int trader, std::int32_t remaining) {
  return {id, trader, "Buy  100    ZVN Limit   18.85 GTC         1", remaining, 1000};
}

// A trader's cash and one changed position.
accounts::AccountWrite Account(int trader, std::int64_t cash, std::size_t instrument, int shares) {
  accounts::AccountWrite a{trader, cash, 1u << instrument, {}};
  a.positions[instrument] = {shares, 18.85};
  return a;
}

struct MergeCase {
  const char* name;
  std::vector<WriteBatch> batches;  // traders 1 and 2; orders 1 and 2 are in the tables before
  std::size_t order_rows;           // order writes left in the merged batch
};

std::vector<MergeCase> Cases() {
  std::vector<MergeCase> cases;
  WriteBatch rest, fill, part, update, end_held, after_end;
  rest.inserted_orders = {Row(10, 1, 300)};
  part.updated_orders = {{10, 200}};
  fill.deleted_orders = {10};
  update.updated_orders = {{1, 50}};
  end_held.deleted_orders = {2};
  after_end.updated_orders = {{2, 7}};
  cases.push_back({"rests, is partly filled, then filled", {rest, part, fill}, 0});
  cases.push_back({"rests and is partly filled", {rest, part}, 1});
  cases.push_back({"an order the tables hold, updated twice", {update, part, update}, 2});
  cases.push_back(
      {"an order the tables hold ends; a late update changes nothing", {end_held, after_end}, 1});
  WriteBatch first, second;
  first.accounts = {Account(1, 500, 0, 100), Account(2, 900, 2, -100)};
  second.accounts = {Account(1, 400, 3, 10)};
  second.executions = {{10, 1, "Sell     100 ZVL   18.85 12:00:00     1", 5}};
  cases.push_back({"accounts keep each changed position and the last cash", {first, second}, 0});
  return cases;
}

// A store with traders 1 and 2 and two resting orders of trader 1.
struct Tables {
  TempDir dir;
  accounts::Store store{dir.Path("zve.db")};
  Tables() {
    AddTraders(store, 2, kBalance);
    WriteBatch held;
    held.inserted_orders = {Row(1, 1, 100), Row(2, 1, 100)};
    store.Write(held);
  }
};

TEST(BatchMerge, TablesEndAsAfterEachBatchAlone) {
  for (MergeCase& c : Cases()) {
    Tables one_by_one, merged;
    std::vector<accounts::JournalEntry> entries;
    for (const WriteBatch& b : c.batches) {
      one_by_one.store.Write(b);
      entries.push_back({entries.size() + 1, b});
    }
    const WriteBatch batch = accounts::MergeBatches(entries);
    EXPECT_EQ(
        batch.inserted_orders.size() + batch.updated_orders.size() + batch.deleted_orders.size(),
        c.order_rows)
        << c.name;
    merged.store.Write(batch);
    const auto orders = [](accounts::Store& s) {
      std::vector<std::pair<std::uint64_t, std::int32_t>> rows;
      for (const StoredOrder& o : s.LoadOpenOrders()) rows.emplace_back(o.id, o.remaining);
      return rows;
    };
    EXPECT_EQ(orders(merged.store), orders(one_by_one.store)) << c.name;
    const auto a = merged.store.LoadTraders(), b = one_by_one.store.LoadTraders();
    ASSERT_EQ(a.size(), b.size()) << c.name;
    for (std::size_t t = 0; t < a.size(); ++t) {
      EXPECT_EQ(a[t].cash_cents, b[t].cash_cents) << c.name;
      for (std::size_t i = 0; i < accounts::kPositions; ++i) {
        EXPECT_EQ(a[t].positions[i].shares, b[t].positions[i].shares) << c.name << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zve::testing
