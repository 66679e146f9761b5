// Host memory: zeroed blocks that never move and stay until the host frees them all at reset.
#include "bbscore/memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

struct HostArray {
    int16_t count;
    size_t size;
    char* entries;
};

namespace {

std::vector<void*>& blocks() {
    static std::vector<void*> list;
    return list;
}

// A zeroed block kept in the host's list; NULL (logged) when memory is short.
void* keep(size_t n) {
    try {
        blocks().reserve(blocks().size() + 1);
    } catch (...) {
        std::fprintf(stderr, "host memory: out of memory keeping a block of %zu bytes\n", n);
        return nullptr;
    }
    void* block = std::calloc(1, n == 0 ? 1 : n);
    if (block == nullptr) {
        std::fprintf(stderr, "host memory: out of memory for %zu bytes\n", n);
        return nullptr;
    }
    blocks().push_back(block);
    return block;
}

} // namespace

void* allocate(size_t n) {
    return keep(n);
}

HostArray* allocate_array(int16_t count, size_t size) {
    if (count < 0 || (size != 0 && static_cast<size_t>(count) > SIZE_MAX / size)) return nullptr;
    auto* array = static_cast<HostArray*>(keep(sizeof(HostArray)));
    if (array == nullptr) return nullptr;
    auto* entries = static_cast<char*>(keep(static_cast<size_t>(count) * size));
    if (entries == nullptr) return nullptr;
    *array = HostArray{count, size, entries};
    return array;
}

void* array_entry(HostArray* array, int16_t i) {
    if (array == nullptr || i < 0 || i >= array->count) return nullptr;
    return array->entries + static_cast<size_t>(i) * array->size;
}

void free_host_memory() {
    for (void* block : blocks())
        std::free(block);
    blocks().clear();
}
