// Module registration, the host clock and the module's byte-stream files.
#include "bbscore/messages.h"
#include "bbscore/module.h"
#include "core/core_state.h"

#include <climits>
#include <ctime>
#include <string>

// Registers modules under numbers from 1 up, supplies a 16-bit clock and opens files by name
// inside the data directory. module_count is both the number of registrations and the last index
// in use, so slot 0 stays null.
ModuleRecord* module_table[MAX_MODULES + 1] = {};
int16_t module_count = 0;

int16_t register_module(ModuleRecord* record) {
    if (record == nullptr) return 0;
    if (module_count >= MAX_MODULES) {
        record_startup_fault("too many modules: at most 32 can be registered");
        return 0;
    }
    module_table[++module_count] = record;
    // The module filled this fixed array, so it is ended here before the log line reads it as a
    // string.
    record->display_name[MODULE_NAME_SIZE - 1] = '\0';
    bbs::log_line(bbs::LogLevel::info, "module " + std::to_string(module_count) +
                                           " registered: " + record->display_name);
    return module_count;
}

int16_t host_time16() {
    const auto& fixed = bbs::core::state().config.fixed_time;
    if (fixed) return *fixed;
    auto now = static_cast<unsigned long long>(std::time(nullptr));
    // Keeps the low 16 bits of the seconds, so the value wraps every 65536 seconds and can be
    // negative: 40000 becomes -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(now & 0xFFFFu));
}

std::FILE* open_stream(const char* name, const char* mode) {
    if (mode == nullptr) return nullptr;
    char path[PATH_MAX];
    if (data_path(name, path, sizeof path) == nullptr) {
        bbs::log_line(bbs::LogLevel::warning,
                      std::string("refused to open \"") + (name ? name : "") +
                          "\": not a plain file name of the data directory");
        return nullptr;
    }
    return std::fopen(path, mode);
}
