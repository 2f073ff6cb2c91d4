// Password hashes: what libsodium's crypto_pwhash_str makes (as add-trader and reset-password
// store it) is checked by the verifier that keeps its work memory, and a malformed or
// out-of-bounds hash string fails its check instead of crashing or allocating without bound.
#include <sodium.h>

#include <thread>

#include "server/accounts/argon2_verify.h"
#include "server/accounts/passwords.h"
#include "server/tests/support.h"

namespace zve::testing {
namespace {

std::string SodiumHash(std::string_view password, unsigned long long passes, std::size_t bytes) {
  EXPECT_GE(sodium_init(), 0);
  char hash[crypto_pwhash_STRBYTES];
  EXPECT_EQ(crypto_pwhash_str(hash, password.data(), password.size(), passes, bytes), 0);
  return hash;
}

struct HashCase {
  const char* name;
  std::string password;
  unsigned long long passes;
  std::size_t bytes;
};

// Smaller limits first, then the stored ones: a thread's work memory grows for a larger hash.
const HashCase kHashCases[] = {
    {"8 MB, 3 passes", "pass01", 3, 8 << 20},
    {"empty password", "", 1, 8 << 20},
    {"stored limits", "Zq7kP2mW9xYt", crypto_pwhash_OPSLIMIT_INTERACTIVE,
     crypto_pwhash_MEMLIMIT_INTERACTIVE},
    {"long password with a zero byte", std::string("a\0b", 3) + std::string(200, 'x'), 2, 16 << 20},
};

TEST(Passwords, SodiumHashesVerifyAndWrongPasswordsFail) {
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.name);
    const std::string hash = SodiumHash(c.password, c.passes, c.bytes);
    EXPECT_TRUE(accounts::VerifyPassword(hash, c.password));
    EXPECT_FALSE(accounts::VerifyPassword(hash, c.password + "x"));
    if (!c.password.empty()) {
      std::string flipped = c.password;
      flipped[0] ^= 1;
      EXPECT_FALSE(accounts::VerifyPassword(hash, flipped));
      EXPECT_FALSE(accounts::VerifyPassword(hash, c.password.substr(1)));
    }
  }
}

TEST(Passwords, HashPasswordMakesWhatVerifyPasswordAccepts) {
  const std::string hash = accounts::HashPassword("secret12");
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << hash;
  EXPECT_TRUE(accounts::VerifyPassword(hash, "secret12"));
  EXPECT_FALSE(accounts::VerifyPassword(hash, "secret13"));
}

// Each check thread has work memory of its own: checks at once on several threads, right and
// wrong passwords interleaved, each get their own answer.
TEST(Passwords, ChecksOnSeveralThreadsAtOnceKeepTheirOwnMemory) {
  const std::string hash = SodiumHash("together", 1, 8 << 20);
  std::vector<std::thread> threads;
  std::vector<int> right(4, 0), wrong(4, 0);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        right[t] += accounts::VerifyPassword(hash, "together");
        wrong[t] += accounts::VerifyPassword(hash, "togethe");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(right, std::vector<int>(4, 3));
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// A valid hash string, with one part replaced for each malformed case.
struct MalformedCase {
  const char* name;
  std::string from, to;  // the first `from` in the valid string becomes `to`
};

TEST(Passwords, MalformedHashStringsFailWithoutCrashing) {
  const std::string valid = SodiumHash("pass01", 2, 8 << 20);
  const std::string limits = "$argon2id$v=19$m=8192,t=2,p=1$";
  ASSERT_EQ(valid.rfind(limits, 0), 0u) << valid;
  const std::size_t salt_at = limits.size();
  const std::string salt = valid.substr(salt_at, valid.find('$', salt_at) - salt_at);
  const std::string hash = valid.substr(valid.rfind('$') + 1);
  ASSERT_TRUE(accounts::ParseArgon2Hash(valid));
  ASSERT_TRUE(accounts::VerifyPassword(valid, "pass01"));
  const MalformedCase cases[] = {
      {"argon2i", "$argon2id$", "$argon2i$"},
      {"argon2d", "$argon2id$", "$argon2d$"},
      {"old version", "v=19", "v=16"},
      {"no version", "v=19$", ""},
      {"no memory", "m=8192", "m="},
      {"zero memory", "m=8192", "m=0"},
      {"memory below the least", "m=8192", "m=7"},
      {"memory of gigabytes", "m=8192", "m=4194304"},
      {"memory past 32 bits", "m=8192", "m=99999999999"},
      {"leading zero", "m=8192", "m=08192"},
      {"negative memory", "m=8192", "m=-8192"},
      {"zero passes", "t=2", "t=0"},
      {"passes past the bound", "t=2", "t=1000000"},
      {"zero lanes", "p=1", "p=0"},
      {"lanes past the bound", "p=1", "p=16777215"},
      {"fields out of order", "m=8192,t=2", "t=2,m=8192"},
      {"space in a field", "t=2", "t= 2"},
      {"salt not base64", salt, salt.substr(1) + "!"},
      {"salt too short", salt, salt.substr(0, 6)},
      {"salt of impossible length", salt, salt + "AAA"},
      {"padded hash", hash, hash + "="},
      {"hash cut short", hash, hash.substr(0, 16)},
      {"hash with bits left over", hash, hash.substr(0, hash.size() - 1) + "/"},
      {"hash missing", "$" + hash, ""},
      {"extra field", hash, hash + "$"},
      {"empty", valid, ""},
      {"prefix only", valid, "$argon2id$v=19$m=8192,t=2,p=1$"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = valid;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(accounts::ParseArgon2Hash(text)) << text;
    EXPECT_FALSE(accounts::VerifyPassword(text, "pass01")) << text;
  }
}

// Within the bounds, a string libsodium would not make still parses to what it says.
TEST(Passwords, ParsedLimitsAreTheStringsOwn) {
  const auto parsed = accounts::ParseArgon2Hash(
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
      "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->memory_kib, 65536u);
  EXPECT_EQ(parsed->passes, 2u);
  EXPECT_EQ(parsed->lanes, 1u);
  EXPECT_EQ(std::string(parsed->salt.begin(), parsed->salt.end()), "somesaltsomesalt");
  EXPECT_EQ(std::string(parsed->hash.begin(), parsed->hash.end()),
            "hashhashhashhashhashhashhashhash");
}

}  // namespace
}  // namespace zve::testing
