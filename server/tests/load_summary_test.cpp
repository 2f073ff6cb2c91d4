// zve-load's per-second arithmetic: the series file's lines with and without the FIX columns, a
// soak's summary (silent seconds, worst seconds, the spread of the p99s, the first and last
// windows), the FIX mix's phases and the server's memory from /proc. Collecting the latencies
// by second is the load series test's; the program's own output is the load run test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "server/load/load_summary.h"

namespace zve::testing {
namespace {

using load::Clock;
using load::SecondFigures;
using load::SecondSeries;
using std::chrono::milliseconds;

TEST(LoadSummary, FiguresOfEachSecondAndOfAnEmptyOne) {
  const Clock::time_point from = Clock::now();
  SecondSeries series;
  series.Start(from, 2);
  for (int us = 100; us >= 1; --us) series.Add(from + milliseconds(1500), us);
  const std::vector<SecondFigures> figures = load::FiguresBySecond(series);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[0].orders, 0u);
  EXPECT_EQ(figures[0].max, 0);
  EXPECT_EQ(figures[1].orders, 100u);
  EXPECT_EQ(figures[1].p50, 50);
  EXPECT_EQ(figures[1].p99, 99);
  EXPECT_EQ(figures[1].max, 100);
}

TEST(LoadSummary, SeriesLinesWithAndWithoutTheFixColumns) {
  const std::vector<SecondFigures> desktop = {{10, 1, 2, 3}, {0, 0, 0, 0}};
  const std::vector<SecondFigures> fix = {{4, 5, 6, 7}, {8, 9, 10, 11}, {1, 2, 3, 4}};
  struct Case {
    const char* name;
    const std::vector<SecondFigures>* fix;
    const char* csv;
  };
  const Case cases[] = {
      {"desktop alone", nullptr,
       "second,start_unix_ms,orders,p50_us,p99_us,max_us\n"
       "0,5000,10,1,2,3\n"
       "1,6000,0,0,0,0\n"},
      // The FIX series may have a second the desktop one lacks: the desktop columns are 0 there.
      {"with FIX", &fix,
       "second,start_unix_ms,orders,p50_us,p99_us,max_us,fix_orders,fix_p50_us,fix_p99_us,"
       "fix_max_us\n"
       "0,5000,10,1,2,3,4,5,6,7\n"
       "1,6000,0,0,0,0,8,9,10,11\n"
       "2,7000,0,0,0,0,1,2,3,4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load::SeriesCsv(5000, desktop, c.fix), c.csv);
  }
}

// Seconds of `orders` answers each with the given p99s; max is twice the p99.
std::vector<SecondFigures> Seconds(const std::vector<double>& p99s, std::size_t orders = 100) {
  std::vector<SecondFigures> seconds;
  for (double p99 : p99s) seconds.push_back({p99 > 0 ? orders : 0, p99 / 2, p99, 2 * p99});
  return seconds;
}

TEST(LoadSummary, SoakSummaryOfWorstSecondsAndSpread) {
  // Second 3 is silent (a stall that answered nothing), and takes no part in the figures.
  std::vector<SecondFigures> seconds = Seconds({100, 300, 200, 0, 150});
  seconds[2].max = 5000;  // the worst max falls in another second than the worst p99
  const load::SoakSummary s = load::Summarize(seconds);
  EXPECT_EQ(s.seconds, 5u);
  EXPECT_EQ(s.silent, 1u);
  EXPECT_EQ(s.worst_p99, 300);
  EXPECT_EQ(s.worst_p99_second, 1u);
  EXPECT_EQ(s.worst_max, 5000);
  EXPECT_EQ(s.worst_max_second, 2u);
  EXPECT_EQ(s.p99_of_p99s, 200);  // the p99 of four values, by the nearest rank below
  // Two seconds each side: 100 and 300, 0 (silent) and 150.
  EXPECT_EQ(s.window, 2u);
  EXPECT_EQ(s.first.p99, 200);
  EXPECT_EQ(s.last.p99, 150);
  EXPECT_EQ(s.first.orders, 100);
  EXPECT_EQ(s.last.orders, 50);  // the silent second counts in the answers a second
}

TEST(LoadSummary, SoakWindowsAreAMinuteOrHalfTheRun) {
  struct Case {
    std::size_t seconds;
    std::size_t window;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {7, 3}, {120, 60}, {600, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // p99 rises by a microsecond a second: the windows' medians tell where they lie.
    std::vector<double> p99s;
    for (std::size_t i = 0; i < c.seconds; ++i) p99s.push_back(static_cast<double>(1000 + i));
    const load::SoakSummary s = load::Summarize(Seconds(p99s));
    EXPECT_EQ(s.window, c.window);
    if (c.window == 0) continue;
    EXPECT_DOUBLE_EQ(s.first.p99, 1000 + (static_cast<double>(c.window) - 1) / 2);
    EXPECT_DOUBLE_EQ(s.last.p99, 1000 + static_cast<double>(c.seconds) - 1 -
                                     (static_cast<double>(c.window) - 1) / 2);
    EXPECT_DOUBLE_EQ(s.first.max, 2 * s.first.p99);
  }
}

TEST(LoadSummary, DriftIsARatioOrNothingAgainstZero) {
  EXPECT_DOUBLE_EQ(load::Ratio(300, 150), 2);
  EXPECT_DOUBLE_EQ(load::Ratio(300, 0), 0);
}

// The FIX mix's phases: whole seconds before the desktop traders join, and those from the
// second after the one they join in.
TEST(LoadSummary, FixMixPhasesLeaveTheJoiningSecondsOut) {
  struct Case {
    double alone;
    std::size_t alone_to, both_from;
    std::size_t alone_orders, both_orders;
  };
  const Case cases[] = {
      {4, 4, 5, 4, 3},    // second 4 is the desktop traders' first
      {3.5, 3, 5, 3, 3},  // second 3 holds the switch, second 4 the first whole one of both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alone);
    const Clock::time_point from = Clock::now();
    SecondSeries fix;
    fix.Start(from, 8);
    // One answer in each second, of 10 us alone and 1000 us with both.
    for (int i = 0; i < 8; ++i)
      fix.Add(from + milliseconds(1000 * i + 500), i < c.alone ? 10 : 1000);
    const load::FixMix mix = load::MixOf(fix, c.alone);
    EXPECT_EQ(mix.alone_to, c.alone_to);
    EXPECT_EQ(mix.both_from, c.both_from);
    EXPECT_EQ(mix.both_to, 8u);
    EXPECT_EQ(mix.alone.orders, c.alone_orders);
    EXPECT_EQ(mix.both.orders, c.both_orders);
    EXPECT_EQ(mix.alone.max, 10);
    EXPECT_EQ(mix.both.p99, 1000);
  }
}

TEST(LoadSummary, ReadsAFieldOfTheProcessStatus) {
  const std::string status =
      "Name:\tzve-server\nVmHWM:\t  20480 kB\nVmRSS:\t   10240 kB\nVmRSSx:\t1 kB\nVmBad:\tnone\n";
  struct Case {
    const char* field;
    std::optional<long> kb;
  };
  const Case cases[] = {
      {"VmRSS", 10240},         {"VmHWM", 20480}, {"VmRSSx", 1},
      {"VmRS", std::nullopt},    // a prefix of a field is not the field
      {"VmSwap", std::nullopt},  // missing
      {"VmBad", std::nullopt},   // not a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(load::StatusKb(status, c.field), c.kb);
  }
  const std::optional<long> own = load::ProcessKb(static_cast<int>(getpid()), "VmRSS");
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(*own, 0);
  EXPECT_FALSE(load::ProcessKb(0x3fffffff, "VmRSS").has_value());  // past any pid_max
}

}  // namespace
}  // namespace zve::testing
