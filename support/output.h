// Message output with argument lists and the module's internal error report.
#pragma once
#include "bbscore/format.h"
#include <cstdint>

// Formats at output_end and moves output_end past the text; the text is cut where the output
// buffer ends.
void format_text_list(const char* format, FormatArgs args);
// format_text_list with the text of message n of the current message file as the format.
void format_message_list(int16_t n, FormatArgs args);

// Replaces the output with "<display name>: <report>", hands it to the host and leaves it in the
// output buffer, so the user receives it at the end of the call. A module without a registered
// record reports without the name.
void report_error_args(const char* format, FormatArgs args);
template <class... A> void report_error(const char* format, A... args) {
    report_error_args(format, FormatPack<A...>(args...).span());
}
