// Folding a run of the venue's write batches into one before the tables take them, so that the
// tables' thread keeps up with the venue. The order of the tables' writes is the store's.
#pragma once

#include <vector>

#include "server/accounts/journal.h"
#include "server/accounts/types.h"

namespace zve::accounts {

// One batch whose effect on the tables equals that of the entries' batches applied one after
// another: every execution in its order; an order that was inserted and ended within the run
// never written; only an order's last remaining quantity; each trader's cash and changed
// positions once, at their latest values; each trader's log-on fields once, at their latest; the
// last reset of the accounts, and every saved result in its order. The entries' batches are
// moved from.
WriteBatch MergeBatches(std::vector<JournalEntry>& entries);

}  // namespace zve::accounts
