#pragma once
// Reads the folders a walk will enter next on a few threads of its own, so that the walk only
// hands out what they read. Folders are known by their place in the walk (the indices of the
// subfolders taken from the root down, compared in the walk's order) and by their path below
// the scan root; each reader opens them beneath the root's descriptor without following any
// link, with the file-system rights of the thread that started the read-ahead.
//
// A reader that has listed a folder asks for its subfolders in turn, so the readers run ahead
// of the walk through the whole tree, nearest first, and stop while too many entries are
// waiting. The walk takes the folders in its order: whatever lies before the folder it takes
// is never asked for again and is dropped (a skipped subtree included). A folder not read yet,
// or one a reader gave up on (another file system, more entries than it holds, an error on
// opening it), is the walk's to list itself.

#include "kit/DirScanner/RVFolderEntryReader.h"
#include "platform/files/RVThreadFSIdentity.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class RVFolderReadAhead {
public:
    using Place = std::vector<uint32_t>;

    struct Listing {
        // The folder's path below the root, as it was asked for.
        std::string relative;
        // In the folder's own order, every entry that became an item or could not be read.
        std::vector<RVFolderEntryReader::Entry> entries;
        // The names of the subfolders, in the order their items come.
        std::vector<std::string> folderNames;
        // The first error that cut the listing short (the rest of the folder was not read).
        int error = 0;
    };

    static constexpr size_t kMaxEntriesInFolder = 4096;
    static constexpr size_t kMaxEntriesWaiting = 16384;

    // `rootFd` is the scan root (duplicated: the caller keeps its own), `rootPath` its path as
    // bytes; `threads` readers are started.
    RVFolderReadAhead(int rootFd, const std::string &rootPath, uint32_t bitmap, int threads);
    // Stops the readers; each ends the folder it is reading first.
    ~RVFolderReadAhead();
    RVFolderReadAhead(const RVFolderReadAhead &) = delete;
    RVFolderReadAhead &operator=(const RVFolderReadAhead &) = delete;

    // The folder at `place`, `relative` below the root, will be entered.
    void request(const Place &place, std::string relative);
    // The folder at `place` as a reader listed it; waits for a reader that is listing it now.
    // Nothing when the walk must list it itself.
    std::optional<Listing> take(const Place &place);
    // The walk does not enter the folder at `place`: nothing in it is read any more.
    void skip(const Place &place);

    // How many readers a machine with `cores` processors gets.
    static int threadsFor(unsigned cores);

private:
    void readLoop();
    std::optional<Listing> readFolder(const std::string &relative, RVFolderEntryReader &reader);

    int m_rootFd = -1;
    std::string m_rootPath;
    dev_t m_rootDevice = 0;
    uint32_t m_bitmap;
    RVThreadFSIdentity::Identity m_identity;

    std::mutex m_lock;
    std::condition_variable m_wake;     // readers: a request came, room was made, or stop
    std::condition_variable m_finished; // the walk: a folder being read is done
    std::map<Place, std::string> m_requested;
    std::set<Place> m_reading;
    std::map<Place, std::optional<Listing>> m_done; // nothing: the walk lists the folder itself
    size_t m_entriesWaiting = 0;
    Place m_taken;      // the last place the walk took: everything before it is dropped
    bool m_hasTaken = false;
    Place m_skipped; // the last folder the walk passed by
    bool m_hasSkipped = false;
    int m_idleReaders = 0;   // readers waiting for a request or for room
    bool m_walkWaits = false; // the walk waits for a folder being read
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
