// Password hashes: made for add-trader and reset-password, checked for each log-on on a password
// worker, never on the venue's thread. Argon2id, made by libsodium and checked by libargon2 over
// memory each worker keeps; the hash string carries its own salt and limits. Where hashes are
// kept is the tables'.
#pragma once

#include <string>
#include <string_view>

namespace zve::accounts {

std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

}  // namespace zve::accounts
