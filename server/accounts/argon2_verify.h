// Checking an Argon2id hash string (the PHC form libsodium's crypto_pwhash_str makes) with
// libargon2 over work memory each thread keeps, so that a check neither maps nor unmaps memory
// (which stalls every thread of the process on its memory-map lock). Making hashes is
// passwords.cpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zve::accounts {

// The parts of "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>" (salt and hash in
// unpadded standard base64).
struct Argon2Hash {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// The bounds a hash string must keep to be checked at all: a stored hash is trusted, but a bad
// one must fail its check, never make a worker allocate gigabytes or spin for minutes.
inline constexpr std::uint32_t kMaxHashMemoryKib = 256 * 1024;
inline constexpr std::uint32_t kMaxHashPasses = 16;
inline constexpr std::uint32_t kMaxHashLanes = 8;

// Null when the string is not an Argon2id version 19 hash within those bounds.
std::optional<Argon2Hash> ParseArgon2Hash(std::string_view text);

// Whether the password gives the hash string's hash; false for a malformed string. Runs on the
// calling thread in its own work memory, allocated on its first check (or a check asking for
// more) and kept until the thread ends.
bool VerifyArgon2(std::string_view text, std::string_view password);

}  // namespace zve::accounts
