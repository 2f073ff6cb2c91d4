// Counting failed log-ons and the locks they set.
#include "server/venue/guesses.h"

#include <algorithm>

namespace zve::venue {

std::string GuessGuard::PairKey(const std::string& id, const std::string& address) {
  return id + '\n' + address;
}

std::int64_t GuessGuard::Remaining(const Counts& counts, const std::string& key, std::int64_t now) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : std::max<std::int64_t>(0, it->second.until_ms - now);
}

std::optional<GuessGuard::Lock> GuessGuard::Locked(const std::string& id,
                                                   const std::string& address,
                                                   std::int64_t now_ms) const {
  const std::string pair = PairKey(id, address);
  if (const auto ms = Remaining(pairs_, pair, now_ms)) return Lock{ms, "failures of this ID here"};
  if (trusted_.count(pair)) return std::nullopt;
  if (const auto ms = Remaining(ids_, id, now_ms)) return Lock{ms, "failures of this ID"};
  if (const auto ms = Remaining(addresses_, address, now_ms)) {
    return Lock{ms, "failures from this address"};
  }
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
