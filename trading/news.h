// News publishing: the news box's length check and the Send button, building the NewsRecord.
#pragma once

#include "link/records.h"

namespace zv {

inline constexpr int kNewsTextLimit = 78;

// Held with the rest of the client's state by the application, which builds it anew at start-up.
extern records::NewsRecord NewsRecordBuffer;

void CheckNewsLength();
void PublishNews();

}  // namespace zv
