// The input line of the call under way and the take-operations that consume it word by word.
//
// The host hands a module one line at a time, at most the channel's input limit long and
// NUL-terminated. Take-operations work on the rest of the line from command_cursor; the
// line itself is left whole (words are never cut apart by NULs outside parse_input).
#pragma once
#include "api.h"
#include <cstddef>
#include <cstdint>

constexpr int INPUT_CAPACITY = 256; // bytes of input_line, the NUL included
constexpr int MAX_WORDS = 128;
constexpr int16_t DEFAULT_INPUT_LIMIT = 127;

extern BBS_API char input_line[INPUT_CAPACITY];
extern BBS_API int16_t input_length;
extern BBS_API int16_t word_count;           // set by parse_input and begin_commands
extern BBS_API char* word_starts[MAX_WORDS]; // set by parse_input
extern BBS_API char* command_cursor;         // the unprocessed rest of input_line

// Splits input_line into words at spaces (each word NUL-terminated in place).
BBS_API void parse_input();
// Joins the words split by parse_input back into one line with single spaces; word_starts and
// command_cursor follow the words they pointed into. Does nothing when the line is not split.
BBS_API void rejoin_input();
// The host's way to hand the module a line: copies at most INPUT_CAPACITY-1 bytes of text
// (NULL: an empty line), parses it, puts the cursor at its start and rejoins it, so the module
// sees the whole line with single spaces, word_count and word_starts set.
BBS_API void set_input_line(const char* text, size_t length);

// Skips spaces at the cursor; word_count becomes the number of words left (0 = nothing).
BBS_API void begin_commands();
BBS_API bool commands_done(); // nothing but spaces is left
BBS_API bool more_commands(); // !commands_done()

// Skips spaces and takes one character in capitals; 0 when nothing is left.
BBS_API char next_command_char();
// Skips spaces and takes one word: 'Y' or 'N' when it is a case-insensitive prefix of YES or
// NO, '?' for any other word, 0 when nothing is left.
BBS_API char next_command_yes_no();
// Skips spaces and takes an optional sign and its digits as a 32-bit number. 0 when there are
// no digits; a value that does not fit is no number (0), never wrapped.
BBS_API int32_t next_command_number();
// Skips spaces and takes everything left; the cursor is at the end afterwards.
BBS_API const char* rest_of_command();

// Equality and prefix test ignoring the case of ASCII letters. NULL counts as "".
BBS_API bool same_text(const char* a, const char* b);
BBS_API bool starts_with(const char* text, const char* prefix);
