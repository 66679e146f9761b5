// The two dispatchers of the desktop client's "sau:" commands: command packets and data
// packets, each a table of commands with the player state that accepts them.
#pragma once
#include "bbscore/client_app.h"

#include <cstdint>

// Runs the acceptance test and begin_reply, then the first command of the table that matches
// the text in the player's state. Non-zero when it was handled (a reply is ready); zero when
// the packet is to be refused (a failed acceptance test prints nothing).
int16_t dispatch_command(const char* text);

// As dispatch_command for a data packet. The data block is copied into client_buffer (bounded
// by its length and by client_buffer) before any state test, so it is there even when the
// command is then refused.
int16_t dispatch_data_command(ClientPacket* packet, int16_t length, const char* data);
