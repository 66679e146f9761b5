// Module registration: the record of handler entries through which the host drives a module.
#pragma once
#include "api.h"
#include <cstdint>
#include <cstdio>

constexpr int MODULE_NAME_SIZE = 25; // 24 characters and the NUL

// The layout and the roles of the nine entries are the host's; unused entries stay NULL.
struct ModuleRecord {
    char display_name[MODULE_NAME_SIZE];
    void (*handler1)();
    int16_t (*input_handler)(); // 1 keeps the user in the module, 0 lets the user leave
    void (*status_handler)();
    void (*handler4)();
    void (*handler5)();
    void (*hangup_handler)();
    void (*handler7)();
    void (*handler8)();
    void (*shutdown_handler)();
};

constexpr int16_t MAX_MODULES = 32;

// Returns the module number (1 or more); the record must stay in place for the whole run.
BBS_API int16_t register_module(ModuleRecord* record);
extern BBS_API ModuleRecord* module_table[MAX_MODULES + 1]; // indexed by module number; [0] unused
extern BBS_API int16_t module_count;

// The host's clock as a 16-bit value (fixed by configuration for replayable runs).
BBS_API int16_t host_time16();

// Opens a file of the data directory with a C stdio mode; NULL when it cannot be opened or
// the name is not a plain file name.
BBS_API std::FILE* open_stream(const char* name, const char* mode);
