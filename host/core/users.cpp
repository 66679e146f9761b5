// The host's user data as modules read it: the channel table and the current user.
#include "bbscore/users.h"
#include "core/core_state.h"

#include <cstring>

int16_t channel_count = 0;
UserRecord* user_table = nullptr;
int16_t current_channel = 0;
UserRecord* current_user = nullptr;
AccountRecord* current_account = nullptr;

namespace {
// Stands in for the user or account of a channel that does not exist, so that a module never
// follows a null pointer; it is zeroed again whenever it is handed out.
UserRecord no_user;
AccountRecord no_account;
} // namespace

AccountRecord* account_of(int16_t channel) {
    auto& s = bbs::core::state();
    if (!bbs::core::valid_channel(channel)) {
        std::memset(&no_account, 0, sizeof no_account);
        return &no_account;
    }
    return &s.accounts[static_cast<size_t>(channel)];
}

namespace bbs::core {

void select_channel(int16_t channel) {
    auto& s = state();
    if (!valid_channel(channel)) {
        std::memset(&no_user, 0, sizeof no_user);
        current_channel = channel;
        current_user = &no_user;
        current_account = account_of(channel);
        return;
    }
    current_channel = channel;
    current_user = &s.users[static_cast<size_t>(channel)];
    current_account = &s.accounts[static_cast<size_t>(channel)];
}

} // namespace bbs::core
