// Argon2id hash strings parsed and checked with libargon2 over per-thread work memory; see
// argon2_verify.h for why the memory is kept.
#include "server/accounts/argon2_verify.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace zve::accounts {
namespace {

// The salt and hash lengths a hash string may carry (libsodium makes 16 and 32 bytes).
constexpr std::size_t kMinSalt = ARGON2_MIN_SALT_LENGTH, kMaxSalt = 64;
constexpr std::size_t kMinHash = 16, kMaxHash = 64;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded standard base64; null for a character outside it, a length no encoding has, or
// bits left over that are not zero.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  if (bits != 0) return std::nullopt;
  return bytes;
}

// Takes `prefix` off the front of `text`; false when it is not there.
bool Take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A decimal number from 1 to `most`, without leading zeros, taken off the front of `text`.
std::optional<std::uint32_t> TakeNumber(std::string_view& text, std::uint32_t most) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 10) {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || text[0] == '0' || value > most) return std::nullopt;
  if (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint32_t>(value);
}

// The work memory of this thread: allocated when a check asks for more than it holds, written
// once so that its pages are resident, and reused by every later check of the thread. A check
// reads its 64 MB in an order that jumps all over it, so it is asked for in huge pages (where
// the system gives them, which it may decline): 32 of them instead of 16,384 small ones spare
// the processor's address cache, measured some 6-12 % of a check's time, and the cores' shared
// caches a part of the misses that slow the trading threads beside a storm of checks.
constexpr std::size_t kHugePage = 2u << 20;
struct WorkMemory {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ~WorkMemory() { std::free(data); }
};
thread_local WorkMemory work_memory;

int LendWorkMemory(std::uint8_t** memory, std::size_t bytes) {
  if (bytes > work_memory.size) {
    std::free(work_memory.data);
    work_memory.size = 0;
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    work_memory.data = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
    if (!work_memory.data) return ARGON2_MEMORY_ALLOCATION_ERROR;
    madvise(work_memory.data, rounded, MADV_HUGEPAGE);
    std::memset(work_memory.data, 0, rounded);
    work_memory.size = rounded;
  }
  *memory = work_memory.data;
  return ARGON2_OK;
}

// libargon2 has wiped the blocks before it hands them back; they stay for the next check.
void KeepWorkMemory(std::uint8_t*, std::size_t) {}

}  // namespace

std::optional<Argon2Hash> ParseArgon2Hash(std::string_view text) {
  Argon2Hash parsed;
  std::optional<std::uint32_t> memory, passes, lanes;
  if (!Take(text, "$argon2id$v=19$m=") || !(memory = TakeNumber(text, kMaxHashMemoryKib)) ||
      !Take(text, ",t=") || !(passes = TakeNumber(text, kMaxHashPasses)) || !Take(text, ",p=") ||
      !(lanes = TakeNumber(text, kMaxHashLanes)) || !Take(text, "$")) {
    return std::nullopt;
  }
  const std::size_t split = text.find('$');
  if (split == std::string_view::npos) return std::nullopt;
  auto salt = DecodeBase64(text.substr(0, split));
  auto hash = DecodeBase64(text.substr(split + 1));
  if (!salt || !hash || salt->size() < kMinSalt || salt->size() > kMaxSalt ||
      hash->size() < kMinHash || hash->size() > kMaxHash || *memory < 8 * *lanes) {
    return std::nullopt;
  }
  parsed.memory_kib = *memory;
  parsed.passes = *passes;
  parsed.lanes = *lanes;
  parsed.salt = std::move(*salt);
  parsed.hash = std::move(*hash);
  return parsed;
}

bool VerifyArgon2(std::string_view text, std::string_view password) {
  std::optional<Argon2Hash> parsed = ParseArgon2Hash(text);
  if (!parsed || password.size() > ARGON2_MAX_PWD_LENGTH) return false;
  // libargon2 wipes the password it is given, so it gets a copy, wiped again here either way.
  std::vector<std::uint8_t> copy(password.begin(), password.end());
  std::vector<std::uint8_t> out(parsed->hash.size());
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  context.pwd = copy.data();
  context.pwdlen = static_cast<std::uint32_t>(copy.size());
  context.salt = parsed->salt.data();
  context.saltlen = static_cast<std::uint32_t>(parsed->salt.size());
  context.t_cost = parsed->passes;
  context.m_cost = parsed->memory_kib;
  context.lanes = parsed->lanes;
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = LendWorkMemory;
  context.free_cbk = KeepWorkMemory;
  context.flags = ARGON2_FLAG_CLEAR_PASSWORD | ARGON2_FLAG_CLEAR_SECRET;
  const int result =
      argon2_verify_ctx(&context, reinterpret_cast<const char*>(parsed->hash.data()), Argon2_id);
  sodium_memzero(copy.data(), copy.size());
  sodium_memzero(out.data(), out.size());
  return result == ARGON2_OK;
}

}  // namespace zve::accounts
