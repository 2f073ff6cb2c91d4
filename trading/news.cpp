// News publishing (placeholder bodies until it lands).
#include "trading/news.h"

namespace zv {

records::NewsRecord NewsRecordBuffer{'1', '6'};
void CheckNewsLength(int) {}
void PublishNews() {}

}  // namespace zv
