// Counting failed log-ons and the locks they set.
#include "server/venue/guesses.h"

#include <algorithm>

namespace zve::venue {

std::string GuessGuard::PairKey(const std::string& id, const std::string& address) {
  return id + '\n' + address;
}

// A lock further ahead than the cap was set before the wall clock was set back; it ends at most
// the cap from now, instead of hours later when the clock is back where it was.
std::int64_t GuessGuard::Remaining(Counts& counts, const std::string& key, std::int64_t now) {
  auto it = counts.find(key);
  if (it == counts.end()) return 0;
  std::int64_t& until = it->second.until_ms;
  until = std::min(until, now + limits_.lock_cap_ms);
  return std::max<std::int64_t>(0, until - now);
}

std::optional<GuessGuard::Lock> GuessGuard::Locked(const std::string& id,
                                                   const std::string& address,
                                                   std::int64_t now_ms) {
  const std::string pair = PairKey(id, address);
  // All three are read, so that each is brought back under the cap after a step back.
  const std::int64_t pair_ms = Remaining(pairs_, pair, now_ms);
  const std::int64_t id_ms = Remaining(ids_, id, now_ms);
  const std::int64_t address_ms = Remaining(addresses_, address, now_ms);
  if (pair_ms) return Lock{pair_ms, "failures of this ID here"};
  if (trusted_.count(pair)) return std::nullopt;
  if (id_ms) return Lock{id_ms, "failures of this ID"};
  if (address_ms) return Lock{address_ms, "failures from this address"};
  return std::nullopt;
}

void GuessGuard::Count1(Counts& counts, const std::string& key, int free, std::int64_t now_ms) {
  if (counts.size() >= limits_.max_counts) {
    std::erase_if(counts, [now_ms](const auto& entry) { return entry.second.until_ms <= now_ms; });
  }
  Count& c = counts[key];
  if (now_ms - c.last_ms > limits_.forget_ms) c = Count{};
  ++c.failures;
  c.last_ms = now_ms;
  if (c.failures < free) return;
  const int doublings = std::min(c.failures - free, 30);
  c.until_ms = now_ms + std::min(limits_.lock_ms << doublings, limits_.lock_cap_ms);
}

void GuessGuard::Failed(const std::string& id, const std::string& address, std::int64_t now_ms) {
  Count1(pairs_, PairKey(id, address), limits_.pair_free, now_ms);
  Count1(ids_, id, limits_.id_free, now_ms);
  Count1(addresses_, address, limits_.address_free, now_ms);
}

void GuessGuard::Succeeded(const std::string& id, const std::string& address) {
  const std::string pair = PairKey(id, address);
  pairs_.erase(pair);
  if (trusted_.size() >= limits_.max_trusted) trusted_.clear();
  trusted_.insert(pair);
}

}  // namespace zve::venue
