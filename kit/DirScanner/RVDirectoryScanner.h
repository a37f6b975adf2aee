#pragma once
// Base of the directory scanners: lists one folder at a time into file and folder items and
// hands them to a delegate (files in batches of 500 through a cache, folders one at a time).
// A scan runs on the thread that starts it; other threads may ask it to pause or stop, and
// a paused scan continues where it stopped when resumed.
//
// Folders are read with openat/readdir and every entry's status is taken relative to the
// folder's descriptor without following links: a symbolic link is a file and is never
// entered. FIFOs, sockets and device nodes are skipped; pseudo-filesystems (proc, sysfs,
// cgroup, debugfs, ...) are not listed. A folder that cannot be read is reported to the
// delegate, and so is a name that is not valid UTF-8. A scanner that walks a tree may have
// its folders read ahead on other threads with the same rights; the delegate is still called
// on the scanning thread only, in the same order.

#include "kit/DirScanner/RVCache.h"
#include "kit/DirScanner/RVFolderEntryReader.h"
#include "kit/DirScanner/RVFolderReadAhead.h"
#include "kit/DirScanner/RVScannerCallbacks.h"
#include "platform/files/RVFileName.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class RVDirectoryScanner {
public:
    // Results of listing one folder.
    enum ScanResult { Done = 0, Declined = 1, Failed = 2, Stopped = 3, Paused = 4 };

    static constexpr uint32_t kBatchSize = 500;
    static constexpr uint32_t kEntriesPerRead = 349;

    RVDirectoryScanner();
    virtual ~RVDirectoryScanner();
    RVDirectoryScanner(const RVDirectoryScanner &) = delete;
    RVDirectoryScanner &operator=(const RVDirectoryScanner &) = delete;

    static std::unique_ptr<RVDirectoryScanner> directoryScanner();

    // Scans the folder at `path` on the calling thread; returns when the scan ends or pauses.
    // Ignored while scanning or paused. Raises an RVException when the scan fails.
    virtual void scan(const QString &path);
    // True when already paused or when the pause was requested; false while a request is pending.
    bool pauseScan();
    // True when not paused; false while a request is pending; else continues the paused scan
    // on the calling thread and answers true when it returns (raises when it fails).
    bool resumeScan();
    // Requests a stop of a scanning or paused scanner; false when idle or a request is pending.
    virtual bool stopScan();
    void resetPending();
    void resetHasBeenInterrupted();
    bool hasBeenInterrupted() const { return m_hasBeenInterrupted.load(); }
    bool isScanning() const { return m_isScanning.load(); }
    bool isPaused() const { return m_isPaused.load(); }
    bool isStopped() const { return !m_isScanning.load() && !m_isPaused.load(); }
    bool isPendingCommand() const { return m_isPendingCommand.load(); }

    // The folder being listed (in the delegate's calls: the folder the items are in).
    QString currentPath() const { return RVFileName::decode(m_path); }

    RVScannerCallbacks *delegate() const { return m_delegate; }
    void setDelegate(RVScannerCallbacks *delegate) { m_delegate = delegate; }

    // Delivers the buffered files, then the (always empty) folder cache.
    void flushCachedItems();

protected:
    // Lists the folder at the current path; one of ScanResult.
    int directoryScan();
    void setIsScanning(bool value);
    void setIsPaused(bool value);
    void setHasBeenInterrupted(bool value);
    void setIsPendingCommand(bool value);
    // Closes the open folder and the scan root, forgets the path and the collected subfolder
    // names, and drops buffered items without delivering them.
    void cleanupScanInfo();
    // Runs (or continues) the scan; the base does nothing.
    virtual void runScan() {}

    // Starts a new scan of `path`: stores it as the scan root.
    void beginScanPath(const QString &path);
    void closeFolder();

    // Path of the folder being listed (UTF-8), and the length of the scan root's part of it.
    std::string m_path;
    size_t m_rootLength = 0;
    // Subfolder names of the folder being listed, collected while `m_collectNames` is set.
    bool m_collectNames = false;
    std::vector<std::string> m_directoryNames;

    // Folders read ahead of the walk, for scanners that walk a tree: the walk's place of the
    // folder at the current path (empty for the scan root), whether the last folder listed
    // came from the readers, and how many readers a scan starts.
    RVFolderReadAhead::Place m_place;
    bool m_listedAhead = false;
    int m_readAheadThreads = 0;
    std::unique_ptr<RVFolderReadAhead> m_readAhead;
    // Starts the readers once the scan root is open; stops them.
    void startReadAhead();
    void stopReadAhead();
    // The current path below the scan root ("" for the root itself).
    std::string relativePath() const;

    RVCache m_scannedFilesCache;
    RVCache m_scannedDirectoriesCache;

private:
    static int openRoot(const std::string &path);
    int openCurrentFolder(int &error);
    bool isPseudoFileSystem(int fd);
    void reportFailedFolder(int error);
    int takeCommand();
    int listEntries();
    void deliver(RVFolderEntryReader::Entry &entry, const char *name, size_t length);
    void deliverListing(RVFolderReadAhead::Listing &listing);

    RVScannerCallbacks *m_delegate = nullptr;
    std::mutex m_lock;
    std::atomic<bool> m_shouldStopScan{false};
    std::atomic<bool> m_shouldPauseScan{false};
    std::atomic<bool> m_isScanning{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<bool> m_hasBeenInterrupted{false};
    std::atomic<bool> m_isPendingCommand{false};

protected:
    // Set while a scan runs on some thread (not while it is paused).
    bool m_isRunning = false;
    std::mutex &lock() { return m_lock; }
    // Marks the scanner as running on the calling thread for its lifetime.
    class RunningScope {
    public:
        explicit RunningScope(RVDirectoryScanner &scanner) : m_scanner(scanner)
        {
            std::lock_guard<std::mutex> guard(m_scanner.m_lock);
            m_scanner.m_isRunning = true;
        }
        ~RunningScope()
        {
            std::lock_guard<std::mutex> guard(m_scanner.m_lock);
            m_scanner.m_isRunning = false;
        }
        RunningScope(const RunningScope &) = delete;
        RunningScope &operator=(const RunningScope &) = delete;

    private:
        RVDirectoryScanner &m_scanner;
    };

private:

    DIR *m_folder = nullptr;
    int m_rootFd = -1;
    uint64_t m_parentId = 0;
    bool m_folderReported = false;
    RVFolderEntryReader m_entryReader;
    std::unordered_map<uint64_t, bool> m_pseudoByDevice;
};
