// Message files (.MCV): numbered option and text entries, and the module's description file.
//
// Names are resolved in the host's data directory. A file that cannot be opened or parsed, or an
// option that is not a number in its range, is a start-up fault: the host records it (file, line
// and rule), the call returns a harmless value, and the host refuses to start once the module's
// init entry returns.
#pragma once
#include "api.h"
#include <cstddef>
#include <cstdint>

struct MessageFile; // opaque

// Opens and parses the file and makes it the current message file. NULL after a fault.
BBS_API MessageFile* open_messages(const char* name);
BBS_API void use_messages(MessageFile* file); // a file that is not open: no file is current
BBS_API void close_messages(MessageFile* file);

// Entry n of the current file as a number in min..max (a fault outside that range: min).
BBS_API int16_t numeric_option(int16_t n, int16_t min, int16_t max);
// Entry n of the current file as text; stays valid while the file is open ("" when absent).
BBS_API const char* option_text(int16_t n);
// Whether the current user holds the key named by entry n (an empty entry: everyone does).
BBS_API bool has_option_key(int16_t n);
// Whether the current user holds the named key; a sysop holds every key.
BBS_API bool has_key(const char* name);

// The display name from a description file (.MDF), "" when it has none. The text stays valid
// until the next module_title of the same name.
BBS_API const char* module_title(const char* name);

// Closes every message file still open (the runtime's reset); no file is current afterwards.
BBS_API void close_all_messages();

// The data directory in which file names are resolved ("." until set; NULL sets ".").
BBS_API void set_data_directory(const char* path);
// The path of a plain file name in the data directory, written to out. NULL when name is
// NULL, empty, "." or holds '/', '\\' or "..", or when the path does not fit in size bytes.
BBS_API const char* data_path(const char* name, char* out, size_t size);

// Start-up faults: the host refuses to start once one is recorded. Every fault is logged; the
// first is kept. first_startup_fault is "" while there is none.
BBS_API void record_startup_fault(const char* text);
BBS_API const char* first_startup_fault();
BBS_API void clear_startup_faults();
// Where start-up faults are logged (one line each, no line end); NULL restores stderr.
BBS_API void set_startup_fault_sink(void (*sink)(const char* line));
