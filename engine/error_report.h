// The module's internal error report, named with the module's display name.
#pragma once
#include "bbscore/format.h"

// Replaces the output with "<display name>: <report>", hands it to the host and leaves it in the
// output buffer, so the user receives it at the end of the call. A module without a registered
// record reports without the name.
void report_error_args(const char* format, FormatArgs args);
template <class... A> void report_error(const char* format, A... args) {
    report_error_args(format, FormatPack<A...>(args...).span());
}
