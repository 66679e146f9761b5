// The module's internal error report, named with the module's display name.
#include "engine/error_report.h"
#include "engine/module_state.h"
#include "support/output.h"

#include "bbscore/module.h"
#include "bbscore/output.h"

void report_error_args(const char* format, FormatArgs args) {
    clear_output();
    if (module_number > 0 && module_number <= MAX_MODULES && module_table[module_number])
        format_text("%s: ", static_cast<const char*>(module_table[module_number]->display_name));
    format_text_list(format, args);
    report_to_host(output_buffer);
}
