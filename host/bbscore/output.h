// The output buffer of the call under way, the channels' outgoing queues and status events.
//
// Text formatted during one call collects in output_buffer and goes to a channel with
// send_output, which appends it to that channel's outgoing queue. Module texts are CP437 bytes;
// a lone CR is sent as CR LF to terminals (the host does the conversion).
#pragma once
#include "api.h"
#include "format.h"
#include <cstdint>

constexpr int32_t OUTPUT_BUFFER_SIZE = 16384; // bytes of output_buffer, the NUL included
extern BBS_API const int32_t output_capacity; // size of a channel's outgoing queue: 16,384

extern BBS_API char output_buffer[OUTPUT_BUFFER_SIZE];
extern BBS_API char* output_end; // the NUL that ends the text in output_buffer

BBS_API void clear_output();
// Appends the output text to the channel's queue and empties the output buffer.
BBS_API void send_output(int16_t channel);
// The bytes queued so far on that channel reach the terminal, then its output waits this long
// (at most MAX_OUTPUT_PAUSE ms) before what follows. Nothing blocks: the module goes on at
// once. Without queued bytes to follow, or on a client-mode channel, it does nothing.
BBS_API void pause_output(int16_t channel, int16_t milliseconds);
constexpr int16_t MAX_OUTPUT_PAUSE = 2000;
// Free part of the channel's queue less one byte; never below 0.
BBS_API int32_t output_room(int16_t channel);
// Drops what the channel's queue holds but has not yet handed to the connection, and its pauses.
BBS_API void discard_output(int16_t channel);
// The longest line the host will hand the module for that channel (1 .. INPUT_CAPACITY-1).
BBS_API void set_input_limit(int16_t channel, int16_t n);

// Appends formatted text at output_end; the text is cut where the buffer ends.
BBS_API void format_text_args(const char* format, FormatArgs args);
template <class... A> void format_text(const char* format, A... args) {
    format_text_args(format, FormatPack<A...>(args...).span());
}

// The text of entry n of the current message file ("" when it has none).
BBS_API const char* message_text(int16_t n);
// format_text with message_text(n) as the format.
BBS_API void format_message_args(int16_t n, FormatArgs args);
template <class... A> void format_message(int16_t n, A... args) {
    format_message_args(n, FormatPack<A...>(args...).span());
}

// Status events: the host calls the module's status handler for that channel, with status_code
// set, once the channel's queue has been handed to the connection completely.
BBS_API void request_status(int16_t channel, int16_t code);
extern BBS_API int16_t status_code;
// The host's own handling of a status event the module does not want.
BBS_API void default_status();

// The module's internal error report: the host logs the text and tells the sysop.
BBS_API void report_to_host(const char* text);
// Makes a page text ready for sending, in place, within capacity bytes.
BBS_API void prepare_page_text(char* text, int32_t capacity);
