// Privilege keys: whether the user being served holds a named key.
#include "bbscore/messages.h"
#include "bbscore/users.h"
#include "core/core_state.h"

#include <string>

namespace {

// Answers key checks for the channel in current_channel by comparing its account's key names with
// the requested one, ignoring ASCII case. An option number is turned into its text first and then
// takes the same path.
char capital(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool has_key(const char* name) {
    if (name == nullptr || *name == '\0') return true;
    const bbs::core::Channel* c = bbs::core::channel_at(current_channel);
    if (c == nullptr || !c->open) return false;
    if (c->account.sysop) return true;
    std::string wanted;
    // The cap of 256 bounds the work and changes no result, because bounded_account cuts stored
    // keys to 64 characters.
    for (const char* p = name; *p != '\0' && wanted.size() < 256; ++p)
        wanted += capital(*p);
    for (const auto& key : c->account.keys) {
        if (key.size() != wanted.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same = capital(key[i]) == wanted[i];
        if (same) return true;
    }
    return false;
}

bool has_option_key(int16_t n) {
    return has_key(option_text(n));
}
