/*
 * Collects changed folders under one mutex, merging repeats through a hash that maps each key to
 * its entry's position in the vector.
 */
#include "platform/fsevents/RVChangedFolderSet.h"
#include "platform/files/RVFileName.h"

// The caller must hold m_mutex. A folder added with 0x1 and again with 0x80 stays one entry with
// 0x81, yet raises m_additions twice.
void RVChangedFolderSet::addLocked(const QByteArray &key, Entry &&entry)
{
    ++m_additions;
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_entries[*it].events |= entry.events;
        return;
    }
    m_index.insert(key, m_entries.size());
    m_entries.push_back(std::move(entry));
}

void RVChangedFolderSet::addPath(const QString &folder, quint32 events)
{
    QByteArray key = RVFileName::encode(folder);
    // The prefix keeps a path and a handle with equal bytes apart in the shared index.
    key.prepend('P');
    std::lock_guard<std::mutex> lock(m_mutex);
    addLocked(key, Entry{folder, QByteArray(), events});
}

void RVChangedFolderSet::addHandle(const QByteArray &handle, quint32 events)
{
    QByteArray key = handle;
    key.prepend('H');
    std::lock_guard<std::mutex> lock(m_mutex);
    addLocked(key, Entry{QString(), handle, events});
}

std::vector<RVChangedFolderSet::Entry> RVChangedFolderSet::takeAll()
{
    std::vector<Entry> taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    taken.swap(m_entries);
    // The stored positions refer to the vector just swapped out, so both must be emptied under the
    // same lock.
    m_index.clear();
    return taken;
}

bool RVChangedFolderSet::isEmpty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.empty();
}

size_t RVChangedFolderSet::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
