// Memory that lives until the host ends: zeroed, never moving, never freed by the module.
#pragma once
#include "api.h"
#include <cstddef>
#include <cstdint>

struct HostArray; // opaque

// A zeroed block of n bytes (n 0: a unique 1-byte block); NULL, logged, when memory is short.
BBS_API void* allocate(size_t n);
// count zeroed entries of size bytes; NULL for a negative count or when memory is short.
BBS_API HostArray* allocate_array(int16_t count, size_t size);
BBS_API void* array_entry(HostArray* array, int16_t i); // NULL outside 0 .. count-1 or for NULL

// Frees every block and array handed out (the runtime's reset); earlier pointers are invalid.
BBS_API void free_host_memory();
