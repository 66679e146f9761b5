// The client-application service: desktop clients send command and data packets to a module
// registered under an application name, and get one answer (text or binary) or a refusal.
#pragma once
#include "api.h"
#include <cstdint>

struct ClientPacket; // opaque; valid only during the call that delivers it

constexpr int APP_NAME_SIZE = 9; // 8 characters and the NUL

// Registration record; the layout is the host's. Entries 3 and 4 are called by nobody today.
struct ClientAppRecord {
    char app_name[APP_NAME_SIZE];
    void (*on_command)(int16_t unused, ClientPacket* packet);
    void (*on_data_command)(ClientPacket* packet, int16_t length, const char* data);
    void (*entry3)();
    void (*entry4)();
};

constexpr int32_t CLIENT_BUFFER_SIZE = 16384;
extern BBS_API char* client_buffer; // CLIENT_BUFFER_SIZE bytes, writable during a packet

BBS_API int16_t register_client_app(ClientAppRecord* record); // nonzero when registered
// Hook 1 runs when a client starts using the application last registered, hook 2 when it stops
// (unregisters or its connection ends); current_channel names the channel.
BBS_API void set_client_hook_1(void (*hook)());
BBS_API void set_client_hook_2(void (*hook)());

// Whether the packet under way may be handled: the user holds the key (empty: anyone).
BBS_API bool client_access_check(const char* key);
BBS_API const char* packet_text(ClientPacket* packet); // the command text, NUL-terminated

// length -1: a NUL-terminated text starts at data; otherwise that many bytes, binary.
BBS_API void answer_command_packet(ClientPacket* packet, int16_t length, const void* data);
BBS_API void answer_data_packet(int16_t which, int16_t length, const void* data); // which: 1
BBS_API void refuse_packet();

// In place, staying NUL-terminated: ANSI escape sequences removed, everything else kept.
BBS_API void tidy_reply_text(char* text);
BBS_API void tidy_answer_text(char* text);
