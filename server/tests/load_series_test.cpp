// zve-load's latencies by second: which second an answer falls in, at the edges of the seconds
// and of the measured time, and the merging of the event loops' series. The file it writes is
// the load run test's.
#include <gtest/gtest.h>

#include "server/load/load_common.h"

namespace zve::testing {
namespace {

using load::Clock;
using load::SecondSeries;
using std::chrono::milliseconds;

TEST(LoadSeries, EachAnswerFallsInTheSecondItCameIn) {
  const Clock::time_point from = Clock::now();
  struct Case {
    const char* name;
    Clock::time_point at;
    int second;  // -1: left out
  };
  const Case cases[] = {
      {"before the measured time", from - milliseconds(1), -1},
      {"its first instant", from, 0},
      {"the end of the first second", from + milliseconds(999), 0},
      {"the start of the second one", from + milliseconds(1000), 1},
      {"the end of the last second", from + milliseconds(2999), 2},
      {"after the measured time", from + milliseconds(3000), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondSeries series;
    series.Start(from, 3);
    series.Add(c.at, 7);
    ASSERT_EQ(series.seconds().size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const std::vector<double> expected =
          i == c.second ? std::vector<double>{7} : std::vector<double>{};
      EXPECT_EQ(series.seconds()[i], expected) << "second " << i;
    }
  }
}

TEST(LoadSeries, TakesNothingUntilStarted) {
  SecondSeries series;
  series.Add(Clock::now(), 1);
  EXPECT_TRUE(series.seconds().empty());
}

TEST(LoadSeries, MergesTheLoopsSecondBySecond) {
  const Clock::time_point from = Clock::now();
  SecondSeries all, one, other;
  one.Start(from, 2);
  other.Start(from, 2);
  one.Add(from, 1);
  other.Add(from + milliseconds(10), 2);
  other.Add(from + milliseconds(1500), 3);
  all.Merge(one);
  all.Merge(other);
  ASSERT_EQ(all.seconds().size(), 2u);
  EXPECT_EQ(all.seconds()[0], (std::vector<double>{1, 2}));
  EXPECT_EQ(all.seconds()[1], (std::vector<double>{3}));
}

}  // namespace
}  // namespace zve::testing
