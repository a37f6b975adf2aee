#include "platform/memory/RVProcessHeap.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

void RVProcessHeap::holdLittleFreeMemory(int arenas)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    if (arenas > 0)
        mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

void RVProcessHeap::giveBackFreePages()
{
#if defined(__GLIBC__)
    // One trim at a time. The C library sets its allocator up on the first call that finds it
    // not set up yet, without a lock; where another allocator serves the process (the sanitizer
    // builds), that first call is this one, and two of them at once leave a thread walking
    // half-made free lists. Trims never overlap usefully anyway: each walks every arena.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> hold(oneAtATime);
    malloc_trim(0);
#endif
}
