#pragma once
// A batch buffer: items are collected and handed to a flush target whenever `capacity` of
// them are buffered, and on request. Without a flush target the buffer keeps everything.
// One thread uses a cache at a time; it takes no lock.

#include "kit/info/RVFSItem.h"

#include <cstdint>
#include <functional>

class RVCache {
public:
    // Receives the buffered items; the array is emptied as soon as it returns.
    using FlushFunction = std::function<void(const RVFSItemArray &)>;

    RVCache() : RVCache(1000) {}
    explicit RVCache(uint32_t capacity) : RVCache(capacity, nullptr) {}
    RVCache(uint32_t capacity, FlushFunction flushDelegate);

    void addItem(RVFSItemPtr item);
    void addItems(const RVFSItemArray &items);
    // Hands the buffer to the flush target when there is one and the buffer is not empty.
    void flush();
    // Drops everything without delivering it.
    void clearItems() { m_cache.clear(); }

    size_t count() const { return m_cache.size(); }
    const RVFSItemArray &items() const { return m_cache; }
    uint32_t capacity() const { return m_capacity; }
    // A smaller capacity than the items held takes effect with the next item.
    void setCapacity(uint32_t capacity) { m_capacity = capacity > 0 ? capacity : 1; }
    const FlushFunction &flushDelegate() const { return m_flushDelegate; }
    void setFlushDelegate(FlushFunction flushDelegate) { m_flushDelegate = std::move(flushDelegate); }

private:
    RVFSItemArray m_cache;
    uint32_t m_capacity;
    FlushFunction m_flushDelegate;
};
