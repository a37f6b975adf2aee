/*
 * Keeps idle objects in a vector used as a stack, so the last one returned is the first reused.
 * Objects in use hold the pool strongly, so its destructor finds only idle ones.
 */
#include "kit/Utils/RVObjectPool.h"

RVObjectPool::RVObjectPool(std::type_index objClass, std::function<RVObject *()> make)
    : m_objClass(objClass)
    , m_make(std::move(make))
{
}

RVObjectPool::~RVObjectPool()
{
    cleanup();
}

void RVObjectPool::setCapacity(std::uint32_t capacity)
{
    m_capacity = capacity;
    while (m_objectPool.size() > capacity) {
        RVObject *newest = m_objectPool.back();
        m_objectPool.pop_back();
        destroy(newest);
    }
}

std::vector<const RVObject *> RVObjectPool::objectEnumerator() const
{
    return std::vector<const RVObject *>(m_objectPool.begin(), m_objectPool.end());
}

void RVObjectPool::cleanup()
{
    // The list is emptied first, so that an object returned by another one's cleanup() cannot
    // disturb the loop.
    std::vector<RVObject *> idle;
    idle.swap(m_objectPool);
    for (RVObject *object : idle)
        destroy(object);
}

RVObject *RVObjectPool::allocObject()
{
    if (m_objectPool.empty())
        return m_make();
    // A reused object keeps its fields as they were: going idle does not run RVObject::cleanup().
    RVObject *object = m_objectPool.back();
    m_objectPool.pop_back();
    return object;
}

bool RVObjectPool::takeBack(RVObject *object)
{
    // The exact class must match; even an object of a subclass is refused.
    if (!object || std::type_index(typeid(*object)) != m_objClass)
        return false;
    if (m_objectPool.size() >= m_capacity)
        return false;
    m_objectPool.push_back(object);
    return true;
}
