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
    // The library's search takes the text in one pass; a listing cleans every row it shows.
    static const char unprintable[] =
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
        "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F"
        "\x7F\xFF";
    for (char* p = std::strpbrk(text, unprintable); p != nullptr;
         p = std::strpbrk(p + 1, unprintable))
        *p = '?';
}

void normalize_input() {
    rejoin_input();
    squeeze_blanks(input_line);
    parse_input();
    command_cursor = word_starts[0];
    rejoin_input();
}
