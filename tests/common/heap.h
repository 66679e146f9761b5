// The heap a test's process holds now, for tests that bound what the host keeps of a peer's
// traffic: the sanitizer's own count in a sanitizer build (after it recycles what it kept back
// from reuse, which would count as well), malloc's elsewhere.
#pragma once
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINNOW_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZINNOW_TEST_ASAN)
// Their header is not on GCC's include path.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_purge_allocator();
#else
#include <malloc.h>
#endif

namespace bbs::test {

inline size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(ZINNOW_TEST_ASAN)
    __sanitizer_purge_allocator();
    return __sanitizer_get_current_allocated_bytes();
#else
    // Blocks past malloc's mmap threshold (a queue's worth of output) are counted apart.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace bbs::test
