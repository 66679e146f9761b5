// Message files as data: the .MCV parser (bytes in, entries or an error out) and the message
// store's helpers for the rest of the host services.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int16_t MAX_MESSAGE_NUMBER = 9999;
constexpr size_t MAX_MESSAGE_NAME = 32;
constexpr size_t MAX_MESSAGE_TEXT = 16383;           // a text always fits the output buffer
constexpr size_t MAX_MESSAGE_FILE = 4 * 1024 * 1024; // bytes read of a message file
constexpr size_t MESSAGE_ORIGIN_SIZE = 80;

struct McvEntry {
    int16_t number = 0;
    std::string name;
    std::string text; // CP437 bytes, escapes resolved; never holds a NUL
    int line = 0;     // where the number stands
};

struct McvResult {
    std::vector<McvEntry> entries; // in file order; empty after an error
    int error_line = 0;            // 0 when the file parsed
    std::string error;             // the rule the file broke at error_line
    bool ok() const { return error_line == 0; }
};

// Parses the text of a message file. Pure: no I/O, no global state; any byte string is safe.
McvResult parse_mcv(std::string_view bytes);

// "NAME.MCV entry n" for a text that is an entry's own stored text (found by address in the open
// message files, so a module that passes message_text(n) on as a format is named too), for
// warnings about a message text; NULL otherwise.
const char* message_origin_of_text(const char* text, char* out, size_t size);
