// Record intake: a stream of valid records cut at every length hands over exactly the whole
// records in the prefix; an unknown code or a refused record is reported as bad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/net/intake.h"

namespace zve::net {
namespace {

const std::string kStream = std::string(96, '\0').replace(0, 2, "01") +
                            "12Buy  100    ZVC Market        Day AON     1" +
                            std::string(45, 'x').replace(0, 2, "02");

TEST(Intake, CutAtEveryLengthTakesOnlyWholeRecords) {
  const std::size_t ends[] = {96, 141, 186};
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    std::vector<std::size_t> sizes;
    const IntakeResult r = TakeRecords(std::string_view(kStream).substr(0, cut), [&](auto rec) {
      sizes.push_back(rec.size());
      return Take::kMore;
    });
    std::size_t whole = 0;
    for (std::size_t end : ends) {
      if (end <= cut) whole = end;
    }
    EXPECT_FALSE(r.bad) << cut;
    EXPECT_EQ(r.consumed, whole) << cut;
  }
}

TEST(Intake, StopsAtUnknownCodesRefusalsAndPauses) {
  const auto more = [](std::string_view) { return Take::kMore; };
  EXPECT_TRUE(TakeRecords("99", more).bad);
  EXPECT_FALSE(TakeRecords(kStream + "7", more).bad);  // one byte: not a code yet
  EXPECT_TRUE(TakeRecords(kStream + "77", more).bad);
  EXPECT_TRUE(TakeRecords(kStream, [](std::string_view) { return Take::kBad; }).bad);
  const IntakeResult paused = TakeRecords(kStream, [](std::string_view) { return Take::kStop; });
  EXPECT_FALSE(paused.bad);
  EXPECT_EQ(paused.consumed, 96u);
}

}  // namespace
}  // namespace zve::net
