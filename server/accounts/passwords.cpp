// Argon2id hashes made through libsodium at its interactive limits, and checked with
// argon2_verify.h's verifier, which keeps its work memory between checks.
#include "server/accounts/passwords.h"

#include <sodium.h>

#include "server/accounts/argon2_verify.h"

#include <stdexcept>

namespace zve::accounts {

std::string HashPassword(std::string_view password) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  if (sodium_init() < 0) return false;
  return VerifyArgon2(hash, password);
}

}  // namespace zve::accounts
