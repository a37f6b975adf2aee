#pragma once
// A reference-counted object that can be recycled through an RVObjectPool: an object that
// belongs to a pool goes back to the pool's idle list when its count runs out, and the pool
// hands it out again on the next request. An object that never joins a pool is destroyed
// when its count runs out.
//
//     auto pool = RVObjectPool::poolWithObjClass<MyObject>();
//     MyObject *object = pool->alloc<MyObject>();   // count 1
//     ...
//     object->release();                             // back to the pool
//
// The object knows its pool only as a Recycler, the one thing it asks of it: RVObjectPool
// builds on this class, never the other way round.

#include <cstdint>
#include <memory>
#include <mutex>

class RVObject {
public:
    // Where a pooled object goes when its count runs out (RVObjectPool).
    class Recycler {
    public:
        // Takes the object back among the idle ones; false when it does not (the object is
        // then destroyed).
        virtual bool takeBack(RVObject *object) = 0;

    protected:
        ~Recycler() = default;
        // Hands `object` out: count 1, belonging to `self`.
        static void handOut(RVObject *object, const std::shared_ptr<Recycler> &self) { object->takenFromPool(self); }
        // Destroys an idle object.
        static void destroy(RVObject *object) { RVObject::destroy(object); }
    };

    // Count 1, management not yet decided, no pool.
    RVObject();
    RVObject(const RVObject &) = delete;
    RVObject &operator=(const RVObject &) = delete;

    void retain();
    // The last release destroys an object of ordinary ownership and hands a pooled one back
    // to its pool (or destroys it when the pool does not take it).
    void release();
    std::uint32_t retainCount() const;

    // Makes the object belong to `pool` (nothing for a null pool). Raises "RVObjectException"
    // when the object is already under ordinary counting or already belongs to a pool.
    void addToPool(const std::shared_ptr<Recycler> &pool);
    // The pool, or null; raises "RVObjectException" under ordinary counting.
    std::shared_ptr<Recycler> pool() const;

    void recycle();
    bool recycled() const;

    // A subclass releases its own resources here; called just before the object is destroyed.
    virtual void cleanup();

protected:
    virtual ~RVObject();

private:
    enum Management : std::uint32_t { Undecided = 0, Ordinary = 1, Pooled = 2 };
    static constexpr std::uint32_t kCountMask = 0xFFFF;
    static constexpr std::uint32_t kManagementShift = 16;
    static constexpr std::uint32_t kManagementMask = 0x3u << kManagementShift;
    static constexpr std::uint32_t kRecycledBit = 1u << 18;

    Management management() const { return Management((m_internal & kManagementMask) >> kManagementShift); }
    void setManagement(Management state) { m_internal = (m_internal & ~kManagementMask) | (state << kManagementShift); }
    std::uint32_t count() const { return m_internal & kCountMask; }
    void setCount(std::uint32_t value) { m_internal = (m_internal & ~kCountMask) | (value & kCountMask); }
    // Under the lock: in state 0 the object switches to ordinary counting.
    void decideOrdinary();
    // Called by the pool when it hands the object out: count 1, pooled.
    void takenFromPool(const std::shared_ptr<Recycler> &pool);
    static void destroy(RVObject *object);

    mutable std::mutex m_lock;
    // The pool the object belongs to; held strongly only while the object is in use, so that
    // idle objects do not keep their pool alive.
    std::weak_ptr<Recycler> m_pool;
    std::shared_ptr<Recycler> m_poolInUse;
    // Bits 0-15 own count, 16-17 management state, 18 recycled flag.
    std::uint32_t m_internal = 0;
};
