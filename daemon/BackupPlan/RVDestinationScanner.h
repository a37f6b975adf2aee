#pragma once
// Checks a plan's catalog against its destination: every current file the catalog marks as
// stored there is looked for at its destination path (after the renaming table); the missing
// ones go to the delegate, 500 at a time, so that the plan uploads them again.
//
// A missing file's version list is removed only when none of the older copies it lists is
// still on the destination; otherwise the list is kept so that those copies stay reachable.

#include "kit/DirScanner/RVCache.h"
#include "kit/info/RVFSItem.h"

#include <QString>

#include <memory>
#include <mutex>

class RVBackupDBManager;
class RVDeviceFileManagement;
class RVDirectoryMapping;
class RVGenericDevice;

inline constexpr char kRVDestinationScannerException[] = "RVDestinationScannerException";

class RVDestinationScanner {
public:
    static constexpr uint32_t kBatchSize = 500;

    class DataSource {
    public:
        virtual ~DataSource() = default;
        virtual std::shared_ptr<RVGenericDevice> deviceForDestinationScanner(RVDestinationScanner *scanner) = 0;
        virtual std::shared_ptr<RVBackupDBManager> dbManagerForDestinationDevice(RVDestinationScanner *scanner) = 0;
        // The destination path of a source path; the path itself when it was never renamed.
        virtual QString destinationScannerPathForSourcePath(RVDestinationScanner *, const QString &path) { return path; }
    };
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void destinationScanner_hasScannedFiles(RVDestinationScanner *scanner, const RVFSItemArray &files) = 0;
    };

    RVDestinationScanner();
    RVDestinationScanner(const RVDestinationScanner &) = delete;
    RVDestinationScanner &operator=(const RVDestinationScanner &) = delete;

    void setDelegate(Delegate *delegate) { m_delegate = delegate; }
    void setDataSource(DataSource *dataSource) { m_dataSource = dataSource; }
    // The tree that turns catalog folder ids into paths; the process's tree when unset.
    void setDirectoryMapping(RVDirectoryMapping *mapping) { m_directoryMapping = mapping; }

    // Runs the whole check on the calling thread. Raises RVDestinationScannerException
    // ("Destination scan failed") when the walk failed; full batches handed on stay reported.
    void scan();
    void flushCachedItems() { m_scannedFilesCache.flush(); }
    // Nothing is ever left paused.
    bool resumeScan() { return true; }
    bool isScanning() const;

private:
    enum Outcome { Done = 0, NothingToCheck = 1, Failed = 2 };
    int scanDB();
    void checkFile(RVDeviceFileManagement &fileManager, const RVFSItemPtr &item);
    // Removes the version list of the missing file at `destinationPath` unless an older copy it
    // names is still there.
    // Whether the current copy at a destination path holds what its version list records.
    static bool currentCopyIsGood(RVDeviceFileManagement &fileManager, const QString &destinationPath);
    void removeVersionListIfUnused(RVDeviceFileManagement &fileManager, const QString &destinationPath);
    void filesAvailable(const RVFSItemArray &files);
    void setIsScanning(bool value);

    Delegate *m_delegate = nullptr;
    DataSource *m_dataSource = nullptr;
    RVDirectoryMapping *m_directoryMapping = nullptr;
    mutable std::mutex m_lock;
    bool m_isScanning = false;
    RVCache m_scannedFilesCache;
};
