/*
 * Collects items in one vector and passes it to the flush target; both ways of adding end with the
 * same check, so a full buffer goes out at once instead of waiting for the next item.
 */
#include "kit/DirScanner/RVCache.h"

RVCache::RVCache(uint32_t capacity, FlushFunction flushDelegate)
    : m_capacity(capacity), m_flushDelegate(std::move(flushDelegate))
{
}

void RVCache::addItem(RVFSItemPtr item)
{
    if (m_cache.size() >= m_capacity)
        flush();
    m_cache.push_back(std::move(item));
    if (m_cache.size() == m_capacity)
        flush();
}

void RVCache::addItems(const RVFSItemArray &items)
{
    if (m_cache.size() + items.size() <= m_capacity) {
        m_cache.insert(m_cache.end(), items.begin(), items.end());
    } else {
        // With capacity 10, 7 items held and 25 added, 3 fill the buffer and go out with it, two
        // batches of 10 follow, and the last 2 stay buffered.
        size_t next = 0;
        while (m_cache.size() < m_capacity && next < items.size())
            m_cache.push_back(items[next++]);
        flush();
        while (items.size() - next >= m_capacity) {
            m_cache.insert(m_cache.end(), items.begin() + ptrdiff_t(next), items.begin() + ptrdiff_t(next + m_capacity));
            next += m_capacity;
            flush();
        }
        m_cache.insert(m_cache.end(), items.begin() + ptrdiff_t(next), items.end());
    }
    if (m_cache.size() == m_capacity)
        flush();
}

void RVCache::flush()
{
    if (!m_flushDelegate || m_cache.empty())
        return;
    // Emptied even when the target throws, so no batch is delivered twice.
    struct Clear {
        RVFSItemArray &cache;
        ~Clear() { cache.clear(); }
    } clear{m_cache};
    m_flushDelegate(m_cache);
}
