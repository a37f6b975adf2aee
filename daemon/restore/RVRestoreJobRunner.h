#pragma once
// Runs the files of one restore step on a few threads while the step is still gathering them:
// each file handed over with add() can start at once, so that reading the catalog or listing
// the destination for the next files overlaps with restoring the first ones. The threads are
// the restore engine's pool, kept from one step to the next.
//
// job(i) is called exactly once for each i below the number of add() calls, on any of the
// threads; the caller keeps what i refers to in place (and unchanged) until run() returns.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class RVWorkerPool;

class RVRestoreJobRunner {
public:
    // At most `workers` threads in all: the calling one and workers - 1 of the pool's.
    RVRestoreJobRunner(RVWorkerPool &pool, int workers, std::function<void(size_t)> job);
    RVRestoreJobRunner(const RVRestoreJobRunner &) = delete;
    RVRestoreJobRunner &operator=(const RVRestoreJobRunner &) = delete;

    // Runs `gather` on the calling thread, which hands jobs over with add() while the pool's
    // threads run them; then the calling thread runs what is left too. Returns once every job
    // handed over has run; what `gather` throws is thrown again then.
    void run(const std::function<void()> &gather);
    // One more job, the next index (from `gather` only).
    void add();

private:
    // Takes the next job not taken yet; false when there is none and no more will come (or,
    // with `waitForMore` false, none now).
    bool take(size_t &index, bool waitForMore);
    void close();

    RVWorkerPool &m_pool;
    const size_t m_helpers;
    const std::function<void(size_t)> m_job;
    std::mutex m_lock;
    std::condition_variable m_added;
    size_t m_count = 0; // jobs handed over
    size_t m_next = 0;  // the next job to take
    bool m_closed = false;
};
