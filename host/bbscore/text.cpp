// Text services: TAB-separated fields, capitals and bounded copies.
#include "bbscore/text.h"

#include <cstring>

namespace {

// Splits, capitalises and copies C strings without allocating. text_field hands out static buffers
// in turn, so a result is overwritten by the fourth call after it; the other functions work in the
// caller's memory.
constexpr int FIELD_BUFFERS = 4;
constexpr size_t FIELD_SIZE = 16384; // a whole client buffer fits one field

char field_buffers[FIELD_BUFFERS][FIELD_SIZE];
int next_buffer = 0;

} // namespace

const char* text_field(const char* text, int16_t n) {
    char* out = field_buffers[next_buffer];
    next_buffer = (next_buffer + 1) % FIELD_BUFFERS;
    out[0] = '\0';
    if (text == nullptr || n < 0) return out;
    // For "a\tb\tc" and n 1, one TAB is skipped and "b" is copied. Too few TABs leave the empty
    // text set above.
    for (int16_t i = 0; i < n; ++i) {
        text = std::strchr(text, '\t');
        if (text == nullptr) return out;
        ++text;
    }
    size_t length = std::strcspn(text, "\t");
    if (length > FIELD_SIZE - 1) length = FIELD_SIZE - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

char* upper_case(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char* bounded_copy(char* to, const char* from, size_t n) {
    if (to == nullptr || n == 0) return to;
    if (from == nullptr) from = "";
    // Reads at most n-1 bytes, so from needs no NUL within that length. memmove allows the two
    // areas to overlap.
    size_t length = strnlen(from, n - 1);
    std::memmove(to, from, length);
    to[length] = '\0';
    return to;
}
