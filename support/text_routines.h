// Short-lived formatted texts in a 4,096-byte ring, and text clean-up.
#pragma once
#include "bbscore/format.h"

#include <cstddef>
#include <cstdint>

constexpr int32_t FORMAT_POOL_SIZE = 4096;
constexpr int32_t FORMAT_RESULT_MAX = 2047; // longer results are cut to this

// Formats into the ring and returns the text. It stays intact until the ring has come round
// again: use it at once (pass it on or copy it).
char* format_to_text_args(const char* format, FormatArgs args);
template <class... A> char* format_to_text(const char* format, A... args) {
    return format_to_text_args(format, FormatPack<A...>(args...).span());
}
// Forgets the ring (the next result obtains a fresh block from the host). Start-up calls it, so
// a module started again after a host reset never writes into a block the host has freed.
void reset_format_pool();
// n spaces (in the ring); "" for n <= 0.
const char* spaces(int16_t n);
// n zero bytes and one more (in the ring); n is taken as 0..2047, the longest ring result.
char* blank_text(int16_t n);
// ASCII letters to capitals, in place.
void upper_case_text(char* text);
// Removes leading and trailing spaces and runs of spaces, in place; TABs are kept.
void squeeze_blanks(char* text);
// A text read from a file made fit to show, in place: ended within size bytes, and each control
// byte (below 0x20, DEL) and 0xFF turned into '?'. A terminal obeys such a byte, and one stored
// in a record is never the module's own: its colours come from the message file.
void printable_text(char* text, size_t size);
// The host's input line squeezed and re-parsed, command_cursor at its first word.
void normalize_input();
