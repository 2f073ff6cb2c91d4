// Market hours and end of day (placeholder bodies until that work lands).
#include "link/market_hours.h"

namespace zv {

std::int32_t MarketState = 0;
void CheckMarketHours() {}
void CheckEndOfDaySave() {}
void CheckDayOrderCancel() {}

}  // namespace zv
