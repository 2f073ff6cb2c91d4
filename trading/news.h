// News publishing: the news box's length check and the Send button, building the NewsRecord.
#pragma once

#include "link/records.h"

namespace zv {

inline constexpr int kNewsTextLimit = 78;

extern records::NewsRecord NewsRecordBuffer;

void CheckNewsLength();
void PublishNews();

}  // namespace zv
