#pragma once
// Runs the files of one restore step on a few threads while the step is still gathering them:
// each file handed over with add() can start at once, so that reading the catalog or listing
// the destination for the next files overlaps with restoring the first ones. finish() has the
// calling thread run what is left and returns once every file handed over has run.
//
// job(i) is called exactly once for each i below the number of add() calls, on any of the
// threads; the caller keeps what i refers to in place (and unchanged) until finish() returns.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RVRestoreJobRunner {
public:
    // At most `workers` threads in all, the calling one among them (at finish()).
    RVRestoreJobRunner(int workers, std::function<void(size_t)> job);
    ~RVRestoreJobRunner();
    RVRestoreJobRunner(const RVRestoreJobRunner &) = delete;
    RVRestoreJobRunner &operator=(const RVRestoreJobRunner &) = delete;

    // One more job, the next index.
    void add();
    // Runs the jobs not taken yet on the calling thread too; returns when all of them have run.
    void finish();

private:
    // Takes the next job not taken yet; false when there is none and no more will come (or,
    // with `waitForMore` false, none now).
    bool take(size_t &index, bool waitForMore);
    void helperBody();

    const size_t m_helpersAllowed;
    const std::function<void(size_t)> m_job;
    std::mutex m_lock;
    std::condition_variable m_added;
    size_t m_count = 0; // jobs handed over
    size_t m_next = 0;  // the next job to take
    size_t m_idle = 0;  // helpers waiting for a job
    bool m_closed = false;
    std::vector<std::thread> m_helpers;
};
