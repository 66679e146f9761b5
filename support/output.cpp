// Message output with argument lists and the module's internal error report.
#include "support/output.h"

#include "bbscore/bbscore.h"
#include "engine/module_state.h"

void format_text_list(const char* format, FormatArgs args) {
    format_text_args(format, args);
}

void format_message_list(int16_t n, FormatArgs args) {
    format_text_list(message_text(n), args);
}

void report_error_args(const char* format, FormatArgs args) {
    clear_output();
    if (module_number > 0 && module_number <= MAX_MODULES && module_table[module_number])
        format_text("%s: ", static_cast<const char*>(module_table[module_number]->display_name));
    format_text_list(format, args);
    report_to_host(output_buffer);
}
