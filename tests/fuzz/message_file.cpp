// Fuzz target: the message-file parser on any bytes a sysop's editor could leave behind.
//
// Beyond the sanitizers it checks the parser's promises: an error names a line and a rule and
// keeps no entries; a file that parses has entries within their bounds, texts without NUL, and
// no number twice.
#include "bbscore/mcv.h"

#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_MESSAGE_FILE) return 0;
    McvResult result = parse_mcv(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result.ok()) {
        if (result.error_line < 0 || result.error.empty() || !result.entries.empty()) std::abort();
        return 0;
    }
    std::set<int16_t> numbers;
    for (const McvEntry& entry : result.entries) {
        if (entry.number < 0 || entry.number > MAX_MESSAGE_NUMBER) std::abort();
        if (!numbers.insert(entry.number).second) std::abort();
        if (entry.name.size() > MAX_MESSAGE_NAME || entry.text.size() > MAX_MESSAGE_TEXT)
            std::abort();
        if (entry.text.find('\0') != std::string::npos) std::abort();
        if (entry.line < 1) std::abort();
    }
    return 0;
}
