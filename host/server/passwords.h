// Password hashing (argon2id through libsodium) and one-time passwords.
//
// Hashing takes tens of milliseconds and much memory on purpose: call these off the event loop
// (HashPool). sodium_init must have run.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bbs::server {

// nullopt when the hash could not be made (out of memory).
std::optional<std::string> hash_password(std::string_view password);
// Also spends the time of a check when hash is empty, so that an unknown user ID answers as
// slowly as a wrong password.
bool verify_password(const std::string& hash, std::string_view password);
// 14 characters from an alphabet without look-alikes.
std::string random_password();
// Overwrites the text's bytes before it is dropped.
void wipe(std::string& secret);

} // namespace bbs::server
