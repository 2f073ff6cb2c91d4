// The platform seam's portable half: the test clock, date pictures and failure injection.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/hooks/platform_hooks.h"

namespace zv::platform {
namespace {

// Sets a test clock and arms a fault, then reads the effects through the ordinary platform calls;
// both settings outlast a call, so each test undoes its own at the end.
TEST(TestClock, SleepAdvancesTickAndUtcAcrossMidnight) {
  testing::UseTestClock(0xFFFFFF00u, {2026, 12, 31, 23, 59, 59, 900});
  Sleep(300);
  // The start is 256 ticks short of the wrap, so 300 more give 44, while UTC goes from 59.900 to
  // 00.200.
  EXPECT_EQ(TickCount(), 44u);  // wrapped
  const UtcTime t = CurrentUtcTime();
  EXPECT_EQ(FormatUtc(t, "HH:mm:ss"), "00:00:00");
  EXPECT_EQ(FormatUtc(t, "yy-MM-dd"), "27-01-01");
  EXPECT_EQ(FormatUtc(t, "-yyMMdd"), "-270101");
  testing::UseSystemClock();
}

TEST(Faults, NthCallFails) {
  testing::ClearFaults();
  testing::FailCall(testing::Call::kResolveHost, 2);
  EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1") << "the first call reaches the system";
  EXPECT_EQ(ResolveHost("127.0.0.1"), "");
  EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1") << "only the armed call fails";
  EXPECT_EQ(testing::CallCount(testing::Call::kResolveHost), 3);
  testing::ClearFaults();
}

}  // namespace
}  // namespace zv::platform
