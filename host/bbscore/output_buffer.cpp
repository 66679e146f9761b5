// The output buffer of the call under way: formatted text collects here until it is sent.
#include "bbscore/mcv.h"
#include "bbscore/output.h"

#include <cstdint>
#include <cstring>

char output_buffer[OUTPUT_BUFFER_SIZE];
char* output_end = output_buffer;

namespace {

// output_end as a place inside the buffer; a pointer a caller left outside it falls back to the
// end of the text, so that no append can write past the buffer.
char* checked_end() {
    auto first = reinterpret_cast<uintptr_t>(output_buffer);
    auto last = first + OUTPUT_BUFFER_SIZE - 1;
    auto end = reinterpret_cast<uintptr_t>(output_end);
    output_buffer[OUTPUT_BUFFER_SIZE - 1] = '\0';
    if (end < first || end > last) output_end = output_buffer + std::strlen(output_buffer);
    return output_end;
}

void append(const char* format, FormatArgs args, const char* origin) {
    char* end = checked_end();
    auto room = static_cast<size_t>(output_buffer + OUTPUT_BUFFER_SIZE - end);
    output_end = end + format_into_from(end, room, format, args, origin);
}

} // namespace

void clear_output() {
    output_buffer[0] = '\0';
    output_end = output_buffer;
}

void format_text_args(const char* format, FormatArgs args) {
    append(format, args, nullptr);
}

// The entry is named only when a warning is written (the formatter finds it by the text's
// address): naming it for every call was a formatted print per message shown.
void format_message_args(int16_t n, FormatArgs args) {
    append(message_text(n), args, nullptr);
}
