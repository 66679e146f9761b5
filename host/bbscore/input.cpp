// The input line of the call under way: word splitting and the take-operations on its rest.
#include "bbscore/input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

char input_line[INPUT_CAPACITY];
int16_t input_length = 0;
int16_t word_count = 0;
char* word_starts[MAX_WORDS];
char* command_cursor = input_line;

namespace {

// The words as parse_input cut them apart with NULs; kept privately so that a module changing
// word_count or word_starts (begin_commands does) cannot make rejoin_input lose a word.
struct Split {
    bool active = false;
    int count = 0;
    size_t start[MAX_WORDS];
    size_t length[MAX_WORDS];
};
Split split;

bool is_space(char c) {
    return c == ' ';
}

char capital(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

size_t line_length() {
    input_line[INPUT_CAPACITY - 1] = '\0';
    return std::strlen(input_line);
}

// How far the line's bytes reach: while split, past the NULs between the words.
size_t line_extent() {
    if (split.active && input_length >= 0 && input_length < INPUT_CAPACITY)
        return static_cast<size_t>(input_length);
    return line_length();
}

// The cursor as a place inside the text of the line: a cursor left outside the line starts it
// again at the beginning, one past the line's NUL (after a caller shortened it) is at its end.
char* cursor() {
    auto first = reinterpret_cast<uintptr_t>(input_line);
    auto at = reinterpret_cast<uintptr_t>(command_cursor);
    size_t length = line_extent();
    if (command_cursor == nullptr || at < first || at >= first + INPUT_CAPACITY)
        command_cursor = input_line;
    else if (at > first + length)
        command_cursor = input_line + length;
    return command_cursor;
}

char* skip_spaces() {
    char* p = cursor();
    while (is_space(*p))
        ++p;
    command_cursor = p;
    return p;
}

char* word_end(char* p) {
    while (*p != '\0' && !is_space(*p))
        ++p;
    return p;
}

// Points the slots from `first` on at `end`, as a module reading past word_count expects. The
// slots are copied in doubling runs: a store per slot, each with the fuzz build's checks and
// hooks, was most of what cutting a short line into words cost.
void point_rest_at(int first, char* end) {
    if (first < 0 || first >= MAX_WORDS) return;
    char** rest = word_starts + first;
    const auto slots = static_cast<size_t>(MAX_WORDS - first);
    rest[0] = end;
    for (size_t done = 1; done < slots; done *= 2)
        std::memcpy(rest + done, rest, std::min(done, slots - done) * sizeof *rest);
}

bool is_prefix_of(const char* word, size_t length, const char* whole) {
    if (length == 0 || length > std::strlen(whole)) return false;
    for (size_t i = 0; i < length; ++i)
        if (capital(word[i]) != whole[i]) return false;
    return true;
}

} // namespace

void parse_input() {
    if (split.active) rejoin_input();
    size_t length = line_length();
    input_length = static_cast<int16_t>(length);
    split.count = 0;
    char* end = input_line + length;
    char* p = input_line;
    while (p < end) {
        while (p < end && is_space(*p))
            *p++ = '\0';
        if (p == end) break;
        if (split.count == MAX_WORDS) break; // cannot happen below INPUT_CAPACITY; kept joined
        char* word = p;
        while (p < end && !is_space(*p))
            ++p;
        split.start[split.count] = static_cast<size_t>(word - input_line);
        split.length[split.count] = static_cast<size_t>(p - word);
        word_starts[split.count++] = word;
    }
    word_count = static_cast<int16_t>(split.count);
    point_rest_at(split.count, end);
    split.active = true;
}

void rejoin_input() {
    if (!split.active) return;
    size_t cursor_at = static_cast<size_t>(cursor() - input_line);
    char* write = input_line;
    char* new_cursor = nullptr;
    for (int i = 0; i < split.count; ++i) {
        size_t old_start = split.start[i];
        // A word the module shortened in place ends at its new NUL; none grows past its slot.
        size_t length = strnlen(input_line + old_start, split.length[i]);
        if (i > 0) *write++ = ' ';
        if (new_cursor == nullptr && cursor_at < old_start + split.length[i])
            new_cursor =
                write + (cursor_at > old_start ? std::min(cursor_at - old_start, length) : 0);
        std::memmove(write, input_line + old_start, length);
        word_starts[i] = write;
        write += length;
    }
    *write = '\0';
    input_length = static_cast<int16_t>(write - input_line);
    word_count = static_cast<int16_t>(split.count);
    point_rest_at(split.count, write);
    command_cursor = new_cursor != nullptr ? new_cursor : write;
    split.active = false;
}

void set_input_line(const char* text, size_t length) {
    split.active = false;
    if (text == nullptr) length = 0;
    if (length > INPUT_CAPACITY - 1) length = INPUT_CAPACITY - 1;
    if (length > 0) std::memmove(input_line, text, length);
    input_line[length] = '\0';
    parse_input();
    command_cursor = input_line;
    rejoin_input();
}

void begin_commands() {
    char* p = skip_spaces();
    int16_t count = 0;
    while (*p != '\0') {
        ++count;
        p = word_end(p);
        while (is_space(*p))
            ++p;
    }
    word_count = count;
}

bool commands_done() {
    const char* p = cursor();
    while (is_space(*p))
        ++p;
    return *p == '\0';
}

bool more_commands() {
    return !commands_done();
}

char next_command_char() {
    char* p = skip_spaces();
    if (*p == '\0') return 0;
    command_cursor = p + 1;
    return capital(*p);
}

char next_command_yes_no() {
    char* p = skip_spaces();
    if (*p == '\0') return 0;
    char* end = word_end(p);
    command_cursor = end;
    auto length = static_cast<size_t>(end - p);
    if (is_prefix_of(p, length, "YES")) return 'Y';
    if (is_prefix_of(p, length, "NO")) return 'N';
    return '?';
}

int32_t next_command_number() {
    char* p = skip_spaces();
    bool negative = *p == '-';
    char* digits = p + (*p == '-' || *p == '+' ? 1 : 0);
    if (*digits < '0' || *digits > '9') return 0;
    // The magnitude may reach 2^31 for the most negative value; beyond that it is no number.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    int64_t value = 0;
    bool too_large = false;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        if (!too_large) value = value * 10 + (*digits - '0');
        if (value > limit) too_large = true;
    }
    command_cursor = digits;
    if (too_large) return 0;
    return static_cast<int32_t>(negative ? -value : value);
}

const char* rest_of_command() {
    char* p = skip_spaces();
    command_cursor = p + std::strlen(p);
    return p;
}

bool same_text(const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (capital(*a) != capital(*b)) return false;
    return *a == *b;
}

bool starts_with(const char* text, const char* prefix) {
    if (text == nullptr) text = "";
    if (prefix == nullptr) prefix = "";
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text == '\0' || capital(*text) != capital(*prefix)) return false;
    return true;
}
