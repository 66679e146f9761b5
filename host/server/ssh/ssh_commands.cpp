// The sysop's SSH commands: an account's public keys, and the host keys' fingerprints.
#include "server/accounts.h"
#include "server/commands.h"
#include "server/ssh/host_keys.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace bbs::server {
namespace {

// Runs the key commands to completion, each returning its exit status. The three that deal with a
// user's keys open the account store for themselves through open_store, which makes the data
// directory first, and look the user up before they touch any key. Adding checks and normalises
// the line through public_key_line, and the stored form is what listing and the duplicate check
// later take apart. The fingerprints command uses no account store and only reads the host key
// files.
bool open_store(const ServerConfig& config, AccountStore& store, std::string& error) {
    if (!make_data_dir(config.data_dir, error)) return false;
    return store.open(config.data_dir / ACCOUNTS_FILE, error);
}

// The line as kept: type, key and comment, each checked; "" when libssh cannot read the key.
std::string public_key_line(const std::string& given) {
    // Splitting at white space turns runs of blanks in the comment into single spaces and drops a
    // trailing carriage return: "ssh-ed25519 AAAA me  at home" is kept with the comment "me at
    // home". A line that starts with options instead of a key type is refused, since its first
    // word names no type.
    std::istringstream words(given);
    std::string type, base64, comment, word;
    words >> type >> base64;
    while (words >> word)
        comment += (comment.empty() ? "" : " ") + word;
    ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    ssh_key key = nullptr;
    if (kind == SSH_KEYTYPE_UNKNOWN ||
        ssh_pki_import_pubkey_base64(base64.c_str(), kind, &key) != SSH_OK)
        return {};
    // The key was imported only to prove that it parses; what is kept is the text.
    ssh_key_free(key);
    return type + " " + base64 + (comment.empty() ? "" : " " + comment);
}

} // namespace

int user_key_add(const ServerConfig& config, const std::string& name, std::istream& in) {
    std::string given;
    // Blank lines are skipped and the first other line is taken; later ones are not read. At the
    // end of input given stays empty, which public_key_line refuses.
    while (given.empty() && std::getline(in, given))
        if (given.find_first_not_of(" \t\r") == std::string::npos) given.clear();
    std::string line = public_key_line(given);
    if (line.empty()) return fail("standard input holds no OpenSSH public key line");
    AccountStore store;
    std::string error;
    if (!open_store(config, store, error)) return fail(error);
    auto stored = store.find(name);
    if (!stored) return fail("there is no user " + name);
    // Compares type and base64 only, cutting each line at its second space: "ssh-rsa AAAA home"
    // and "ssh-rsa AAAA work" are the same key. Without a comment there is no second space and the
    // whole line is compared. This relies on the single spaces public_key_line puts between the
    // parts.
    for (const std::string& held : store.ssh_keys(name))
        if (held.substr(0, held.find(' ', held.find(' ') + 1)) ==
            line.substr(0, line.find(' ', line.find(' ') + 1)))
            return fail(name + " has this key already");
    if (store.add_ssh_key(stored->account.user_id, line) != AccountStore::Result::ok)
        return fail("account database: " + store.last_error());
    std::printf("key %zu added to %s\n", store.ssh_keys(name).size(),
                stored->account.user_id.c_str());
    return 0;
}

int user_key_list(const ServerConfig& config, const std::string& name) {
    AccountStore store;
    std::string error;
    if (!open_store(config, store, error)) return fail(error);
    if (!store.find(name)) return fail("there is no user " + name);
    // Counted up before each print, so the first key is number 1.
    int number = 0;
    for (const std::string& line : store.ssh_keys(name)) {
        ssh_key key = nullptr;
        std::istringstream words(line);
        std::string type, base64, rest;
        words >> type >> base64;
        // The rest keeps its leading space, which is why the format below has none before it; a
        // key without a comment then ends at its fingerprint.
        std::getline(words, rest);
        // Stays "?" when libssh cannot read the key; the line is still printed and counted, so the
        // numbers after it do not shift.
        std::string fingerprint = "?";
        if (ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(type.c_str()),
                                         &key) == SSH_OK) {
            unsigned char* hash = nullptr;
            size_t length = 0;
            if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
                char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
                if (text != nullptr) fingerprint = text;
                ssh_string_free_char(text);
                ssh_clean_pubkey_hash(&hash);
            }
            ssh_key_free(key);
        }
        std::printf("%d %s %s%s\n", ++number, type.c_str(), fingerprint.c_str(), rest.c_str());
    }
    return 0;
}

int user_key_delete(const ServerConfig& config, const std::string& name, int number) {
    AccountStore store;
    std::string error;
    if (!open_store(config, store, error)) return fail(error);
    if (!store.find(name)) return fail("there is no user " + name);
    switch (store.remove_ssh_key(name, number)) {
    case AccountStore::Result::ok: return 0;
    case AccountStore::Result::failed: return fail("account database: " + store.last_error());
    default: return fail(name + " has no key " + std::to_string(number));
    }
}

int ssh_fingerprints(const ServerConfig& config) {
    std::vector<HostKey> keys;
    std::string error;
    // Makes no keys itself, and prints nothing unless every host key could be read.
    if (!read_host_keys(config.data_dir, keys, error))
        return fail(error + " (`bbshost serve` makes the keys on its first start)");
    for (const HostKey& key : keys)
        std::printf("%s %s\n", key.type.c_str(), key.fingerprint.c_str());
    return 0;
}

} // namespace bbs::server
