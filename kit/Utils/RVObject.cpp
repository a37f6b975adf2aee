/*
 * Counts references under a lock and settles, when the count runs out, whether the object is
 * destroyed or goes back to its pool. Count, management state and recycled flag share one word, so
 * the setters mask their own bits. The first retain, release or count query on an undecided object
 * makes it ordinary, after which it can no longer join a pool.
 */
#include "kit/Utils/RVObject.h"

#include "kit/info/RVException.h"

namespace {

const QString kObjectException = QStringLiteral("RVObjectException");

} // namespace

RVObject::RVObject()
{
    setCount(1);
    setManagement(Undecided);
}

RVObject::~RVObject() = default;

void RVObject::cleanup()
{
}

// cleanup() runs before the delete because a virtual call from the base destructor would no longer
// reach the subclass.
void RVObject::destroy(RVObject *object)
{
    object->cleanup();
    delete object;
}

void RVObject::decideOrdinary()
{
    if (management() == Undecided)
        setManagement(Ordinary);
}

void RVObject::retain()
{
    std::lock_guard guard(m_lock);
    decideOrdinary();
    const std::uint32_t current = count();
    // An idle pooled object stays at 0; retaining does not revive it, being handed out by the pool
    // does.
    if (management() == Pooled && current == 0)
        return;
    // At 65535 the count stays put; one more would be masked to 0.
    if (current < kCountMask)
        setCount(current + 1);
}

void RVObject::release()
{
    std::shared_ptr<Recycler> pool;
    {
        std::lock_guard guard(m_lock);
        decideOrdinary();
        const std::uint32_t current = count();
        if (current == 0)
            return;
        setCount(current - 1);
        if (current > 1)
            return;
        // Moving the strong reference out leaves the idle object without one, while the local
        // keeps the pool alive during takeBack().
        if (management() == Pooled)
            pool = std::move(m_poolInUse);
    }
    // The lock is released by now, as destroy() deletes the mutex along with the object.
    if (!pool || !pool->takeBack(this))
        destroy(this);
    // Dropping the last reference to the pool may destroy it and, with it, this object.
    pool.reset();
}

std::uint32_t RVObject::retainCount() const
{
    std::lock_guard guard(m_lock);
    const_cast<RVObject *>(this)->decideOrdinary();
    return count();
}

void RVObject::addToPool(const std::shared_ptr<Recycler> &pool)
{
    if (!pool)
        return;
    std::lock_guard guard(m_lock);
    switch (management()) {
    case Undecided:
        m_pool = pool;
        m_poolInUse = pool;
        setManagement(Pooled);
        return;
    case Ordinary:
        RVException::raise(kObjectException, QStringLiteral("The object is managed by the ordinary reference counting!"));
    case Pooled:
        RVException::raise(kObjectException, QStringLiteral("Cannot add object to more than one pool!"));
    }
}

std::shared_ptr<RVObject::Recycler> RVObject::pool() const
{
    std::lock_guard guard(m_lock);
    if (management() == Ordinary)
        RVException::raise(kObjectException, QStringLiteral("The object is managed by the ordinary reference counting!"));
    return m_pool.lock();
}

void RVObject::recycle()
{
    std::lock_guard guard(m_lock);
    m_internal |= kRecycledBit;
}

bool RVObject::recycled() const
{
    std::lock_guard guard(m_lock);
    return m_internal & kRecycledBit;
}

void RVObject::takenFromPool(const std::shared_ptr<Recycler> &pool)
{
    std::lock_guard guard(m_lock);
    m_pool = pool;
    m_poolInUse = pool;
    setCount(1);
    setManagement(Pooled);
}
