#pragma once
// The folders that hold changed items, each once, in the order they were first seen.
//
// Entries are folder paths or, for sources that report folders by file handle, opaque
// handle keys resolved later. Each entry keeps the union of the change bits seen for it.
// Writers add under the set's lock; the reader swaps the whole content out at once.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

class RVChangedFolderSet {
public:
    struct Entry {
        QString path;          // set for path entries
        QByteArray handle;     // set for handle entries
        quint32 events = 0;    // union of the change bits
    };

    void addPath(const QString &folder, quint32 events);
    void addHandle(const QByteArray &handle, quint32 events);
    // The entries in first-seen order; the set is empty afterwards.
    std::vector<Entry> takeAll();
    bool isEmpty() const;
    size_t size() const;
    // Counts every addition (also to a folder already in the set): a reader compares two
    // readings to learn whether anything came in between.
    uint64_t additions() const { return m_additions.load(); }

private:
    void addLocked(const QByteArray &key, Entry &&entry);

    std::atomic<uint64_t> m_additions{0};
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    QHash<QByteArray, size_t> m_index;
};
