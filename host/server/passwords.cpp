// Password hashing and one-time passwords (see passwords.h).
#include "server/passwords.h"

#include <sodium.h>

namespace bbs::server {
namespace {

// Makes and checks password hashes with libsodium, draws one-time passwords and wipes secrets. An
// empty hash is checked against a decoy, made once on first use and then kept.
const std::string& decoy_hash() {
    static const std::string hash = hash_password("not a password of anyone").value_or("");
    return hash;
}

} // namespace

std::optional<std::string> hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(out);
}

bool verify_password(const std::string& hash, std::string_view password) {
    const std::string& checked = hash.empty() ? decoy_hash() : hash;
    bool match = crypto_pwhash_str_verify(checked.c_str(), password.data(), password.size()) == 0;
    // A match with the decoy must not count, so an empty hash fails whatever password is given.
    return match && !hash.empty();
}

std::string random_password() {
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // The - 1 leaves out the literal's closing NUL, and randombytes_uniform draws each character
    // without modulo bias.
    for (int i = 0; i < 14; ++i)
        out.push_back(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

void wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace bbs::server
