// Message output with argument lists.
#include "support/output.h"

#include "bbscore/output.h"

#include <algorithm>
#include <cstring>

void format_text_list(const char* format, FormatArgs args) {
    format_text_args(format, args);
}

void format_message_list(int16_t n, FormatArgs args) {
    // The message text is the format, so args must match its conversions.
    format_text_list(message_text(n), args);
}

void OutputPiece::restart() {
    used_ = 0;
    const char* end = output_end;
    if (end < output_buffer || end >= output_buffer + OUTPUT_BUFFER_SIZE)
        end = output_buffer + strnlen(output_buffer, OUTPUT_BUFFER_SIZE - 1);
    // One byte is kept for the NUL: with 100 bytes used, the room is OUTPUT_BUFFER_SIZE - 101.
    room_ = static_cast<size_t>(output_buffer + OUTPUT_BUFFER_SIZE - 1 - end);
}

void OutputPiece::put(const char* text, size_t n) {
    // used_ never exceeds room_, so the subtraction cannot wrap.
    n = std::min(n, room_ - used_);
    std::memcpy(text_ + used_, text, n);
    used_ += n;
}

void OutputPiece::put(const char* text) {
    put(text, std::strlen(text));
}

size_t OutputPiece::format(const char* format, FormatArgs args) {
    size_t n = format_into(text_ + used_, room_ - used_ + 1, format, args);
    used_ += n;
    return n;
}

void OutputPiece::finish() {
    text_[used_] = '\0';
    // Passing the text as an argument keeps any percent sign in it literal.
    format_text("%s", text_);
}
