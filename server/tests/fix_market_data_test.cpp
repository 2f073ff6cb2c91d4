// FIX market data through real sockets: a snapshot of a book's five best levels each side, the
// updates of a subscription after a trade, their end at an unsubscribe, conflation of a burst of
// changes, and the reject of an unknown symbol. Orders and sessions are the other FIX tests'.
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "server/tests/fix_support.h"

namespace zve::testing {
namespace {

// One entry of a W or X message's NoMDEntries group.
struct Entry {
  std::string action, type;
  double px = std::nan(""), size = std::nan("");
  int position = 0;
};

// The entries in order; an entry starts at its MDUpdateAction (X) or at its MDEntryType (W).
std::vector<Entry> Entries(const FixMessage& m) {
  std::vector<Entry> entries;
  bool in_group = false;
  for (const FixField& f : m.fields) {
    if (f.tag == tag::kNoMdEntries) in_group = true;
    if (!in_group) continue;
    if (f.tag == tag::kMdUpdateAction ||
        (f.tag == tag::kMdEntryType && (entries.empty() || !entries.back().type.empty()))) {
      entries.emplace_back();
    }
    if (entries.empty()) continue;
    Entry& e = entries.back();
    if (f.tag == tag::kMdUpdateAction) e.action = f.value;
    if (f.tag == tag::kMdEntryType) e.type = f.value;
    if (f.tag == tag::kMdEntryPx) e.px = std::stod(f.value);
    if (f.tag == tag::kMdEntrySize) e.size = std::stod(f.value);
    if (f.tag == tag::kMdEntryPositionNo) e.position = std::stoi(f.value);
  }
  return entries;
}

// "0 19.05x100@1": type, price, size and position of each entry of that type.
std::vector<std::string> Levels(const std::vector<Entry>& entries, const std::string& type) {
  std::vector<std::string> levels;
  for (const Entry& e : entries) {
    if (e.type != type) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.2fx%.0f@%d", e.px, e.size, e.position);
    levels.push_back(text);
  }
  return levels;
}

// A snapshot of the symbol once it shows what the test placed: the gateway answers from the
// books' latest published picture, which may be one publishing period behind the orders just
// placed, or taken between two of them. After three seconds, the last snapshot as it came (empty
// when none came), so that a failure shows what the book held.
FixMessage SnapshotShowing(FixClient& fix, const std::string& request, const std::string& symbol,
                           const std::function<bool(const std::vector<Entry>&)>& shows) {
  FixMessage last;
  for (int attempt = 0; attempt < 15; ++attempt) {
    const std::string id = request + "-" + std::to_string(attempt);
    if (!fix.Send("V", MarketData(id, "0", {symbol}))) return last;
    FixMessage snapshot = fix.WaitFor(OfType("W", tag::kMdReqId, id));
    if (snapshot.empty()) return last;
    last = std::move(snapshot);
    if (shows(Entries(last))) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the next publishing
  }
  return last;
}

// Shows at least this many bid and offer levels.
std::function<bool(const std::vector<Entry>&)> Shows(std::size_t bids, std::size_t offers) {
  return [bids, offers](const std::vector<Entry>& entries) {
    return Levels(entries, "0").size() >= bids && Levels(entries, "1").size() >= offers;
  };
}

TEST_F(FixTest, SnapshotShowsTheFiveBestLevelsOfEachSide) {
  Start();
  WireClient& desktop = Desktop(2);
  for (int i = 0; i < 6; ++i) {
    DesktopOrder(desktop, 2, "Buy", 100 * (i + 1), "ZVH", "19.0" + std::to_string(i));
  }
  DesktopOrder(desktop, 2, "Sell", 300, "ZVH", "19.50");
  DesktopOrder(desktop, 2, "Sell", 400, "ZVH", "19.60");
  FixClient& fix = Fix(1);
  const FixMessage snapshot = SnapshotShowing(fix, "md-snap", "ZVH", Shows(5, 2));
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(snapshot.Get(tag::kSymbol), "ZVH");
  const std::vector<Entry> entries = Entries(snapshot);
  EXPECT_EQ(Levels(entries, "0"),
            (std::vector<std::string>{"19.05x600@1", "19.04x500@2", "19.03x400@3", "19.02x300@4",
                                      "19.01x200@5"}))
      << snapshot.Text();
  EXPECT_EQ(Levels(entries, "1"), (std::vector<std::string>{"19.50x300@1", "19.60x400@2"}))
      << snapshot.Text();
  FixFields top = With(MarketData("md-top", "0", {"ZVH"}), tag::kMarketDepth, "1");
  ASSERT_TRUE(fix.Send("V", top));
  const FixMessage best = fix.WaitFor(OfType("W", tag::kMdReqId, "md-top"));
  EXPECT_EQ(Levels(Entries(best), "0"), std::vector<std::string>{"19.05x600@1"}) << best.Text();
  EXPECT_EQ(Levels(Entries(best), "1"), std::vector<std::string>{"19.50x300@1"}) << best.Text();
  // A snapshot request is not a subscription.
  const std::size_t from = fix.ReceivedCount();
  DesktopOrder(desktop, 2, "Sell", 100, "ZVH", "19.40");
  EXPECT_TRUE(fix.NoneFor(OfType("X"), 800, from));
}

TEST_F(FixTest, SubscriptionGetsTheTradeAndStopsAtUnsubscribe) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& seller = Desktop(2);
  WireClient& buyer = Desktop(3);
  ASSERT_TRUE(fix.Send("V", MarketData("md-sub", "1", {"ZVN"}, true)));
  const FixMessage snapshot = fix.WaitFor(OfType("W", tag::kMdReqId, "md-sub"));
  ASSERT_FALSE(snapshot.empty());
  const std::size_t from = fix.ReceivedCount();
  DesktopOrder(seller, 2, "Sell", 100, "ZVN", "18.85");
  DesktopOrder(buyer, 3, "Buy", 100, "ZVN", "");
  const FixMessage trade = fix.WaitFor(
      [](const FixMessage& m) {
        if (m.type != "X") return false;
        for (const Entry& e : Entries(m)) {
          if (e.type == "2") return true;
        }
        return false;
      },
      3000, from);
  ASSERT_FALSE(trade.empty()) << "no incremental refresh with the trade";
  EXPECT_EQ(trade.Get(tag::kSymbol), "ZVN") << trade.Text();
  for (const Entry& e : Entries(trade)) {
    if (e.type != "2") continue;
    EXPECT_DOUBLE_EQ(e.px, 18.85) << trade.Text();
    EXPECT_DOUBLE_EQ(e.size, 100) << trade.Text();
  }
  ASSERT_TRUE(fix.Send("V", MarketData("md-sub", "2", {"ZVN"}, true)));
  // Anything in flight arrives within the conflation period.
  const std::size_t stopped = fix.ReceivedCount();
  fix.WaitFor(OfType("W"), 400, stopped);
  const std::size_t after = fix.ReceivedCount();
  DesktopOrder(seller, 2, "Sell", 100, "ZVN", "19.00");
  EXPECT_TRUE(fix.NoneFor(OfType("X"), 800, after)) << "updates after the unsubscribe";
}

// Twenty changes at once reach a subscriber as fewer updates, and a new snapshot shows the book
// as it ended.
TEST_F(FixTest, BurstOfChangesIsConflated) {
  Start();
  FixClient& fix = Fix(1);
  WireClient& desktop = Desktop(2);
  ASSERT_TRUE(fix.Send("V", MarketData("md-burst", "1", {"ZVL"})));
  ASSERT_FALSE(fix.WaitFor(OfType("W", tag::kMdReqId, "md-burst")).empty());
  const std::size_t from = fix.ReceivedCount();
  for (int i = 0; i < 20; ++i) DesktopOrder(desktop, 2, "Buy", 100, "ZVL", "11.00");
  fix.WaitFor(OfType("X"), 3000, from);
  fix.NoneFor(OfType("X"), 600, fix.ReceivedCount());
  int updates = 0;
  const std::vector<FixMessage> received = fix.Received();
  for (std::size_t i = from; i < received.size(); ++i) updates += received[i].type == "X";
  EXPECT_GT(updates, 0);
  EXPECT_LT(updates, 20);
  const FixMessage snapshot =
      SnapshotShowing(fix, "md-burst-2", "ZVL", [](const std::vector<Entry>& entries) {
        return Levels(entries, "0") == std::vector<std::string>{"11.00x2000@1"};
      });
  EXPECT_EQ(Levels(Entries(snapshot), "0"), std::vector<std::string>{"11.00x2000@1"})
      << snapshot.Text();
}

TEST_F(FixTest, UnknownSymbolGetsAMarketDataReject) {
  Start();
  FixClient& fix = Fix(1);
  ASSERT_TRUE(fix.Send("V", MarketData("md-bad", "1", {"ZZZ"})));
  const FixMessage reject = fix.WaitFor(OfType("Y", tag::kMdReqId, "md-bad"));
  ASSERT_FALSE(reject.empty());
  EXPECT_EQ(reject.Get(tag::kMdReqRejReason), "0") << reject.Text();
  EXPECT_FALSE(reject.Get(tag::kText).empty()) << reject.Text();
}

}  // namespace
}  // namespace zve::testing
