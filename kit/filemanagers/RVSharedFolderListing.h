#pragma once
// Lets the threads that each need a folder listed after a moment of their own (once what they
// stored there was answered, say) share one listing: a thread is served by the first listing of
// the folder begun after it asked; one runs at a time for each folder, and the threads that ask
// while it runs share the next one. Several uploads into one folder then measure what they stored
// with one listing between them instead of one question for each file. Safe to use from several
// threads.

#include "kit/filemanagers/RVFolderListingCache.h"
#include "kit/filemanagers/RViDiskSession.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class RVSharedFolderListing {
public:
    using Items = QList<RVFolderListingCache::Item>;
    // Lists the folder (on the calling thread), with the result of the request.
    using Lister = std::function<RViDiskSession::Result(Items *items)>;

    // The items of a listing of `folder` begun after this call: the calling thread's own (made
    // with `lister`), or one another thread began meanwhile.
    RViDiskSession::Result list(const QString &folder, const Lister &lister, Items *items);
    // How many threads make or wait for a listing of the folder now.
    int askers(const QString &folder);

private:
    struct Folder {
        uint64_t begun = 0; // listings begun, the one under way included
        uint64_t ended = 0; // listings ended; the last one's answer follows
        int askers = 0;
        RViDiskSession::Result result = RViDiskSession::Result::Failed;
        Items items;
    };
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::map<QString, Folder> m_folders; // (its elements stay where they are while others come and go)
};
