/*
 * Lets a test run a scanner without a real plan and see afterwards what the scanner did and in
 * which order. Most notifications become lines of text in one event log, while files, folders and
 * missing files go to lists of their own. Fields such as roots and mapPath are read without a lock
 * and have to be set before a scan starts; fullScanAllowed is atomic and can be switched during
 * one. The lists are guarded by a mutex that record takes itself, so nothing may call record while
 * holding it.
 */
#pragma once
// A plan stand-in for the scanners: it records every call in order and answers from plain
// fields.

#include "daemon/BackupPlan/RVScanTarget.h"
#include "kit/devices/RVGenericDevice.h"

#include <QSet>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

class RecordingTarget : public RVScanTarget {
public:
    QString name() const override { return QStringLiteral("Test plan"); }
    QStringList rootDirectories() const override { return roots; }
    bool isValidDirectory(const QString &path, bool) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The path is noted before the verdict, so refused folders appear in the list too. Refusal
        // goes by the exact string and does not extend to folders below.
        judgedFolders.append(path);
        return !refusedFolders.contains(path);
    }
    bool rootDirIsDeleted(const QString &root) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return deletedRoots.contains(root);
    }
    void addDeletedRootDir(const QString &root) override
    {
        // The event is recorded before the lock is taken, because record locks the same
        // non-recursive mutex; the other way round the call would block itself.
        record(QStringLiteral("addDeletedRootDir ") + root);
        std::lock_guard<std::mutex> guard(mutex);
        deletedRoots.insert(root);
    }
    void remDeletedRootDir(const QString &root) override
    {
        record(QStringLiteral("remDeletedRootDir ") + root);
        std::lock_guard<std::mutex> guard(mutex);
        deletedRoots.remove(root);
    }
    bool allowDeepScan(bool) override { return true; }
    bool allowShallowScan() override { return true; }
    bool allowFullScan() override
    {
        // Each question is counted whatever the answer, so a test can see that a scanner keeps
        // asking while full scans are refused.
        ++fullScanAsks;
        return fullScanAllowed.load();
    }
    bool needsDestinationScan() override { return destinationScan; }
    void deepScanWillBegin(const QString &path) override
    {
        // A null path stands for a full scan and is logged as <full>; an empty path that is not
        // null would leave nothing after the space.
        record(QStringLiteral("deepScanWillBegin ") + (path.isNull() ? QStringLiteral("<full>") : path));
    }
    // The flag is logged as a number, so a full scan gives "deepScanCompleted 1" and any other
    // "deepScanCompleted 0".
    void deepScanCompleted(bool full) override { record(QStringLiteral("deepScanCompleted %1").arg(full)); }
    void shallowScanWillBegin() override { record(QStringLiteral("shallowScanWillBegin")); }
    void shallowScanCompleted() override { record(QStringLiteral("shallowScanCompleted")); }
    void addScannedFiles(const RVFSItemArray &files, bool shallow) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The prefix tells which scan brought the file: a.txt is kept as "s:a.txt" from a shallow
        // scan and as "d:a.txt" from a deep one.
        for (const auto &f : files)
            scannedFiles.append((shallow ? QStringLiteral("s:") : QStringLiteral("d:")) + f->name());
    }
    RVFSItemArray addScannedDirectories(const RVFSItemArray &dirs, bool) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto &d : dirs)
            scannedFolders.append(d->name());
        // The names are kept in either case; only the returned list tells the scanner which
        // folders it may take over as they are.
        return takeListedFolders ? dirs : RVFSItemArray();
    }
    void directoryNotScanned(const QString &path, int error) override
    {
        record(QStringLiteral("notScanned %1 %2").arg(path).arg(error));
    }
    void flushDBData() override { record(QStringLiteral("flushDBData")); }
    void backupTableUpdateWillBegin(bool full) override { record(QStringLiteral("backupTableUpdateWillBegin %1").arg(full)); }
    void deepScanFlushAuxTables(bool full) override { record(QStringLiteral("deepScanFlushAuxTables %1").arg(full)); }
    void shallowScanFlushAuxTables(const QString &path) override { record(QStringLiteral("shallowScanFlushAuxTables ") + path); }
    void scanPaused() override { record(QStringLiteral("scanPaused")); }
    void scanResumed() override { record(QStringLiteral("scanResumed")); }
    std::shared_ptr<RVGenericDevice> device() const override { return planDevice; }
    std::shared_ptr<RVBackupDBManager> dbManager() const override { return catalog; }
    QString destinationPathForSourcePath(const QString &path) override { return mapPath ? mapPath(path) : path; }
    void destinationScannerFoundMissingFiles(const RVFSItemArray &files) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The sizes are kept apart from the names, so calls with two files and then one leave 2
        // and 1 here and three names in missingFiles.
        missingBatches.push_back(files.size());
        for (const auto &f : files)
            missingFiles.append(f->name());
    }

    void record(const QString &event)
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.append(event);
    }
    QStringList eventLog() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    // The whole line has to match: "deepScanCompleted" alone finds nothing where the log holds
    // "deepScanCompleted 1".
    int countOf(const QString &event) const { return int(eventLog().count(event)); }
    // Waits up to 10 s for `event` to have been recorded `times` times.
    bool waitFor(const QString &event, int times = 1) const
    {
        for (int i = 0; i < 200; ++i) {
            // Counts from the start of the log, not from this call. To wait for a second
            // occurrence, ask for two; with the default an old event satisfies it at once.
            if (countOf(event) >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    QStringList roots;
    QSet<QString> refusedFolders;
    // Whether listed folders are taken from their listing (else each is judged by its path).
    bool takeListedFolders = false;
    bool destinationScan = false;
    std::shared_ptr<RVGenericDevice> planDevice;
    std::shared_ptr<RVBackupDBManager> catalog;
    std::function<QString(const QString &)> mapPath;
    std::atomic<bool> fullScanAllowed{true};
    std::atomic<int> fullScanAsks{0};

    // Mutable so that the const readers, eventLog and through it countOf and waitFor, can lock it.
    mutable std::mutex mutex;
    QSet<QString> deletedRoots;
    QStringList events;
    QStringList scannedFiles;
    QStringList scannedFolders;
    QStringList judgedFolders;
    std::vector<size_t> missingBatches;
    QStringList missingFiles;
};
