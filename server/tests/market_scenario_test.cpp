// A lesson's scenario on the simulated market: shocks move the fair value and the makers' quotes
// with it, volatility sets how far the fundamentals wander, a replayed day is followed point by
// point at its speed, the end of a lesson gives the market back its own moves, and replay files
// are read or refused line by line.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "server/market/replay.h"
#include "server/market/simulator.h"
#include "server/tests/support.h"

namespace zve::market {
namespace {

// The tests index stocks 1 to 3 and read 0 as their composite; this is the stock in the middle of
// that range.
constexpr int kZvn = 2;

// Takes the highest bid and the lowest ask over all levels. Prices are whole cents, so dividing
// the sum by 200 averages and turns it into dollars at once: 1884 and 1886 give 18.85. The
// starting values 0 and kMaxPrice stay in place if a side has no quotes, which pulls the result
// far from the fair value.
double Mid(const std::vector<MakerQuote>& quotes) {
  engine::Price bid = 0, ask = engine::kMaxPrice;
  for (const MakerQuote& q : quotes) {
    if (q.side == engine::Side::kBuy) bid = std::max(bid, q.price);
    if (q.side == engine::Side::kSell) ask = std::min(ask, q.price);
  }
  return (bid + ask) / 200.0;
}

// One step stands for one second of market time: the replay cases advance by speed × steps
// seconds, and the volatility cases scale a step to a minute by the square root of 60.
void Steps(Simulator& sim, int count) {
  for (int i = 0; i < count; ++i) sim.Step();
}

TEST(MarketScenario, DefaultMovesAreTheSeedsAsBefore) {
  // The prices seed 11 has always given after 200 steps: a scenario left unset changes nothing.
  Simulator sim(11);
  Steps(sim, 200);
  // Compared to within a few units in the last place, so one random draw more, fewer or in another
  // order in Step breaks these values.
  EXPECT_DOUBLE_EQ(sim.Fundamental(1), 24.495671239096637);
  EXPECT_DOUBLE_EQ(sim.Fundamental(2), 18.793288783815992);
  EXPECT_DOUBLE_EQ(sim.Fundamental(3), 9.3371011723672819);
  // The composite is the mean of the three stocks above: 52.62606 / 3 = 17.54202.
  EXPECT_DOUBLE_EQ(sim.Fundamental(0), 17.54202039842664);
}

TEST(MarketScenario, ShockMovesTheFairValueAndTheQuotesAtOnce) {
  struct Case {
    const char* name;
    int instrument;
    double percent;
    double factor;  // for every stock the shock names
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The percentages are held to -90 and 1000 before they are applied, so the factor stays between
  // 0.1 and 11. NaN needs its own row, since comparisons with it are false and a plain clamp may
  // let it through.
  const Case cases[] = {
      {"up 10%", kZvn, 10, 1.1},
      {"down 50%", kZvn, -50, 0.5},
      {"down 90%", kZvn, -90, 0.1},
      {"past -90% is -90%", kZvn, -99, 0.1},
      {"up 1000%", kZvn, 1000, 11},
      {"past 1000% is 1000%", kZvn, 5000, 11},
      {"not a number is no jump", kZvn, nan, 1},
      {"the composite names every stock", Simulator::kComposite, 20, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(5);
    Steps(sim, 10);
    double before[4];
    for (int i = 0; i < 4; ++i) before[i] = sim.Fundamental(i);
    sim.Shock(c.instrument, c.percent);
    // Stocks the shock does not name must keep their price, hence the factor 1 for them.
    for (int i = 1; i < 4; ++i) {
      const bool named = i == c.instrument || c.instrument == Simulator::kComposite;
      EXPECT_DOUBLE_EQ(sim.Fundamental(i), before[i] * (named ? c.factor : 1)) << "stock " << i;
    }
    // The composite has no jump of its own: it has to be recomputed from the stocks within the
    // shock, as no step runs in between.
    EXPECT_DOUBLE_EQ(sim.Fundamental(0),
                     (sim.Fundamental(1) + sim.Fundamental(2) + sim.Fundamental(3)) / 3);
    for (int i = 0; i < 4; ++i) {
      // Quotes are in whole cents and the fair value is not, so the two may differ by about a
      // cent; the extra 0.001 absorbs floating-point error.
      EXPECT_NEAR(Mid(sim.Quotes(i)), sim.Fundamental(i), 0.011) << "quotes of " << i;
    }
  }
}

TEST(MarketScenario, ShocksKeepPricesInRangeAndIgnoreUnknownInstruments) {
  Simulator sim(5);
  // Each jump multiplies by 11, so three of them ask for 1,331 times the price, far past the top.
  // The two falls of 90% on stock 3 ask for a hundredth of its price. Exact equality holds because
  // the price is cut to the bound itself.
  for (int i = 0; i < 3; ++i) sim.Shock(1, 1000);
  sim.Shock(3, -90);
  sim.Shock(3, -90);
  EXPECT_EQ(sim.Fundamental(1), Simulator::kMaxPrice);
  EXPECT_EQ(sim.Fundamental(3), Simulator::kMinPrice);

  Simulator untouched(5);
  // The indexes just outside 0 to 3 on either side, and one far out. The simulator is put back
  // from the untouched copy each time, so an effect of one index can't carry over to the next.
  for (int instrument : {-1, 4, 1000}) {
    sim = untouched;
    sim.Shock(instrument, 50);
    sim.SetVolatility(instrument, 10);
    // An accepted replay sets the price to its first point at once, so a wrongly taken index would
    // show without a step.
    sim.Follow(instrument, {{0, 100}}, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sim.Fundamental(i), untouched.Fundamental(i));
    EXPECT_EQ(sim.Volatility(1), untouched.Volatility(1));
  }
}

// A venue with its makers quoting, a market step done.
class MakersTest : public ::testing::Test {
 protected:
  // Without this first tick the books have no maker quotes for BookMid to read.
  void SetUp() override { exchange.Tick(); }
  // Reads the resting orders in the book, not the simulator's quotes, so it shows whether the
  // venue has really requoted. It needs an order on both sides to mean anything.
  double BookMid(int instrument) const {
    return (exchange.book(instrument).BestBid() + exchange.book(instrument).BestAsk()) / 200.0;
  }

  // The order of these members matters: the store opens a file in the folder, and the venue is
  // built on the store, clock and transport. Members are destroyed in reverse, so the venue goes
  // first and the folder last.
  testing::TempDir dir;
  accounts::Store store{dir.Path("zve.db")};
  ManualClock clock{testing::kNoon};
  testing::FakeTransport transport;
  venue::Venue exchange{store, clock, transport, venue::VenueConfig{}};
};

// The venue's makers requote at the next market step around the shocked fair value, on the
// stock's book and the composite's.
TEST_F(MakersTest, MakersOnTheBooksFollowAShock) {
  const double before = exchange.simulator().Fundamental(kZvn);
  EXPECT_NEAR(BookMid(kZvn), before, before * 0.005);

  // This goes to the simulator directly, past the venue, so the books keep their old quotes until
  // the tick below.
  exchange.simulator().Shock(kZvn, 20);
  clock.Advance(1000);
  exchange.Tick();
  const double after = exchange.simulator().Fundamental(kZvn);
  // The tick also makes an ordinary random move of about 0.025%, so the price is near the shocked
  // value and not equal to it.
  EXPECT_NEAR(after, before * 1.2, before * 0.005);
  EXPECT_NEAR(BookMid(kZvn), after, after * 0.005);
  const double composite = exchange.simulator().Fundamental(0);
  EXPECT_NEAR(BookMid(0), composite, composite * 0.005);
}

// The venue's own shock requotes at once: no market step passes between the jump and the makers'
// new quotes, so nobody can trade against the old ones.
TEST_F(MakersTest, TheVenuesShockRequotesTheMakersAtOnce) {
  const double before = exchange.simulator().Fundamental(kZvn);
  // The venue's own call, with neither the clock advanced nor a tick after it: the books must
  // already hold the new quotes when it returns.
  exchange.Shock(kZvn, 20);
  EXPECT_NEAR(BookMid(kZvn), before * 1.2, before * 0.01);
  const double composite = exchange.simulator().Fundamental(0);
  EXPECT_NEAR(BookMid(0), composite, composite * 0.005);
}

// The standard deviation of the log moves per step, over every stock, as percent per minute.
// The stocks start from $300, far enough from both ends of the price range that no move is cut.
double MeasuredVolatility(Simulator& sim, int steps) {
  for (int i = 1; i < 4; ++i) {
    // A replay of one point puts the stock at 300 at once; the empty one that follows ends the
    // replay and leaves the stock to move randomly from there.
    sim.Follow(i, {{0, 300}}, 0);
    sim.Follow(i, {}, 0);
  }
  double sum = 0, squares = 0;
  int count = 0;
  for (int step = 0; step < steps; ++step) {
    double before[4];
    for (int i = 1; i < 4; ++i) before[i] = sim.Fundamental(i);
    sim.Step();
    for (int i = 1; i < 4; ++i) {
      const double move = std::log(sim.Fundamental(i) / before[i]);
      sum += move;
      squares += move * move;
      ++count;
    }
  }
  const double mean = sum / count;
  // The deviation is the root of the mean square less the squared mean. Variances of independent
  // steps add up, so a minute of 60 steps has the square root of 60 times the deviation of one:
  // 0.025% a step is about 0.19% a minute.
  return std::sqrt(squares / count - mean * mean) * std::sqrt(60.0) * 100;
}

TEST(MarketScenario, VolatilityIsPercentPerMinute) {
  struct Case {
    const char* name;
    double set;  // < 0: left at the default
    double expected;
  };
  const Case cases[] = {
      {"default", -1, 0.025 * std::sqrt(60.0)},
      {"half a percent", 0.5, 0.5},
      {"five percent", 5, 5},
      {"twenty percent", 20, 20},
      {"past the bound is the bound", 80, Simulator::kMaxVolatilityPercent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(21);
    // Setting it on the composite sets it on every stock, which the loop below checks.
    if (c.set >= 0) sim.SetVolatility(Simulator::kComposite, c.set);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sim.Volatility(i), c.expected, 1e-9);
    // 200 steps of three stocks: the measure's own error is about 3%.
    EXPECT_NEAR(MeasuredVolatility(sim, 200), c.expected, c.expected * 0.12);
  }
}

TEST(MarketScenario, VolatilityZeroHoldsAStockStill) {
  Simulator sim(21);
  sim.SetVolatility(1, 0);
  sim.SetVolatility(3, 0);
  const double first = sim.Fundamental(1), third = sim.Fundamental(3);
  const double second = sim.Fundamental(2);
  Steps(sim, 600);
  // Exact equality: at volatility 0 a step may not add even a rounding error. Stock 2 keeps the
  // default and shows that the steps did run.
  EXPECT_EQ(sim.Fundamental(1), first);
  EXPECT_EQ(sim.Fundamental(3), third);
  EXPECT_NE(sim.Fundamental(2), second);
}

// A scenario on some stocks leaves the others' paths, and the makers' sizes, as the seed made
// them: every stock still draws its move on every step.
TEST(MarketScenario, AScenarioOnOneStockLeavesTheOthersAsTheSeedMadeThem) {
  Simulator plain(9), scenario(9);
  scenario.SetVolatility(1, 30);
  // The replay ends after 600 / 5 = 120 steps, so the 300 steps cover a stock being followed as
  // well as one held at its last point.
  scenario.Follow(3, {{0, 50}, {600, 60}}, 5);
  for (int step = 0; step < 300; ++step) {
    plain.Step();
    scenario.Step();
    // Both run in lockstep from one seed. The first difference stops the test, as all later steps
    // would differ too.
    ASSERT_EQ(scenario.Fundamental(kZvn), plain.Fundamental(kZvn)) << "step " << step;
    const std::vector<MakerQuote> a = plain.Quotes(kZvn), b = scenario.Quotes(kZvn);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t q = 0; q < a.size(); ++q) ASSERT_EQ(a[q].qty, b[q].qty) << "step " << step;
  }
}

TEST(MarketScenario, FollowTracksTheReplayAtItsSpeed) {
  const std::vector<ReplayPoint> day = {{0, 10}, {600, 20}, {1200, 15}};
  struct Case {
    const char* name;
    double speed;
    int steps;
    double price;
  };
  // The replay's time is steps × speed: 45 steps at 20 reach second 900, halfway from 20 to 15, so
  // 17.5. The last row shows the top speed to be 1,000: one step lands 400 seconds into the 600
  // between the last two points, at about 16.67.
  const Case cases[] = {
      {"at once: the first point", 20, 0, 10},
      {"halfway to the second", 20, 15, 15},
      {"on the second", 20, 30, 20},
      {"between the second and last", 20, 45, 17.5},
      {"on the last", 20, 60, 15},
      {"past the last it stays", 20, 500, 15},
      {"slower than real time", 0.5, 300, 12.5},
      {"at real time", 1, 900, 17.5},
      {"speed 0 holds the first point", 0, 50, 10},
      {"past the top speed is the top speed", 1e9, 1, 20 - 5 * 400.0 / 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(4);
    sim.Follow(kZvn, day, c.speed);
    Steps(sim, c.steps);
    EXPECT_TRUE(sim.Following(kZvn));
    EXPECT_NEAR(sim.Fundamental(kZvn), c.price, 1e-9);
    EXPECT_NEAR(Mid(sim.Quotes(kZvn)), c.price, 0.011);
    EXPECT_DOUBLE_EQ(sim.Fundamental(0),
                     (sim.Fundamental(1) + sim.Fundamental(2) + sim.Fundamental(3)) / 3);
  }
}

TEST(MarketScenario, FollowStartsAtTheFirstPointWhateverItsSeconds) {
  // Seconds from midnight, out of order: the replay starts at 9:30 and reads them in order.
  Simulator sim(4);
  // Sorted, the points are 60 seconds apart, so at speed 60 each step lands on one of them and
  // exact comparison works.
  sim.Follow(kZvn, {{34'260, 31}, {34'200, 30}, {34'320, 29}}, 60);
  EXPECT_EQ(sim.Fundamental(kZvn), 30);
  sim.Step();
  EXPECT_EQ(sim.Fundamental(kZvn), 31);
  sim.Step();
  EXPECT_EQ(sim.Fundamental(kZvn), 29);
}

TEST(MarketScenario, AShockDuringAReplayScalesTheRestOfIt) {
  Simulator sim(4);
  sim.Follow(kZvn, {{0, 10}, {600, 20}}, 20);
  // 15 steps at 20 reach second 300 and a price of 15, which the shock makes 16.5. The scale of
  // 1.1 then stays on, so the last point gives 22 instead of 20.
  Steps(sim, 15);
  sim.Shock(kZvn, 10);
  EXPECT_NEAR(sim.Fundamental(kZvn), 16.5, 1e-9);
  Steps(sim, 15);
  EXPECT_NEAR(sim.Fundamental(kZvn), 22, 1e-9);
  // However many shocks, the rest of the replay keeps to the price range.
  for (int i = 0; i < 400; ++i) sim.Shock(kZvn, 1000);
  sim.Step();
  EXPECT_EQ(sim.Fundamental(kZvn), Simulator::kMaxPrice);
  // The scale itself must be bounded, not just the price: 11 to the 400th power overflows a double
  // to infinity, and no number of falls would bring that down again.
  for (int i = 0; i < 400; ++i) sim.Shock(kZvn, -90);
  sim.Step();
  EXPECT_EQ(sim.Fundamental(kZvn), Simulator::kMinPrice);
  // A new replay starts unscaled.
  sim.Follow(kZvn, {{0, 10}}, 20);
  EXPECT_EQ(sim.Fundamental(kZvn), 10);
}

TEST(MarketScenario, AnEmptyReplayStopsTheFollowHereAndTheStockMovesOnItsOwn) {
  Simulator sim(4);
  sim.Follow(kZvn, {{0, 40}, {60, 50}}, 30);
  sim.Step();
  sim.Follow(kZvn, {}, 1);
  EXPECT_FALSE(sim.Following(kZvn));
  // One step at speed 30 is half of the 60 seconds, so the price is 45, and ending the replay must
  // leave it there.
  EXPECT_EQ(sim.Fundamental(kZvn), 45);
  Steps(sim, 60);
  EXPECT_NE(sim.Fundamental(kZvn), 45);
  // Sixty default steps deviate by about 0.19%, so 2% is wide for random moves yet would catch a
  // jump back to the price before the replay.
  EXPECT_NEAR(sim.Fundamental(kZvn), 45, 45 * 0.02);
}

TEST(MarketScenario, ResetScenarioGivesBackTheMarketsOwnMovesFromWhereItIs) {
  Simulator sim(4);
  const double default_volatility = sim.Volatility(1);
  // With every stock held still, any movement after the reset proves that the default volatility
  // is back.
  sim.SetVolatility(Simulator::kComposite, 0);
  sim.Follow(kZvn, {{0, 40}, {600, 50}}, 1);
  sim.Shock(1, 50);
  Steps(sim, 10);
  const double first = sim.Fundamental(1), second = sim.Fundamental(kZvn);
  sim.ResetScenario();
  // The reset undoes no price: the shocked stock keeps its 50% and the followed one stays where
  // the replay had brought it.
  EXPECT_EQ(sim.Fundamental(1), first);
  EXPECT_EQ(sim.Fundamental(kZvn), second);
  EXPECT_FALSE(sim.Following(kZvn));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sim.Volatility(i), default_volatility);
  Steps(sim, 60);
  EXPECT_NE(sim.Fundamental(1), first);
  EXPECT_NE(sim.Fundamental(kZvn), second);
  EXPECT_NEAR(sim.Fundamental(kZvn), second, second * 0.02);
}

// Turns either outcome of a parse into one string, so that good and bad files fit the same table.
// Every point is followed by a space, the last one too, and numbers print with six significant
// digits.
std::string Described(const std::variant<std::vector<ReplayPoint>, std::string>& parsed) {
  if (const auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
  std::ostringstream out;
  for (const ReplayPoint& p : std::get<std::vector<ReplayPoint>>(parsed)) {
    out << p.seconds << "=" << p.price << " ";
  }
  return out.str();
}

TEST(MarketScenario, ParseReplayReadsGoodFilesAndNamesTheLineOfABadOne) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "0,10\n60,11\n", "0=10 60=11 "},
      {"header, comments, blank lines, CR LF and spaces",
       "# invented\r\nseconds,price\r\n\r\n0,10.5\r\n  60 , 11 \r\n \t\n", "0=10.5 60=11 "},
      {"no last line end", "0,10\n30.5,12.25", "0=10 30.5=12.25 "},
      {"byte order mark before the header", "\xEF\xBB\xBFtime,close\n0,10\n", "0=10 "},
      {"one point", "100,42", "100=42 "},
      {"the price range's ends", "0,1\n1,9000", "0=1 1=9000 "},
      {"nothing", "", "error: no points: every line is blank, a comment or a header"},
      {"a header alone", "seconds,price\n",
       "error: no points: every line is blank, a comment or a header"},
      {"a second header", "seconds,price\nseconds,price\n",
       "error: line 2: seconds is not a number"},
      {"seconds repeated", "0,10\n0,11\n",
       "error: line 2: seconds must be above the previous point's"},
      {"seconds back", "0,10\n60,11\n30,12\n",
       "error: line 3: seconds must be above the previous point's"},
      {"negative seconds", "-1,10", "error: line 1: seconds must not be negative"},
      {"past a day", "0,10\n86401,10", "error: line 2: seconds must be at most 86400 (a day)"},
      {"zero price", "0,10\n\n60,0\n", "error: line 3: price must be above 0"},
      {"negative price", "0,-5", "error: line 1: price must be above 0"},
      {"a price too small", "0,0.5", "error: line 1: price must be between 1 and 9000"},
      {"a price too large", "0,9000.01", "error: line 1: price must be between 1 and 9000"},
      {"seconds not a number", "seconds,price\n0,10\nten,11\n",
       "error: line 3: seconds is not a number"},
      {"a plus sign", "0,10\n+60,11", "error: line 2: seconds is not a number"},
      {"price not a number", "0,10\n60,abc", "error: line 2: price is not a number"},
      {"price not finite", "0,inf", "error: line 1: price is not a number"},
      {"price NaN", "0,nan", "error: line 1: price is not a number"},
      {"an empty price", "0,", "error: line 1: price is not a number"},
      {"three fields", "0,10\n60,11,12", "error: line 2: expected seconds,price"},
      {"another separator", "0,10\n60;11", "error: line 2: expected seconds,price"},
      {"a line too long", "0,10\n60," + std::string(120, '1'),
       "error: line 2: longer than 100 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Described(ParseReplay(c.text)), c.expected) << c.name;
  }
}

TEST(MarketScenario, ParseReplayHoldsAtMostItsBoundOfLines) {
  std::string text(kMaxReplayLines - 1, '\n');
  // Exactly the bound: all but one of the lines are blank, and the line end after the point starts
  // no further line. The blank line inserted below goes one over.
  text += "0,10\n";
  EXPECT_EQ(Described(ParseReplay(text)), "0=10 ");
  text.insert(0, "\n");
  EXPECT_EQ(Described(ParseReplay(text)), "error: more than 100000 lines");
}

std::string ExampleDay() {
  std::string path = __FILE__;
  // Cuts the source path back to the root of the tree and adds the example's path. If the compiler
  // was given a relative path, the file is found only from the matching working directory.
  path.erase(path.rfind("server/tests/")) += "examples/lessons/zvn-day.csv";
  std::ifstream file(path, std::ios::binary);
  // A fatal assertion can't be used in a function that returns a value. If the file is missing,
  // the empty text fails to parse and stops the test there.
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), {}};
}

// The shipped example is a whole 6.5-hour day that speed 20 plays in under 20 minutes of steps,
// passing through every point on the way.
TEST(MarketScenario, TheExampleDayPlaysInUnderTwentyMinutesAtSpeedTwenty) {
  const auto parsed = ParseReplay(ExampleDay());
  ASSERT_TRUE(std::holds_alternative<std::vector<ReplayPoint>>(parsed)) << Described(parsed);
  const std::vector<ReplayPoint>& day = std::get<std::vector<ReplayPoint>>(parsed);
  // The loop below compares steps × 20 directly with a point's seconds, which holds only if the
  // day starts at 0.
  ASSERT_EQ(day.front().seconds, 0);
  ASSERT_EQ(day.back().seconds, 23'400);
  Simulator sim(1);
  sim.Follow(kZvn, day, 20);
  EXPECT_EQ(sim.Fundamental(kZvn), day.front().price);
  int steps = 0;
  for (std::size_t next = 1; next < day.size(); ++next) {
    // Steps until the replay's time reaches the point. The price matches to 1e-9 only if the time
    // hits the point exactly, so points in the example file need to lie on multiples of 20
    // seconds, unless the price is flat there.
    while (steps * 20.0 < day[next].seconds) {
      sim.Step();
      ++steps;
    }
    ASSERT_NEAR(sim.Fundamental(kZvn), day[next].price, 1e-9) << "at " << day[next].seconds;
  }
  // 23,400 seconds at 20 a step are 1,170 steps, against 1,200 in twenty minutes.
  EXPECT_LT(steps, 20 * 60);
}

}  // namespace
}  // namespace zve::market
