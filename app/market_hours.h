// The client's own market schedule (open 01:00 to 23:00 UTC) and the end-of-day work it drives:
// the journal save after the close and the removal of day orders at midnight.
#pragma once

#include <cstdint>

namespace zv {

// Held with the rest of the client's state by the application, which builds it anew at start-up.
// 0 open (or not yet seen closed), 2 closed, 1 closed and journals saved, -1 day orders cancelled.
extern std::int32_t MarketState;

void CheckMarketHours();
void CheckEndOfDaySave();
void CheckDayOrderCancel();

}  // namespace zv
