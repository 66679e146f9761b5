// Users, channels and accounts: the host data a module reads about the user it is serving.
#pragma once
#include "api.h"
#include <cstdint>

// user_class values.
constexpr int16_t USER_FREE = 0;
constexpr int16_t USER_ACTIVE = 6;

// Bits of runtime_flags.
constexpr uint32_t RF_REDISPLAY = 0x00000002; // show the current prompt again
constexpr uint32_t RF_LEAVING = 0x00000010;   // the host takes the user out of the module
constexpr uint32_t RF_SYSOP = 0x00000040;     // the user is a sysop
constexpr uint32_t RF_STOP = 0x00008000;      // with RF_REDISPLAY: a running display ends
constexpr uint32_t RF_CLIENT = 0x00800000;    // attached through the desktop client link

// Bits of AccountRecord::account_flags.
constexpr uint16_t ACC_GRAPHICS = 0x0001; // the terminal shows ANSI colour and CP437 frames
constexpr uint16_t ACC_UTF8 = 0x0002;     // the terminal wants UTF-8 rather than CP437 bytes
constexpr uint16_t ACC_SYSOP = 0x0004;    // the account is a sysop's

constexpr int USER_ID_SIZE = 30; // 29 characters and the NUL

struct AccountRecord {
    char user_id[USER_ID_SIZE]; // first field: the user's sign-in name
    uint16_t account_flags;
};

struct UserRecord {
    int16_t user_class;     // USER_FREE or USER_ACTIVE
    int16_t module_state;   // number of the module the user is in; 0 = the host menu
    int16_t substate;       // the module's own dialogue state; persists between calls
    uint32_t runtime_flags; // RF_* bits
};

constexpr int16_t MAX_CHANNELS = 4096;

extern BBS_API int16_t channel_count;          // channels 0 .. channel_count - 1
extern BBS_API UserRecord* user_table;         // channel_count entries
extern BBS_API int16_t current_channel;        // the channel being served by the call under way
extern BBS_API UserRecord* current_user;       // &user_table[current_channel]
extern BBS_API AccountRecord* current_account; // the account of current_channel's user

// The account of any channel; an all-zero record for a free channel.
BBS_API AccountRecord* account_of(int16_t channel);
