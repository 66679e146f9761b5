// The formatting ring and the text clean-up routines.
#include "support/text_routines.h"

#include "bbscore/input.h"
#include "bbscore/memory.h"
#include "bbscore/text.h"

#include <algorithm>
#include <cstring>

namespace {

// A result starts at an offset of at most RESTART_FILL, so the rest of the pool always holds
// FORMAT_RESULT_MAX characters and the NUL.
constexpr int32_t RESTART_FILL = FORMAT_POOL_SIZE - FORMAT_RESULT_MAX - 1;
static_assert(RESTART_FILL == 2048);

char* pool = nullptr;
int32_t fill = 0; // bytes handed out since the cursor was last at the start; the cursor's offset
char no_pool[1];  // the result when the host has no memory for the pool

char* pool_cursor() {
    if (pool == nullptr) {
        pool = static_cast<char*>(allocate(FORMAT_POOL_SIZE));
        fill = 0;
    }
    return pool != nullptr ? pool + fill : nullptr;
}

void hand_out(size_t length) {
    fill += static_cast<int32_t>(length) + 1;
    if (fill > RESTART_FILL) fill = 0;
}

} // namespace

void reset_format_pool() {
    pool = nullptr;
    fill = 0;
}

char* format_to_text_args(const char* format, FormatArgs args) {
    char* result = pool_cursor();
    if (result == nullptr) {
        no_pool[0] = '\0';
        return no_pool;
    }
    hand_out(format_into(result, FORMAT_RESULT_MAX + 1, format, args));
    return result;
}

const char* spaces(int16_t n) {
    if (n <= 0) return "";
    return format_to_text("%*s", n, " ");
}

char* blank_text(int16_t n) {
    const auto width = static_cast<int16_t>(std::clamp<int32_t>(n, 0, FORMAT_RESULT_MAX));
    char* result = format_to_text("%*s", width, "");
    std::memset(result, 0, std::strlen(result));
    return result;
}

void upper_case_text(char* text) {
    if (text != nullptr) upper_case(text);
}

void squeeze_blanks(char* text) {
    if (text == nullptr) return;
    const char* from = text;
    char* to = text;
    while (*from == ' ')
        ++from;
    for (; *from != '\0'; ++from) {
        if (*from == ' ' && (from[1] == ' ' || from[1] == '\0')) continue;
        *to++ = *from;
    }
    *to = '\0';
}

void printable_text(char* text, size_t size) {
    if (text == nullptr || size == 0) return;
    text[size - 1] = '\0';
    for (char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7F || byte == 0xFF) *p = '?';
    }
}

void normalize_input() {
    rejoin_input();
    squeeze_blanks(input_line);
    parse_input();
    command_cursor = word_starts[0];
    rejoin_input();
}
