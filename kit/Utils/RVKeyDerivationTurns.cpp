#include "kit/Utils/RVKeyDerivationTurns.h"

#include <QSet>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace {

struct Waiter {
    int64_t account;
};

struct Turns {
    std::mutex lock;
    std::condition_variable changed;
    QSet<int64_t> deriving;
    std::list<Waiter> queue; // oldest first
};

Turns &turns()
{
    static Turns shared;
    return shared;
}

thread_local RVKeyDerivationTurns::Scope *t_scope = nullptr;

// Whether the waiter at `at` goes now: a turn is free and no older waiter that may go is there.
bool mayGo(const Turns &t, std::list<Waiter>::const_iterator at)
{
    if (t.deriving.size() >= RVKeyDerivationTurns::kMaxAtOnce)
        return false;
    for (auto it = t.queue.cbegin(); it != t.queue.cend(); ++it) {
        if (t.deriving.contains(it->account))
            continue;
        return it == at;
    }
    return false;
}

} // namespace

RVKeyDerivationTurns::Scope::Scope(int64_t account, QDeadlineTimer deadline)
    : m_outer(t_scope), m_account(account), m_deadline(deadline)
{
    t_scope = this;
}

RVKeyDerivationTurns::Scope::~Scope()
{
    t_scope = m_outer;
}

RVKeyDerivationTurns::Turn::~Turn()
{
    if (!m_held)
        return;
    Turns &t = turns();
    {
        std::lock_guard lock(t.lock);
        t.deriving.remove(m_account);
    }
    t.changed.notify_all();
}

std::optional<RVKeyDerivationTurns::Turn> RVKeyDerivationTurns::take()
{
    Scope *scope = t_scope;
    const int64_t account = scope ? scope->m_account : kProcess;
    const QDeadlineTimer deadline = scope ? scope->m_deadline : QDeadlineTimer(QDeadlineTimer::Forever);
    Turns &t = turns();
    std::unique_lock lock(t.lock);
    const auto busy = [&]() -> std::optional<Turn> {
        if (scope)
            scope->m_busy = true;
        return std::nullopt;
    };
    // A caller that will not wait for ever gets no place behind a second one of its account.
    if (!deadline.isForever()) {
        int ahead = t.deriving.contains(account) ? 1 : 0;
        for (const Waiter &w : t.queue)
            ahead += w.account == account ? 1 : 0;
        if (ahead >= 2)
            return busy();
    }
    const auto at = t.queue.insert(t.queue.end(), Waiter{account});
    const auto goes = [&] { return mayGo(t, at); };
    bool came;
    if (deadline.isForever()) {
        t.changed.wait(lock, goes);
        came = true;
    } else {
        came = t.changed.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())), goes);
    }
    t.queue.erase(at);
    if (!came) {
        lock.unlock();
        t.changed.notify_all(); // the next in line may go now
        return busy();
    }
    t.deriving.insert(account);
    lock.unlock();
    t.changed.notify_all(); // one behind this one may be the first in line now
    return Turn(account);
}

int RVKeyDerivationTurns::running()
{
    Turns &t = turns();
    std::lock_guard lock(t.lock);
    return int(t.deriving.size());
}

int RVKeyDerivationTurns::waiting()
{
    Turns &t = turns();
    std::lock_guard lock(t.lock);
    return int(t.queue.size());
}
