/*
 * Walks a plan's catalog and looks for its files on the destination, gathering those that are
 * absent or whose stored copy fails its check in m_scannedFilesCache, which passes them to the
 * delegate in batches. scan() runs the walk through scanDB(), which gets the device and the
 * catalog from the data source and gives one file after another to checkFile(). A file that is
 * gone may lose its version list as well. The work happens on the caller's thread; m_lock guards
 * only the scanning flag, so that other threads can ask for it.
 */
#include "daemon/BackupPlan/RVDestinationScanner.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBFSEnumerator.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

RVDestinationScanner::RVDestinationScanner()
    : m_scannedFilesCache(kBatchSize, [this](const RVFSItemArray &files) { filesAvailable(files); })
{
}

bool RVDestinationScanner::isScanning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isScanning;
}

void RVDestinationScanner::setIsScanning(bool value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_isScanning = value;
}

// Only a walk that reached its end sends the last partial batch: of 1,203 files found, 1,000 went
// out in two full batches during the walk and the other 203 leave with the flush. An exception
// from the delegate during that flush is logged and the scan still counts as done; during the walk
// it makes the scan fail, because scanDB() catches it.
void RVDestinationScanner::scan()
{
    setIsScanning(true);
    m_scannedFilesCache.clearItems();
    const int outcome = scanDB();
    if (outcome == Done) {
        try {
            m_scannedFilesCache.flush();
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        } catch (const std::exception &e) {
            RVLOG_CAUGHT(e);
        }
    }
    // Emptied before the error is raised, so that a failed walk leaves nothing for a later
    // flushCachedItems(), and isScanning() is false again by the time the caller sees the
    // exception.
    m_scannedFilesCache.clearItems();
    setIsScanning(false);
    if (outcome == Failed) {
        RVLOG_CAUGHT(RVCaughtException::caught(), QLatin1String(kRVDestinationScannerException),
                     QStringLiteral("Destination scan failed"));
        RVException::raise(QLatin1String(kRVDestinationScannerException), QStringLiteral("Destination scan failed"));
    }
}

// Without a data source, device, file manager or catalog the answer is NothingToCheck, which
// scan() takes as a quiet end: no flush and no exception. Failed comes only from an exception
// during the walk.
int RVDestinationScanner::scanDB()
{
    if (!m_dataSource)
        return NothingToCheck;
    const std::shared_ptr<RVGenericDevice> device = m_dataSource->deviceForDestinationScanner(this);
    const std::shared_ptr<RVDeviceFileManagement> fileManager = device ? device->deviceFileManager() : nullptr;
    const std::shared_ptr<RVBackupDBManager> dbManager = m_dataSource->dbManagerForDestinationDevice(this);
    if (!fileManager || !dbManager)
        return NothingToCheck;
    try {
        auto enumerator = RVBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(QStringLiteral("/"), 2, dbManager);
        if (!enumerator)
            return NothingToCheck;
        while (RVFSItemPtr item = enumerator->nextObject()) {
            if (!std::dynamic_pointer_cast<RVFileItem>(item))
                continue;
            checkFile(*fileManager, item);
        }
        return Done;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
    m_scannedFilesCache.clearItems();
    return Failed;
}

void RVDestinationScanner::checkFile(RVDeviceFileManagement &fileManager, const RVFSItemPtr &item)
{
    RVDirectoryMapping &mapping = m_directoryMapping ? *m_directoryMapping : RVDirectoryMapping::sharedInstance();
    const QString folder = mapping.pathForDirectoryId(item->parentId());
    if (folder.isEmpty()) {
        // A file whose folder is unknown cannot be looked for; it is not taken for missing.
        RVLOG_WARN(QStringLiteral("Destination scan: no folder for the directory id %1 of \"%2\"").arg(item->parentId()).arg(item->name()));
        return;
    }
    const QString sourcePath = RVPathUtils::joinedPath(folder, item->name());
    const QString destinationPath = m_dataSource->destinationScannerPathForSourcePath(this, sourcePath);
    if (fileManager.existsFile(destinationPath)) {
        if (currentCopyIsGood(fileManager, destinationPath))
            return;
        // Taken as missing: the file is stored again, and the damaged copy, kept as an older
        // version, is never restored as good (its restore checks it).
        RVLOG_ERROR(QStringLiteral("The stored copy of \"%1\" is damaged; it will be stored again").arg(sourcePath));
        m_scannedFilesCache.addItem(item);
        return;
    }
    removeVersionListIfUnused(fileManager, destinationPath);
    m_scannedFilesCache.addItem(item);
}

// Answers true also for a list without versions, as there is then no record to hold the copy
// against.
bool RVDestinationScanner::currentCopyIsGood(RVDeviceFileManagement &fileManager, const QString &destinationPath)
{
    // The manager belongs to the caller, so the deleter does nothing; the default one would
    // destroy it when this method ends.
    std::shared_ptr<RVDeviceFileManagement> handle(&fileManager, [](RVDeviceFileManagement *) {});
    RVFileMetaContent list;
    list.setDeviceFileManager(handle);
    list.setPath(destinationPath);
    try {
        list.read();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        return false; // a damaged list: the next upload makes it again from the copies
    }
    // A verify reads every stored byte once, to find copies a power cut or a failing disk
    // emptied or zero-filled under the names and sizes the list expects.
    return !list.hasVersions() || list.storedCopyIsGood(QString());
}

void RVDestinationScanner::removeVersionListIfUnused(RVDeviceFileManagement &fileManager, const QString &destinationPath)
{
    // The list is read through a manager handle that does not own the manager.
    std::shared_ptr<RVDeviceFileManagement> handle(&fileManager, [](RVDeviceFileManagement *) {});
    RVFileMetaContent list;
    list.setDeviceFileManager(handle);
    list.setPath(destinationPath);
    try {
        auto guard = list.lockList();
        list.read();
        const auto versions = list.versions();
        // Older copies are looked for beside the file, so this is the path up to and including its
        // last slash: "/plan/docs/a.txt" gives "/plan/docs/".
        const QString folder = destinationPath.left(destinationPath.lastIndexOf(QLatin1Char('/')) + 1);
        // The last entry stands for the current copy, which checkFile() has just found missing, so
        // only the ones before it are looked for: with three versions, indexes 0 and 1. Comparing
        // i + 1 with size() also copes with an empty list, where the unsigned size() - 1 would
        // wrap round to a huge bound.
        for (size_t i = 0; i + 1 < versions.size(); ++i) {
            const QString name = list.fileNameForVersionId(versions[i]->id());
            if (fileManager.existsFile(folder + name)) {
                RVLOG_INFO(QStringLiteral("Keeping the version list of the missing file \"%1\": it names older copies still stored")
                               .arg(destinationPath));
                return;
            }
        }
    } catch (const RVException &e) {
        // A list that cannot be read may still name stored copies: keep it.
        RVLOG_CAUGHT(e);
        return;
    }
    fileManager.removeFile(list.metaContentFilePath());
}

void RVDestinationScanner::filesAvailable(const RVFSItemArray &files)
{
    if (m_delegate)
        m_delegate->destinationScanner_hasScannedFiles(this, files);
}
