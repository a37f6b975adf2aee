#pragma once
// What a plan's file-system scanner asks of and tells its plan. Every call but rootDirectories,
// isValidDirectory and the deleted-root calls comes from the scan thread.
//
// Order of the calls of one scan: deepScanWillBegin (or shallowScanWillBegin), the scanned
// items, directoryNotScanned for every folder whose content is not completely known, then
// flushDBData, backupTableUpdateWillBegin, deepScanFlushAuxTables (or
// shallowScanFlushAuxTables) and deepScanCompleted (or shallowScanCompleted). A folder named
// by directoryNotScanned could not be listed (or its volume is not there): nothing at or below
// it may be taken for deleted by that scan.

#include "kit/info/RVFSItem.h"

#include <QString>
#include <QStringList>

#include <memory>

class RVBackupDBManager;
class RVGenericDevice;

class RVScanTarget {
public:
    virtual ~RVScanTarget() = default;

    virtual QString name() const = 0;
    // The root folders of the plan's filter, in their order.
    virtual QStringList rootDirectories() const = 0;
    virtual bool isValidDirectory(const QString &path, bool shallowScan) = 0;

    // Root folders that disappeared.
    virtual bool rootDirIsDeleted(const QString &root) = 0;
    virtual void addDeletedRootDir(const QString &root) = 0;
    virtual void remDeletedRootDir(const QString &root) = 0;
    // Whether the volume that holds `root` is there; a root whose volume is missing is not
    // scanned (and reported with directoryNotScanned).
    virtual bool sourceVolumeIsMounted(const QString &root)
    {
        (void)root;
        return true;
    }

    virtual bool allowDeepScan(bool fullScan) = 0;
    virtual bool allowShallowScan() = 0;
    // A queued full scan waits while this says no (the catalog it merges into is being rebuilt);
    // it stays queued until then.
    virtual bool allowFullScan() { return true; }
    virtual bool needsDestinationScan() = 0;
    // The destination scan that needsDestinationScan asked for starts.
    virtual void destinationScanWillBegin() {}

    // A null path: a full scan of every root folder begins.
    virtual void deepScanWillBegin(const QString &path) = 0;
    // Asked after deepScanWillBegin: the scan that began is the first of a new plan, which its
    // owner waits for (it runs at the normal priority instead of in the background).
    virtual bool isFirstScanOfNewPlan() const { return false; }
    virtual void deepScanCompleted(bool fullScan) = 0;
    virtual void shallowScanWillBegin() = 0;
    virtual void shallowScanCompleted() = 0;

    virtual void addScannedFiles(const RVFSItemArray &files, bool shallowScan) = 0;
    // Answers the folders among `directories` that a deep scan is to enter: their listing has
    // been judged, so the scan enters them without asking isValidDirectory again.
    virtual RVFSItemArray addScannedDirectories(const RVFSItemArray &directories, bool shallowScan) = 0;
    // The folder at `path` could not be listed completely (`errorCode`, the system's error
    // number), or the scan of it ended early.
    virtual void directoryNotScanned(const QString &path, int errorCode) = 0;

    virtual void flushDBData() = 0;
    virtual void backupTableUpdateWillBegin(bool fullScan) = 0;
    virtual void deepScanFlushAuxTables(bool fullScan) = 0;
    virtual void shallowScanFlushAuxTables(const QString &path) = 0;

    virtual void scanPaused() = 0;
    virtual void scanResumed() = 0;

    // For the destination scan.
    virtual std::shared_ptr<RVGenericDevice> device() const = 0;
    virtual std::shared_ptr<RVBackupDBManager> dbManager() const = 0;
    // The path of a source file on the destination (the renaming table's answer).
    virtual QString destinationPathForSourcePath(const QString &path) { return path; }
    virtual void destinationScannerFoundMissingFiles(const RVFSItemArray &files) = 0;
};
