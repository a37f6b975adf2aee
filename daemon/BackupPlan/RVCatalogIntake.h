#pragma once
// The catalog writes of a plan's first scan, done on a thread of their own beside the listing so
// that the walk never waits for the database. Writes run one after the other in the order they
// were posted (a folder's row is posted before its files' and stays before them); at most
// `maxQueued` wait at a time, and a poster waits for room beyond that, so that what is listed but
// not written yet stays bounded in memory. A write answers whether it took; `finish` waits for
// every write posted so far and tells whether any of them failed, so that a failure is seen by
// the scan instead of lost. Posting and finishing are for one thread (the scan thread). A write
// that has run is released by the poster (at its next post or finish), not by the writing
// thread: what it holds (the listed items) is freed beside the writes instead of between them.

#include "platform/threads/RVTaskThread.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RVCatalogIntake
{
public:
    using Write = std::function<bool()>;

    explicit RVCatalogIntake(size_t maxQueued = 4, RVTaskThread::Scope scope = nullptr);
    // Finishes the writes still queued.
    ~RVCatalogIntake();
    RVCatalogIntake(const RVCatalogIntake &) = delete;
    RVCatalogIntake &operator=(const RVCatalogIntake &) = delete;

    // Queues `write`, after waiting while `maxQueued` writes are queued or running. Without a
    // thread to be had the write runs here and now. A write that throws has failed.
    void post(Write write);
    // Returns once every write posted so far is over: false when one of them failed since the
    // last call.
    bool finish();
    // Writes queued or running now.
    size_t queued() const;

private:
    void done(bool ok, std::shared_ptr<Write> spent);
    // Releases the writes that have run, on the calling thread.
    void releaseSpent();

    const size_t m_maxQueued;
    mutable std::mutex m_lock;
    std::condition_variable m_room;
    size_t m_queued = 0;
    bool m_failed = false;
    std::vector<std::shared_ptr<Write>> m_spent; // writes that have run, for the poster to release
    RVTaskThread m_thread; // last: its thread ends before the rest goes
};
