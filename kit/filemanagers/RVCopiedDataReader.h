#pragma once
// Shows the bytes the kernel copied to whoever watches a copy's data (the digest kept with a
// stored copy), without taking the copy itself away from the kernel: the copy moves the data
// from file to file in the kernel, and this reads the same range of the source back behind it,
// from the page cache the copy has just filled, on a thread of its own, so that the copy's time
// barely grows. Meant for large files: a small one costs less read once through the process.
//
// The bytes shown are those of the source once copied; a source that changes during the copy is
// caught by the caller (its state before and after), as for any copy.

#include "kit/filemanagers/FSCopyFileObject.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class RVCopiedDataReader {
public:
    // Files from this size on are worth a reader.
    static constexpr uint64_t kMinimumSize = 4 * 1024 * 1024;

    // Reads `sourceFd` (by offset; its position is the copy's) from offset 0, in blocks of
    // `blockSize`, and hands each block to `watcher` with `context`, in order.
    RVCopiedDataReader(int sourceFd, size_t blockSize, FSCopySourceReadProc watcher, void *context);
    // Stops the thread (what is not read yet is not shown).
    ~RVCopiedDataReader();
    RVCopiedDataReader(const RVCopiedDataReader &) = delete;
    RVCopiedDataReader &operator=(const RVCopiedDataReader &) = delete;

    // The kernel has copied the source's bytes [0, end). The first failure of the reading,
    // kFSNoErr while there is none.
    OSErr copied(uint64_t end);
    // Waits until every byte copied so far has been shown; the first failure of the reading.
    OSErr finish();

private:
    OSErr readUpTo(uint64_t end);
    void threadBody();

    int m_sourceFd;
    size_t m_blockSize;
    FSCopySourceReadProc m_watcher;
    void *m_context;
    std::unique_ptr<char[]> m_buffer;
    std::atomic<uint64_t> m_read{0}; // shown so far (by whoever reads)

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_copied = 0;
    bool m_stop = false;
    bool m_done = false;
    OSErr m_error = kFSNoErr;
};
