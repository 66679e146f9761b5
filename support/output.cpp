// Message output with argument lists.
#include "support/output.h"

#include "bbscore/output.h"

void format_text_list(const char* format, FormatArgs args) {
    format_text_args(format, args);
}

void format_message_list(int16_t n, FormatArgs args) {
    format_text_list(message_text(n), args);
}
