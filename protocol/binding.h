// The module's binding to the host's client-application service and the reply conventions that
// every desktop-client command uses.
//
// A reply is built during one packet and is valid only until the packet's answer has been
// handed to the host: reply_data points at its first byte, reply_length gives its size (-1: a
// NUL-terminated text). Text replies start in output_buffer with the marker space that
// begin_reply puts there; a sealed reply is REPLY_MARK and the printed text copied into
// client_buffer; binary replies point into module or player memory.
#pragma once
#include "bbscore/client_app.h"

#include <cstdint>

// First byte of a text reply that carries data fields or reports a sysop's success; also the
// byte that stands for each hidden letter of a masked phrase.
constexpr char REPLY_MARK = 0x01;

extern ClientAppRecord client_app_record;
extern const char* client_key; // option 5: the key that client users must hold
extern const void* reply_data;
extern int16_t reply_length; // -1: a NUL-terminated text starts at reply_data

// Registers "TRAVEK" with the client-application service, reads client_key and installs
// reset_client_player as both client hooks. Called once by start-up, with the module's message
// file current and the per-channel player records allocated.
void register_client_protocol();

// The reply state and client_key back to their state at load (client_key pointed into a message
// file of an earlier start). Start-up calls it before anything is registered.
void reset_client_binding();

// Packet entries. Each answers the packet once, or refuses it, and leaves the output empty.
void on_command(int16_t unused, ClientPacket* packet);
void on_data_command(ClientPacket* packet, int16_t length, const char* data);

// Client hook: clears the player record of current_channel.
void reset_client_player();

// The default reply: output holds the marker space alone, the module's message file is current,
// current_player is the record of current_channel, reply_data is output_buffer, length -1.
void begin_reply();
// Turns the printed text into a sealed reply: REPLY_MARK over the marker space, the whole text
// copied into client_buffer (cut to fit it), reply_data pointing there.
void seal_reply();
// Readies a plain or marked text reply in output_buffer for sending; any other reply is left
// untouched. The first byte is never tidied or folded; a plain reply loses its marker space and
// every control byte that stands right behind it.
void finish_text_reply();
// In place: an LF after a CR becomes CR, any other LF a space (the previous byte is taken after
// its own replacement, so CR LF LF gives CR CR CR). NULL is ignored.
void fold_line_ends(char* text);

// Copies a data block into client_buffer as a NUL-terminated text, bounded both by the block's
// length and by client_buffer (a longer block is cut). A negative length gives the empty text.
void copy_data_block(const char* data, int16_t length);
