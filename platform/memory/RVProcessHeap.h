#pragma once
// How the process's allocator holds on to freed memory. A daemon works in bursts (a first
// backup, a full scan) and then idles for hours; by default the allocator keeps the high-water
// mark of the last burst: each thread's arena keeps its free top, and the threshold above which
// a top is given back rises (up to 64 MB) as soon as any large block is freed.

class RVProcessHeap {
public:
    // Called once at start, before other threads run: a fixed, low threshold for giving back an
    // arena's free top, blocks up to 32 MB from the arenas (as the allocator itself serves them
    // once its threshold has risen), and at most `arenas` arenas shared by every thread (0: as
    // many as the allocator chooses).
    static void holdLittleFreeMemory(int arenas);
    // Gives back every whole free page of every arena. Worth it once a burst of work is over,
    // never in a loop of work: it walks all arenas. Safe from any thread; calls take turns.
    static void giveBackFreePages();
};
