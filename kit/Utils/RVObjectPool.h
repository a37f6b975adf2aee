#pragma once
// Keeps idle RVObjects of one class for reuse. One thread uses a pool at a time.

#include "kit/Utils/RVObject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

class RVObjectPool : public RVObject::Recycler, public std::enable_shared_from_this<RVObjectPool> {
public:
    // A pool for objects of `T` (default-constructible, derived from RVObject), capacity
    // 10000, no idle object.
    template <typename T>
    static std::shared_ptr<RVObjectPool> poolWithObjClass()
    {
        return std::shared_ptr<RVObjectPool>(new RVObjectPool(typeid(T), [] { return static_cast<RVObject *>(new T); }));
    }

    ~RVObjectPool();
    RVObjectPool(const RVObjectPool &) = delete;
    RVObjectPool &operator=(const RVObjectPool &) = delete;

    // An object of `T` from the pool (an idle one when there is one, else a new one),
    // belonging to the pool with a count of 1. `T` must be the pool's class.
    template <typename T>
    T *alloc()
    {
        RVObject *object = allocObject();
        handOut(object, shared_from_this());
        return static_cast<T *>(object);
    }

    std::uint32_t capacity() const { return m_capacity; }
    // A capacity below the number of idle objects destroys the newest ones beyond it.
    void setCapacity(std::uint32_t capacity);
    std::uint32_t objectCount() const { return std::uint32_t(m_objectPool.size()); }
    // The idle objects, the most recently returned last.
    std::vector<const RVObject *> objectEnumerator() const;
    // Destroys every idle object.
    void cleanup();

    // Takes an object back into the idle list; false when it is not of the pool's class or
    // the pool is full (the caller then destroys it).
    bool takeBack(RVObject *object) override;

private:
    RVObjectPool(std::type_index objClass, std::function<RVObject *()> make);
    // The most recently returned idle object, else a new one.
    RVObject *allocObject();

    std::vector<RVObject *> m_objectPool;
    std::uint32_t m_capacity = 10000;
    std::type_index m_objClass;
    std::function<RVObject *()> m_make;
};
