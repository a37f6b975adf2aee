/*
 * Follows a copy on a second thread, reading the source again up to the point the copier has
 * reported and passing the blocks to the watcher. copied() raises that point, the thread catches
 * up, and finish() waits until it has or a read has failed. The mutex guards the reported point,
 * the flags and, while the thread runs, the error; the count of shown bytes is atomic because it
 * advances without the lock.
 */
#include "kit/filemanagers/RVCopiedDataReader.h"
#include "platform/threads/RVThreadName.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

RVCopiedDataReader::RVCopiedDataReader(int sourceFd, size_t blockSize, FSCopySourceReadProc watcher, void *context)
    : m_sourceFd(sourceFd), m_blockSize(std::max<size_t>(blockSize, 4096)), m_watcher(watcher), m_context(context)
{
    m_buffer.reset(new (std::nothrow) char[m_blockSize]);
    // Without a buffer no thread is started, and copied() and finish() return this error at once.
    if (!m_buffer) {
        m_error = kFSGenericErr;
        return;
    }
    // Started in the body, not the initialiser list: the mutex, condition and flags the thread
    // uses are declared after m_thread and must exist first.
    m_thread = std::thread([this] {
        RVThreadName::set("rv-copyread");
        threadBody();
    });
}

RVCopiedDataReader::~RVCopiedDataReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The stop flag is looked at between ranges, so this waits for a range in progress; the
    // descriptor and the watcher's context must stay valid until then.
    if (m_thread.joinable())
        m_thread.join();
}

OSErr RVCopiedDataReader::readUpTo(uint64_t end)
{
    while (m_read.load() < end) {
        const uint64_t at = m_read.load();
        const size_t want = size_t(std::min<uint64_t>(end - at, m_blockSize));
        const ssize_t n = pread(m_sourceFd, m_buffer.get(), want, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FSErrorFromErrno(errno);
        if (n == 0)
            return kFSIOErr; // shorter than what was just copied from it
        m_watcher(m_buffer.get(), uint32_t(n), m_context);
        // Advanced after the watcher returns, so finish() does not count a block still being
        // shown.
        m_read += uint64_t(n);
    }
    return kFSNoErr;
}

void RVCopiedDataReader::threadBody()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || m_copied > m_read.load(); });
        if (m_stop)
            break;
        const uint64_t end = m_copied;
        // Reading without the lock lets copied() report more meanwhile; the next round picks that
        // up.
        lock.unlock();
        const OSErr error = readUpTo(end);
        lock.lock();
        if (error != kFSNoErr) {
            m_error = error;
            break;
        }
        m_wake.notify_all(); // finish() may wait for this
    }
    m_done = true;
    m_wake.notify_all();
}

OSErr RVCopiedDataReader::copied(uint64_t end)
{
    if (!m_thread.joinable())
        return m_error;
    {
        std::lock_guard lock(m_mutex);
        if (m_error != kFSNoErr)
            return m_error;
        // A smaller end than one already reported changes nothing.
        m_copied = std::max(m_copied, end);
    }
    m_wake.notify_all();
    return kFSNoErr;
}

OSErr RVCopiedDataReader::finish()
{
    if (!m_thread.joinable())
        return m_error;
    std::unique_lock lock(m_mutex);
    // m_done ends the wait even when the thread stopped short of m_copied.
    m_wake.wait(lock, [this] { return m_done || m_error != kFSNoErr || m_read.load() >= m_copied; });
    return m_error;
}
