// The store's façade: each call goes to the part that does it, after the journal's batches are
// in the tables for the calls that must follow them.
#include "server/accounts/store.h"

#include "server/accounts/journal_applier.h"

namespace zve::accounts {

Store::Store(const std::string& path) : tables_(path) {}

// The tables thread applies what is queued and stops before the checkpointer and the
// connections go, in the members' reverse order.
Store::~Store() {
  applier_.reset();
}

std::string Store::OpenJournal(bool sync) {
  if (applier_ || tables_.file().empty()) return {};
  std::string dropped;
  applier_ = std::make_unique<JournalApplier>(tables_, sync, &dropped);
  return dropped;
}

void Store::CheckpointInBackground(LogLimits limits) {
  if (checkpointer_.running() || !checkpointer_.Open()) return;
  tables_.StopAutoCheckpoints();
  checkpointer_.Start(limits);
}

LogRound Store::CheckpointRound(const LogLimits& limits,
                                std::chrono::steady_clock::time_point now) {
  return checkpointer_.Round(limits, now);
}

void Store::WaitForJournal() {
  if (applier_) applier_->WaitUntilApplied();
}

void Store::Write(WriteBatch batch) {
  if (!applier_) return tables_.Apply(batch);
  applier_->Write(std::move(batch));
}

std::size_t Store::RowsNotInTables() {
  return applier_ ? applier_->RowsNotInTables() : 0;
}

std::optional<std::pair<std::string, int>> Store::Credentials(std::string_view id) {
  return readers_.Credentials(id);
}
std::optional<Trader> Store::LoadTrader(int number) {
  return readers_.LoadTrader(number);
}
std::vector<int> Store::DisabledTraders() {
  return readers_.DisabledTraders();
}

std::optional<int> Store::AddTrader(std::string_view id, const std::string& password_hash,
                                    std::int64_t balance_cents, AddRefusal* refusal) {
  WaitForJournal();
  return tables_.AddTrader(id, password_hash, balance_cents, refusal);
}

std::optional<std::vector<int>> Store::AddTraders(const std::vector<NewTrader>& traders,
                                                  AddRefusal* refusal, std::size_t* failed) {
  WaitForJournal();
  return tables_.AddTraders(traders, refusal, failed);
}

std::optional<SavedResults> Store::LoadSaved(int lesson) {
  WaitForJournal();
  return tables_.LoadSaved(lesson);
}

void Store::ScanExecutions(std::int64_t from_ms, std::int64_t to_ms,
                           const std::function<void(const StoredExecution&)>& each) {
  WaitForJournal();
  tables_.ScanExecutions(from_ms, to_ms, each);
}

bool Store::SetDisabled(int number, bool disabled) {
  WaitForJournal();
  return tables_.UpdateTrader({number, disabled, std::nullopt});
}

bool Store::SetPasswordHash(int number, const std::string& password_hash) {
  WaitForJournal();
  return tables_.UpdateTrader({number, std::nullopt, password_hash});
}

std::vector<Trader> Store::LoadTraders() {
  WaitForJournal();
  return tables_.LoadTraders();
}
std::vector<StoredOrder> Store::LoadOpenOrders() {
  WaitForJournal();
  return tables_.LoadOpenOrders();
}
std::vector<StoredExecution> Store::LoadExecutions(int trader) {
  WaitForJournal();
  return tables_.LoadExecutions(trader);
}
std::vector<CashMovement> Store::LoadMovements(int trader) {
  WaitForJournal();
  return tables_.LoadMovements(trader);
}
void Store::ScanExecutionsSince(std::int64_t time_ms,
                                const std::function<void(const StoredExecution&)>& each) {
  WaitForJournal();
  tables_.ScanExecutionsSince(time_ms, each);
}
std::optional<TraderHistory> Store::LoadHistory(int trader, std::int64_t day_ms,
                                                bool with_executions,
                                                const ExecutionSlices& slices) {
  WaitForJournal();
  return tables_.LoadHistory(trader, day_ms, with_executions, slices);
}
std::array<std::int64_t, kPositions> Store::ClosingPrices(std::int64_t day_ms) {
  WaitForJournal();
  return tables_.ClosingPrices(day_ms);
}

// Order numbers continue after the highest one that left a trace (an open order or an
// execution); a market order that traded nothing has no trace, and its number may come again.
// Order numbers are handed out in blocks whose end is committed before the first of them is
// used, so that a number given to an order that never reached the tables (placed and cancelled
// in one batch, or lost with the process) is never given again.
std::uint64_t Store::NextOrderId() {
  WaitForJournal();
  return tables_.NextOrderId();
}
std::uint64_t Store::ReservedOrderIds() {
  WaitForJournal();
  return tables_.ReservedOrderIds();
}

void Store::SaveCash(int trader, std::int64_t cash_cents) {
  WaitForJournal();
  tables_.SaveCash(trader, cash_cents);
}
void Store::SavePosition(int trader, std::size_t instrument, const Position& position) {
  WaitForJournal();
  tables_.SavePosition(trader, instrument, position);
}
void Store::InsertOrder(const StoredOrder& order) {
  WaitForJournal();
  tables_.InsertOrder(order);
}
void Store::UpdateOrder(std::uint64_t id, std::int32_t remaining) {
  WaitForJournal();
  tables_.UpdateOrder(id, remaining);
}
void Store::DeleteOrder(std::uint64_t id) {
  WaitForJournal();
  tables_.DeleteOrder(id);
}
void Store::InsertExecution(const StoredExecution& execution) {
  WaitForJournal();
  tables_.InsertExecution(execution);
}

void Store::Commit() {
  WaitForJournal();
  tables_.Commit();
}

}  // namespace zve::accounts
