// Memory that lives until the host ends: zeroed, never moving, never freed by the module.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostArray; // opaque

void* allocate(size_t n);
HostArray* allocate_array(int16_t count, size_t size);
void* array_entry(HostArray* array, int16_t i); // NULL outside 0 .. count-1
