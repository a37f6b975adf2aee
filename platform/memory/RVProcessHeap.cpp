#include "platform/memory/RVProcessHeap.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    malloc_trim(0);
#endif
}
