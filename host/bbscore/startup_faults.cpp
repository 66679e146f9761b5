// Start-up faults: the single store of what keeps the host from starting.
#include "bbscore/messages.h"

#include <cstdio>
#include <string>

namespace {

void stderr_sink(const char* line) {
    std::fprintf(stderr, "start-up fault: %s\n", line);
}

void (*fault_sink)(const char*) = stderr_sink;

std::string& first_fault() {
    static std::string text;
    return text;
}

bool have_fault = false;

} // namespace

void record_startup_fault(const char* text) {
    if (text == nullptr || text[0] == '\0') text = "unknown start-up fault";
    fault_sink(text);
    if (have_fault) return;
    try {
        first_fault() = text;
        have_fault = true;
    } catch (...) {
        // Out of memory: the fault is still logged; the flag keeps the host from starting.
        have_fault = true;
    }
}

const char* first_startup_fault() {
    if (!have_fault) return "";
    return first_fault().empty() ? "start-up fault (out of memory)" : first_fault().c_str();
}

void clear_startup_faults() {
    first_fault().clear();
    have_fault = false;
}

void set_startup_fault_sink(void (*sink)(const char* line)) {
    fault_sink = sink != nullptr ? sink : stderr_sink;
}
