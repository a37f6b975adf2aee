// The scan side of a backup plan: the plan filter, acceptance of scanned items, the intake
// caches, the end-of-scan catalog flushes, automatic deletion and the pending counters.
#include "daemon/BackupPlan/RVBackupPlan.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "daemon/BackupPlan/RVCatalogIntake.h"
#include "daemon/BackupPlan/RVFSIdentity.h"
#include "daemon/BackupPlan/RVFSScanner.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/RVConfigurationManager.h"
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVMasterDBManager.h"
#include "daemon/server/RVClientProxy.h"
#include "daemon/RVTestSeams.h"
#include "kit/AppleCategories/NSCatFileManager.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Filters/RVBackupFilterItem.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVVersionInfo.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/threads/RVLocked.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

namespace {

qint64 stat(const RVDictionary &stats, const char *key)
{
    return PlistValue::toInt64(stats.value(QString::fromLatin1(key)));
}

// Whether user `uid` in group `gid` may read (S_IRUSR) or enter (S_IXUSR) a listed item. The
// listing's own owner and mode answer for files and folders, so that a scan costs no further
// call per item; the volume is asked only when they refuse, as one that ignores ownership lets
// everything pass. Links are judged by what they point to.
bool mayAccess(uid_t uid, gid_t gid, const RVFSItem &item, const QString &path, mode_t bit)
{
    const mode_t mode = item.POSIXPermissions();
    const mode_t type = mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR)
        return bit == S_IXUSR ? NSCatFileManager::hasExecutePermission(uid, gid, path)
                              : NSCatFileManager::hasReadPermission(uid, gid, path);
    return NSCatFileManager::modeAllows(uid, gid, item.ownerUID(), item.ownerGID(), mode, bit)
           || NSCatFileManager::hasIgnoreOwnership(path);
}

// CPU time of the calling thread.
double threadCpuMs()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool isDirectoryPath(const QString &path)
{
    struct stat st {};
    return ::stat(RVFileName::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the plan's filter takes an item, given the question to put to it. Without a filter,
// or when the item cannot be judged, the plan takes nothing.
template <typename Verdict>
bool filterIncludes(const std::shared_ptr<RVGroupFilter> &filter, Verdict &&verdict)
{
    if (!filter)
        return false;
    try {
        return verdict(*filter) == RVFilterInclude;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        return false;
    }
}

void storeMapping()
{
    try {
        RVDirectoryMapping::sharedInstance().store();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while storing the folder mapping."), e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while storing the folder mapping."), e);
    }
}

// Stores the folder mapping on a thread of its own (with the caller's rights, which it is made
// with) while `work` runs here; returns once both are over. Without a thread to be had, one
// after the other.
template <typename Work>
void storeMappingBeside(Work &&work)
{
    std::thread storer;
    try {
        storer = std::thread(storeMapping);
    } catch (const std::system_error &) {
        storeMapping();
    }
    const auto joined = qScopeGuard([&storer] {
        if (storer.joinable())
            storer.join();
    });
    work();
}

} // namespace

// --- filter

void RVBackupPlan::setFilter()
{
    RVBackupFilterArray exclusions, inclusions;
    for (const auto &f : exclusionFilters().value_or(RVBackupFilterList()))
        if (f)
            exclusions.push_back(f);
    for (const auto &f : inclusionFilters().value_or(RVBackupFilterList()))
        if (f)
            inclusions.push_back(f);
    // Neither the destination's folder nor the daemon's own state (its databases, the password
    // store and its key file, its configuration and logs) is ever read as a source.
    QStringList neverRead = NSCommonRavloLocations::daemonStateFolders();
    if (auto dev = device())
        if (auto files = dev->deviceFileManager())
            neverRead.prepend(files->rootPath());
    RVBackupFilterArray all = exclusions;
    all.insert(all.end(), inclusions.begin(), inclusions.end());
    bindPhotoLibraries(all);
    auto filter = RVGroupFilter::planFilter(exclusions, inclusions, neverRead);
    QSet<QString> deleted;
    for (const QString &root : filter->rootDirectories())
        if (!isDirectoryPath(root))
            deleted.insert(root);
    {
        std::lock_guard lock(m_filterLock);
        m_filter = filter;
        m_deletedRootDirs = deleted;
    }
    if (m_rootsChangedHook)
        m_rootsChangedHook();
}

QStringList RVBackupPlan::rootDirectories() const
{
    const auto filter = RVLocked::read(m_filterLock, m_filter);
    return filter ? filter->rootDirectories() : QStringList();
}

bool RVBackupPlan::rootDirIsDeleted(const QString &root)
{
    std::lock_guard lock(m_filterLock);
    return m_deletedRootDirs.contains(root);
}

void RVBackupPlan::addDeletedRootDir(const QString &root)
{
    std::lock_guard lock(m_filterLock);
    m_deletedRootDirs.insert(root);
}

void RVBackupPlan::remDeletedRootDir(const QString &root)
{
    std::lock_guard lock(m_filterLock);
    m_deletedRootDirs.remove(root);
}

bool RVBackupPlan::isValidDirectoryItem(const RVDirectoryItem &item, const QString &parentPath, bool shallowScan)
{
    const bool included = filterIncludes(RVLocked::read(m_filterLock, m_filter), [&](const RVGroupFilter &filter) {
        return filter.mayScanFolder(RVBackupFilterItem::backupFilterItemWithDirectory(item, parentPath), shallowScan);
    });
    if (!included)
        return false;
    // A folder the owner may not enter is not gone: nothing below it is taken for deleted.
    const QString path = RVPathUtils::joinedPath(parentPath, item.name());
    if (!mayAccess(uid(), gid(), item, path, S_IXUSR)) {
        directoryNotScanned(path, EACCES);
        return false;
    }
    return true;
}

bool RVBackupPlan::isValidDirectory(const QString &path, bool shallowScan)
{
    auto item = RVFSAttributesUtils::directoryItemWithPath(path);
    if (!item)
        return false;
    const QString parent = QFileInfo(path).path();
    return isValidDirectoryItem(*item, parent, shallowScan);
}

bool RVBackupPlan::isValidFile(RVFileItem &item, const QString &parentPath)
{
    const bool included = filterIncludes(RVLocked::read(m_filterLock, m_filter), [&](const RVGroupFilter &filter) {
        return filter.acceptsItem(RVBackupFilterItem::backupFilterItemWithFile(item, parentPath));
    });
    if (!included)
        return false;
    const QString path = RVPathUtils::joinedPath(parentPath, item.name());
    if (!mayAccess(uid(), gid(), item, path, S_IRUSR))
        return false;
    return !isFlickrPlan() || acceptsFlickrPhoto(item, path);
}

// --- scan permission

bool RVBackupPlan::allowShallowScan()
{
    return !(m_deepScanInProgress.load() || m_backupState.load() == Transferring || m_restoresRunning.load() > 0
             || m_verifyInProgress.load() || m_pauseRequested.load() || m_reattachInProgress.load());
}

bool RVBackupPlan::allowDeepScan(bool fullScan)
{
    return !(m_shallowScanInProgress.load() || m_backupState.load() == Transferring || m_restoresRunning.load() > 0
             || (m_verifyInProgress.load() && !fullScan) || m_pauseRequested.load()
             || m_reattachInProgress.load());
}

// A full scan merges what it finds with the catalog: while a reattach rebuilds that catalog from
// the destination, the scan would take every stored file for a new one and upload it again.
bool RVBackupPlan::allowFullScan()
{
    return !m_reattachInProgress.load();
}

bool RVBackupPlan::needsDestinationScan()
{
    // The listing is over: the destination is read with the daemon's rights.
    RVFSIdentity::restore();
    auto dev = device();
    return ((m_verifyInProgress.load() && verifyInconsistency()) || m_checkDestination.load()) && dev && dev->isConnected();
}

void RVBackupPlan::destinationScanWillBegin()
{
    m_checkDestination = false;
}

void RVBackupPlan::detectedChangesAtPath(const QString &path)
{
    if (!m_fsScanner || !m_componentsStarted.load())
        return;
    m_fsScanner->detectedChangesAtPath(path);
    // Paused, the folder waits: the clients hear how many do.
    if (m_pauseState.load() == Paused)
        sendPropertiesLater();
}

void RVBackupPlan::scheduleFullScan()
{
    if (m_fsScanner && m_componentsStarted.load())
        m_fsScanner->scheduleFullScan();
}

// --- scan life

void RVBackupPlan::scanWillBegin()
{
    m_scannedFiles = 0;
    m_scanProgressTimer.invalidate();
    m_scanTimer.start();
    m_scanCpuAtStart = threadCpuMs();
    auto db = dbManager();
    m_catalogChangesAtScanStart = db ? db->totalChanges() : 0;
}

void RVBackupPlan::logScanCompleted(const QString &what)
{
    auto db = dbManager();
    const qint64 rows = db ? db->totalChanges() - m_catalogChangesAtScanStart : 0;
    RVLOG_INFO(QStringLiteral("%1 for backup plan \"%2\" has completed: %3 files scanned in %4 ms (%5 ms of CPU), %6 "
                              "catalog rows written")
                   .arg(what, name())
                   .arg(m_scannedFiles.load())
                   .arg(m_scanTimer.isValid() ? double(m_scanTimer.nsecsElapsed()) / 1e6 : 0.0, 0, 'f', 1)
                   .arg(threadCpuMs() - m_scanCpuAtStart, 0, 'f', 1)
                   .arg(rows));
}

void RVBackupPlan::deepScanWillBegin(const QString &path)
{
    scanWillBegin();
    RVLOG_INFO((path.isNull() ? QStringLiteral("Full scan for backup plan \"%1\" has started")
                              : QStringLiteral("Deep scan for backup plan \"%1\" has started"))
                   .arg(name()));
    m_deepScanInProgress = true;
    m_scanFeedsTransfers = false;
    setListingIntoCatalog(false);
    m_catalogIntake->finish(); // a stopped scan's last writes are over before the counts start again
    m_intakeFailed = false;
    m_listedPendingCount = m_listedPendingBytes = 0;
    m_scannedFilesFed = 0;
    m_dirsWithNoFiles.clear();
    {
        std::lock_guard lock(m_unlistedLock);
        m_unlistedPaths.clear();
    }
    auto &mapping = RVDirectoryMapping::sharedInstance();
    if (path.isNull()) {
        // A first scan that handed files over and stopped before its end left them in the
        // catalog: this one is an ordinary full scan, and uploads wait for it.
        if (m_transfersFedByScan.exchange(false))
            m_transferManager->pause(false);
        if (auto db = dbManager(); db && !needsDestinationScan() && !m_verifyInProgress.load() && !isFlickrPlan())
            m_scanFeedsTransfers = db->holdsNoItems();
        setListingIntoCatalog(m_scanFeedsTransfers);
        if (auto db = dbManager()) {
            RVFSIdentity::DaemonScope daemon;
            if (m_listingIntoCatalog)
                db->beginBulkIntake();
            else
                db->endBulkIntake(); // after a first scan that was stopped
        }
        const QStringList ancestors = RVPathUtils::ancestors(rootDirectories());
        mapping.addDirectoriesWithPaths(ancestors);
        for (const auto &item : RVFSAttributesUtils::directoryItemsWithPaths(ancestors)) {
            if (!item)
                continue;
            const QString parent = mapping.pathForDirectoryId(item->parentId());
            if (!parent.isNull())
                m_dirsWithNoFiles.insert(RVPathUtils::joinedPath(parent, item->name()), item);
        }
        m_scanState = FullScanListing;
        m_fullScanInProgress = true;
        sendProperties();
    } else if (auto item = RVFSAttributesUtils::directoryItemWithPath(path)) {
        m_dirsWithNoFiles.insert(path, item);
    }
    // The listing runs with the owner's rights.
    RVFSIdentity::become(uid(), gid());
}

void RVBackupPlan::setListingIntoCatalog(bool straight)
{
    m_listingIntoCatalog = straight;
    // Written straight in, the files of a whole hand-over go in one transaction: a row costs
    // less in a larger one.
    m_filesCache.setCapacity(straight ? handOverEvery() : kCacheCapacity);
}

void RVBackupPlan::shallowScanWillBegin()
{
    RVLOG_INFO(QStringLiteral("Shallow scan for backup plan \"%1\" has started").arg(name()));
    scanWillBegin();
    m_shallowScanInProgress = true;
    setListingIntoCatalog(false);
    {
        std::lock_guard lock(m_unlistedLock);
        m_unlistedPaths.clear();
    }
    RVFSIdentity::become(uid(), gid());
}

void RVBackupPlan::directoryNotScanned(const QString &path, int errorCode)
{
    RVLOG_INFO(QStringLiteral("Backup plan \"%1\": folder \"%2\" was not scanned (error %3); nothing below it is taken for deleted")
                   .arg(name(), path)
                   .arg(errorCode));
    std::lock_guard lock(m_unlistedLock);
    if (!m_unlistedPaths.contains(path))
        m_unlistedPaths.append(path);
}

QStringList RVBackupPlan::takeUnlistedPaths()
{
    std::lock_guard lock(m_unlistedLock);
    return std::exchange(m_unlistedPaths, QStringList());
}

QString RVBackupPlan::parentPathOf(const RVFSItem &item) const
{
    return RVDirectoryMapping::sharedInstance().pathForDirectoryId(item.parentId());
}

RVFSItemArray RVBackupPlan::addScannedDirectories(const RVFSItemArray &directories, bool shallowScan)
{
    RVFSItemArray taken;
    for (const auto &entry : directories) {
        auto dir = std::dynamic_pointer_cast<RVDirectoryItem>(entry);
        if (!dir)
            continue;
        const QString parent = parentPathOf(*dir);
        if (parent.isNull() || !isValidDirectoryItem(*dir, parent, shallowScan))
            continue;
        if (shallowScan) {
            m_dirsCache.addItem(dir);
        } else {
            m_dirsWithNoFiles.insert(RVPathUtils::joinedPath(parent, dir->name()), dir);
            taken.push_back(dir);
        }
    }
    return taken;
}

void RVBackupPlan::addScannedFiles(const RVFSItemArray &files, bool shallowScan)
{
    // A batch holds the files of one folder or of a few: each folder's path is looked up, and
    // the folders above it marked, once.
    QString parent;
    uint64_t parentId = 0;
    bool parentKnown = false;
    bool parentMarked = false;
    for (const auto &entry : files) {
        auto file = std::dynamic_pointer_cast<RVFileItem>(entry);
        if (!file)
            continue;
        if (!parentKnown || file->parentId() != parentId) {
            parent = parentPathOf(*file);
            parentId = file->parentId();
            parentKnown = true;
            parentMarked = false;
        }
        if (parent.isNull() || !isValidFile(*file, parent))
            continue;
        ++m_scannedFiles;
        // The folders above are cached before the file: a flush of the files writes the
        // folders cached so far first, so that no file row comes before its folder's.
        markFoldersHoldingFiles(parent, shallowScan, parentMarked);
        m_filesCache.addItem(file);
    }
    sendScanProgress();
    if (isFlickrPlan())
        storePhotoMapping();
    sendPropertiesLater();
    if (m_scanFeedsTransfers && !shallowScan && m_scannedFiles.load() - m_scannedFilesFed >= handOverEvery())
        feedTransfers();
}

void RVBackupPlan::markFoldersHoldingFiles(const QString &parent, bool shallowScan, bool &parentMarked)
{
    if (shallowScan || parentMarked || m_dirsWithNoFiles.isEmpty())
        return;
    parentMarked = true;
    // The folders above hold a file now.
    qsizetype from = 0;
    while (true) {
        const qsizetype slash = parent.indexOf(QLatin1Char('/'), from + 1);
        const QString prefix = slash < 0 ? parent : parent.left(slash);
        if (!prefix.isEmpty()) {
            auto it = m_dirsWithNoFiles.find(prefix);
            if (it != m_dirsWithNoFiles.end()) {
                m_dirsCache.addItem(it.value());
                m_dirsWithNoFiles.erase(it);
            }
        }
        if (slash < 0)
            break;
        from = slash;
    }
}

void RVBackupPlan::feedTransfers()
{
    auto db = dbManager();
    if (!db)
        return;
    m_scannedFilesFed = m_scannedFiles.load();
    m_filesCache.flush();
    m_dirsCache.flush();
    // The hand-over follows the writes of what it hands over, on their thread.
    m_catalogIntake->post([this, db] {
        handOverListed(*db);
        return true;
    });
    // Tests: while the file RAVLO_SCAN_HANDOVER_HOLD names exists, the scan waits after each
    // hand-over (uploads go on), until it is stopped: tests see a first scan and its uploads
    // side by side, and stop the scan in its middle.
    const QByteArray hold = RVFileName::encode(RVTestSeams::text("RAVLO_SCAN_HANDOVER_HOLD"));
    if (hold.isEmpty() || ::access(hold.constData(), F_OK) != 0)
        return;
    finishCatalogIntake();
    while (::access(hold.constData(), F_OK) == 0 && !(m_fsScanner && m_fsScanner->abortRequested()))
        ::usleep(10000);
}

void RVBackupPlan::handOverListed(RVBackupDBManager &db)
{
    // What was listed so far becomes pending work. The listing is not over: nothing is taken
    // for deleted here, nor at its end (the catalog held nothing when it began).
    RVDictionary stats;
    db.deepScanFlushAuxTables(true, nullptr, nullptr, &stats, kFlushLimit, false, nullptr, nullptr);
    stats[QLatin1String(RVPendingStatsNotFailedCount)] =
        PlistValue::fromUInt64(quint64(stat(stats, RVPendingStatsNotFailedCount)) + m_listedPendingCount);
    stats[QLatin1String(RVPendingStatsNotFailedSize)] =
        PlistValue::fromUInt64(quint64(stat(stats, RVPendingStatsNotFailedSize)) + m_listedPendingBytes);
    m_listedPendingCount = m_listedPendingBytes = 0;
    correctPending(stats);
    if (!m_transfersFedByScan.exchange(true))
        resumeTransfersIfAllowed();
}

void RVBackupPlan::finishCatalogIntake()
{
    if (m_catalogIntake->finish())
        return;
    m_intakeFailed = true;
    RVLOG_ERROR(QStringLiteral("Backup plan \"%1\": some of what the first scan listed could not be written to the catalog; "
                               "a full scan is owed").arg(name()));
}

quint32 RVBackupPlan::handOverEvery()
{
    // Tests hand over after a few files.
    const std::optional<int> files = RVTestSeams::number("RAVLO_SCAN_HANDOVER_EVERY");
    if (files && *files > 0)
        return quint32(*files);
    return kHandOverEvery;
}

void RVBackupPlan::sendScanProgress()
{
    // The owner's programs show how many files the running scan has taken in, at most once
    // per configured period.
    const qint64 period = qint64(RVConfigurationManager::sharedInstance().scanNotificationMinPeriod()) * 1000;
    if (!m_clientProxy || (m_scanProgressTimer.isValid() && m_scanProgressTimer.elapsed() < period))
        return;
    m_scanProgressTimer.start();
    RVDictionary counts;
    counts.insert(id(), PlistValue::fromUInt64(m_scannedFiles.load()));
    m_clientProxy->sendNotificationToOwner(RVClientProxy::packScanNotification(counts), uid());
}

void RVBackupPlan::flushCachedFiles(const RVFSItemArray &items)
{
    auto db = dbManager();
    if (!db)
        return;
    if (m_listingIntoCatalog) {
        m_dirsCache.flush(); // the folders of these files, written before them
        m_catalogIntake->post([this, db, items] {
            RVBackupDBManager::Added added;
            if (!db->insertAddedFSItems(items, db->filesTable(), &added))
                return false;
            m_listedPendingCount += added.count;
            m_listedPendingBytes += added.bytes;
            return true;
        });
        return;
    }
    for (const auto &item : items)
        item->setIsPending(true);
    RVFSIdentity::DaemonScope daemon;
    db->insertFSItems(items, db->auxFilesTable());
}

void RVBackupPlan::flushCachedDirectories(const RVFSItemArray &items)
{
    auto db = dbManager();
    if (!db)
        return;
    if (m_listingIntoCatalog) {
        m_catalogIntake->post([db, items] { return db->insertAddedFSItems(items, db->directoriesTable()); });
        return;
    }
    RVFSIdentity::DaemonScope daemon;
    for (const auto &item : items)
        item->setIsPending(true);
    db->insertFSItems(items, db->auxDirectoriesTable());
}

void RVBackupPlan::flushDBData()
{
    // From here on the scan thread writes the catalog: the daemon's own rights.
    RVFSIdentity::restore();
    for (auto it = m_dirsWithNoFiles.begin(); it != m_dirsWithNoFiles.end(); ++it) {
        if (auto dir = std::dynamic_pointer_cast<RVDirectoryItem>(it.value()))
            dir->setIsEmpty(true);
        m_dirsCache.addItem(it.value());
    }
    m_filesCache.flush();
    m_dirsCache.flush();
    finishCatalogIntake();
}

void RVBackupPlan::backupTableUpdateWillBegin(bool fullScan)
{
    if (fullScan) {
        m_scanState = FullScanUpdating;
        sendProperties();
    }
}

bool RVBackupPlan::autodeleteSetting() const
{
    auto settings = RVGlobalSettings::sharedInstance().userSettings(uid());
    return settings && settings->autodelete();
}

void RVBackupPlan::shallowScanFlushAuxTables(const QString &path)
{
    RVFSIdentity::restore();
    RVDirectoryMapping::sharedInstance().store();
    auto db = dbManager();
    if (!db)
        return;
    const QStringList unlisted = takeUnlistedPaths();
    // A scan that could not list everything deletes no backup.
    const bool mayDelete = autodeleteSetting() && unlisted.isEmpty();
    RVFSItemArray deletedFiles, deletedDirs, addedDirs, editedDirs;
    RVDictionary stats;
    db->shallowScanFlushAuxTables(path, &deletedFiles, mayDelete ? &deletedDirs : nullptr, &addedDirs, &editedDirs,
                                  &stats, kFlushLimit, mayDelete, unlisted);
    removeFailedTransfers(deletedFiles);
    if (mayDelete)
        autodelete(deletedFiles, deletedDirs);
    deletionsRecorded(deletedFiles);
    correctPending(stats);
    if (!addedDirs.empty() && m_fsScanner)
        m_fsScanner->shallowScanAddedDirectories(addedDirs);
    auto &mapping = RVDirectoryMapping::sharedInstance();
    for (const auto &edited : editedDirs) {
        auto dir = std::dynamic_pointer_cast<RVDirectoryItem>(edited);
        if (!dir)
            continue;
        bool added = false;
        for (const auto &a : addedDirs) {
            auto ad = std::dynamic_pointer_cast<RVDirectoryItem>(a);
            if (ad && ad->directoryId() == dir->directoryId()) {
                added = true;
                break;
            }
        }
        if (added)
            continue;
        const QString dirPath = mapping.pathForDirectoryId(dir->directoryId());
        if (dirPath.isNull() || !m_fsScanner)
            continue;
        RVLOG_DEBUG(QStringLiteral("Schedule shallow scan on folder \"%1\" because last modified date has changed").arg(dirPath));
        m_fsScanner->scheduleShallowScan(dirPath);
    }
}

void RVBackupPlan::deepScanFlushAuxTables(bool fullScan)
{
    RVFSIdentity::restore();
    auto db = dbManager();
    if (db) {
        try {
            RVFSItemArray nonEmpty;
            db->updateEmptyDirs(m_dirsWithNoFiles, nonEmpty);
            for (const auto &item : nonEmpty)
                if (auto dir = std::dynamic_pointer_cast<RVDirectoryItem>(item))
                    dir->setIsEmpty(false);
            if (!nonEmpty.empty())
                db->updateFSItems(nonEmpty, db->auxDirectoriesTable());
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        } catch (const std::exception &e) {
            RVLOG_CAUGHT(e);
        }
    }
    if (!db || !m_listingIntoCatalog) {
        RVDirectoryMapping::sharedInstance().store();
    } else {
        // After a first scan the folder mapping goes to its own database while the catalog
        // builds its indexes; both are done before the catalog is read.
        storeMappingBeside([&db] { db->endBulkIntake(); });
    }
    if (!db)
        return;
    const QStringList unlisted = takeUnlistedPaths();
    const bool mayDelete = autodeleteSetting() && unlisted.isEmpty();
    RVFSItemArray deletedFiles, deletedDirs;
    RVDictionary stats;
    const bool collectVerify = fullScan && m_verifyInProgress.load();
    if (collectVerify) {
        m_verifyAddedFiles.clear();
        m_verifyEditedFiles.clear();
    }
    // A first scan that handed its files over listed everything the catalog holds (whatever
    // happened to the uploads meanwhile).
    const bool skipDeletions = !fullScan || m_scannedFilesFed > 0 || m_listingIntoCatalog;
    db->deepScanFlushAuxTables(skipDeletions, &deletedFiles, mayDelete ? &deletedDirs : nullptr, &stats, kFlushLimit,
                               mayDelete, collectVerify ? &m_verifyAddedFiles : nullptr,
                               collectVerify ? &m_verifyEditedFiles : nullptr, unlisted);
    removeFailedTransfers(deletedFiles);
    if (mayDelete)
        autodelete(deletedFiles, deletedDirs);
    deletionsRecorded(deletedFiles);
    if (fullScan)
        fetchPending();
    else
        correctPending(stats);
}

void RVBackupPlan::deepScanCompleted(bool fullScan)
{
    RVFSIdentity::restore();
    logScanCompleted(fullScan ? QStringLiteral("Full scan") : QStringLiteral("Deep scan"));
    if (fullScan) {
        // A first scan whose catalog writes failed in part is owed again.
        setNeedsFullScan(std::exchange(m_intakeFailed, false));
        if (m_transfersFedByScan.exchange(false))
            m_transferManager->wake(); // no more files come: the first upload may end
        storeInMasterDB();
        m_scanState = NoFullScan;
        sendProperties();
        m_fullScanInProgress = false;
        ++m_fullScansCompleted;
        if (m_verifyInProgress.load()) {
            if (needsDestinationScan()) {
                setIsInconsistentBackup(false);
                storeInMasterDB();
                sendProperties();
            }
            m_verifyInProgress = false;
            logVerifyResults();
        }
        resumeTransfersIfAllowed();
    }
    m_dirsWithNoFiles.clear();
    m_deepScanInProgress = false;
    if (auto db = dbManager())
        db->clearTables(RVBackupDBManager::AuxFiles | RVBackupDBManager::AuxDirectories);
    // A full scan that found nothing to store read the whole catalog for nothing.
    if (fullScan && m_backupState.load() == UpToDate)
        releaseMemoryOfFinishedWork();
}

void RVBackupPlan::shallowScanCompleted()
{
    RVFSIdentity::restore();
    RVLOG_INFO(QStringLiteral("Scanned files processing for backup plan \"%1\" has completed").arg(name()));
    logScanCompleted(QStringLiteral("Shallow scan"));
    m_scannedFiles = 0;
    m_shallowScanInProgress = false;
    if (auto db = dbManager())
        db->clearTables(RVBackupDBManager::AuxFiles | RVBackupDBManager::AuxDirectories);
}

// --- counters

void RVBackupPlan::incPendingNotFailed(qint64 count, qint64 size)
{
    if (count <= 0 && size <= 0)
        return;
    m_transferManager->incPendingNotFailed(uint32_t(std::clamp<qint64>(count, 0, UINT32_MAX)),
                                           uint64_t(std::max<qint64>(size, 0)));
}

// The flushes may count deletions the transfer manager never counted (a file that was pending
// when its row went): the counters stop at zero.
void RVBackupPlan::decPendingNotFailed(qint64 count, qint64 size)
{
    if (count <= 0 && size <= 0)
        return;
    const uint32_t n = uint32_t(std::clamp<qint64>(count, 0, m_transferManager->pendingNotFailedCount()));
    const uint64_t bytes = std::min<uint64_t>(uint64_t(std::max<qint64>(size, 0)), m_transferManager->pendingNotFailedSize());
    m_transferManager->decPendingNotFailed(n, bytes);
}

void RVBackupPlan::decPendingFailed(qint64 count, qint64 size)
{
    if (count <= 0 && size <= 0)
        return;
    const uint32_t n = uint32_t(std::clamp<qint64>(count, 0, m_transferManager->pendingFailedCount()));
    const uint64_t bytes = std::min<uint64_t>(uint64_t(std::max<qint64>(size, 0)), m_transferManager->pendingFailedSize());
    m_transferManager->decPendingFailed(n, bytes);
}

void RVBackupPlan::correctPending(const RVDictionary &stats)
{
    incPendingNotFailed(stat(stats, RVPendingStatsNotFailedCount), stat(stats, RVPendingStatsNotFailedSize));
    decPendingNotFailed(stat(stats, RVPendingStatsDelNotFailedCount), stat(stats, RVPendingStatsDelNotFailedSize));
    decPendingFailed(stat(stats, RVPendingStatsDelFailedCount), stat(stats, RVPendingStatsDelFailedSize));
    if (m_pendingNotFailedCount.load() > 0 && m_backupState.load() == UpToDate)
        m_backupState = NotUpToDate;
}

void RVBackupPlan::fetchPending()
{
    auto db = dbManager();
    if (db) {
        try {
            // A batch under way has counted copies its catalog rows do not show yet: counts
            // taken now would be undone by its record (files counted pending twice, stored ones
            // lost from the count). The transfer thread counts again once the batch is recorded.
            // With a batch already under way the catalog is not read here at all (on a large
            // first backup the uploads run beside the scan, and one nearly always is).
            const uint64_t batches = m_transferManager->batchSequence();
            bool betweenBatches = batches % 2 == 0;
            if (betweenBatches) {
                const RVBackupDBManager::PendingFigures figures = db->pendingFiguresOfFiles();
                betweenBatches = m_transferManager->batchSequence() == batches;
                if (betweenBatches) {
                    m_transferManager->setPendingNotFailedCount(figures.notFailedCount);
                    m_transferManager->setPendingNotFailedSize(figures.notFailedSize);
                    m_transferManager->setPendingFailedCount(figures.failedCount);
                    m_transferManager->setPendingFailedSize(figures.failedSize);
                    takeStoredFiguresFromCatalog();
                }
            }
            if (!betweenBatches)
                m_transferManager->recountPendingBetweenBatches();
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        }
    }
    if (m_pendingNotFailedCount.load() > 0 && m_backupState.load() == UpToDate)
        m_backupState = NotUpToDate;
    sendProperties();
}

QString RVBackupPlan::runningMarkerPath() const
{
    return RVCatalogLocation::runningMarkerPath(id());
}

void RVBackupPlan::openDatabase()
{
    // The id names the catalog file: one that is not a plain name names nothing.
    if (!RVDestinationNameMapping::isSafePlanFolderName(id())) {
        RVLOG_ERROR(QStringLiteral("The backup plan \"%1\" has an id that cannot name its catalog").arg(name()));
        std::lock_guard lock(m_dbLock);
        m_dbManager.reset();
        return;
    }
    const QString folder = RVCatalogLocation::folder();
    if (!RVSQLDatabase::makePrivateFolder(folder))
        RVLOG_ERROR(QStringLiteral("Cannot make the folder %1").arg(folder));
    const QString path = RVCatalogLocation::catalogPath(id());
    const bool existingPlan = !newBackupPlan() && !needsReattach();
    // A new plan starts from nothing: whatever a plan of the same id left behind (its owner may
    // have been another user) is not its catalog.
    if (newBackupPlan())
        RVCatalogLocation::removeCatalog(id());

    // Changes seen by the watcher live in memory until they are scanned: after a stop that was
    // not clean, only a full scan finds those that were lost.
    const QString marker = runningMarkerPath();
    if (existingPlan && QFileInfo::exists(marker)) {
        RVLOG_WARN(QStringLiteral("Backup plan %1 did not stop cleanly: its folders are scanned again").arg(id()));
        setNeedsFullScan(true);
        m_recoverUploadsAtConnect = true;
    }
    QFile running(marker);
    if (!running.open(QIODevice::WriteOnly | QIODevice::Truncate))
        RVLOG_WARN(QStringLiteral("Cannot write %1").arg(marker));
    running.close();

    std::shared_ptr<RVBackupDBManager> db = openCatalog(path, !existingPlan);
    if (existingPlan && (!db || !db->openedSound() || !db->hadTables())) {
        // What the destination holds is the truth: set the damaged catalog aside, start a new
        // one and rebuild it from the version lists, as a reattach does, then rescan.
        RVLOG_ERROR(QStringLiteral("The catalog of backup plan %1 is missing or damaged; it is rebuilt from the destination")
                        .arg(id()));
        if (db)
            db->close();
        setAsideDamagedCatalog(path);
        m_planErrors |= RVPlanError::CatalogDamaged;
        setNeedsReattach(true);
        setNeedsFullScan(true);
        storeInMasterDB();
        db = openCatalog(path, true);
    }
    if (db) {
        try {
            QMap<QString, RVErrorInfoPtr> failed;
            db->loadFailedTransfers(failed);
            std::lock_guard lock(m_failedTransfersLock);
            m_failedTransfers = failed;
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        }
    }
    std::lock_guard lock(m_dbLock);
    m_dbManager = db;
}

std::shared_ptr<RVBackupDBManager> RVBackupPlan::openCatalog(const QString &path, bool storeOwnStatistics)
{
    std::shared_ptr<RVBackupDBManager> db = RVBackupDBManager::dbManager();
    try {
        if (storeOwnStatistics) {
            RVBackupPlanProperties own = *properties();
            db->open(path, own, false);
        } else {
            RVBackupPlanProperties loaded;
            db->open(path, loaded, true);
            setLastUpdateTime(loaded.lastUpdateTime());
            // The statistics row keeps what was last shown; the figures come from the files
            // the catalog records as stored, which a crash cannot set apart from their records.
            if (loaded.storedFilesBytes() != db->storedFilesBytes() || loaded.storedFilesCount() != db->storedFilesCount())
                RVLOG_INFO(QStringLiteral("Stored files of plan %1: %2 (%3 bytes) in the statistics, %4 (%5 bytes) in the catalog")
                               .arg(id())
                               .arg(loaded.storedFilesCount())
                               .arg(loaded.storedFilesBytes())
                               .arg(db->storedFilesCount())
                               .arg(db->storedFilesBytes()));
            m_storedFilesSize = db->storedFilesBytes();
            m_storedFilesCount = db->storedFilesCount();
        }
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        db.reset();
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
        db.reset();
    }
    return db;
}

void RVBackupPlan::setAsideDamagedCatalog(const QString &path)
{
    const QString aside = path + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (!QFileInfo::exists(path + suffix))
            continue;
        if (!QFile::rename(path + suffix, aside + suffix)) {
            RVLOG_ERROR(QStringLiteral("Cannot set %1 aside; it is removed").arg(path + suffix));
            QFile::remove(path + suffix);
        }
    }
}

std::shared_ptr<RVBackupDBManager> RVBackupPlan::dbManager() const
{
    std::lock_guard lock(m_dbLock);
    return m_dbManager;
}

// --- automatic deletion

void RVBackupPlan::autodelete(const RVFSItemArray &files, const RVFSItemArray &dirs)
{
    if (files.empty() && dirs.empty())
        return;
    auto dev = device();
    auto fileManager = dev ? dev->deviceFileManager() : nullptr;
    if (!fileManager || !dev->isConnected())
        return;
    auto &mapping = RVDirectoryMapping::sharedInstance();
    RVFSItemArray removed;
    for (const auto &file : files) {
        const QString parent = mapping.pathForDirectoryId(file->parentId());
        if (parent.isNull())
            continue;
        const QString source = RVPathUtils::joinedPath(parent, file->name());
        const auto list = readVersionList(fileManager, m_nameMapping.mapFilename(source, true));
        if (!list)
            continue;
        list->deleteVersionFiles();
        removed.push_back(file);
    }
    if (auto db = dbManager())
        db->forgetStoredFiles(removed);
    takeStoredFiguresFromCatalog();
    makePersistent();
    for (const auto &dir : dirs) {
        const QString parent = mapping.pathForDirectoryId(dir->parentId());
        if (!parent.isNull())
            fileManager->removeDirectory(m_nameMapping.mapFilename(RVPathUtils::joinedPath(parent, dir->name()), true));
    }
    sendProperties();
}

void RVBackupPlan::deletionsRecorded(const RVFSItemArray &files)
{
    if (files.empty())
        return;
    // A deletion changes neither the stored count nor an upload's time: the plan's last update
    // is what tells a restore window showing the backup to look again.
    setLastUpdateTime(QDateTime::currentDateTimeUtc());
    if (auto db = dbManager())
        db->updateBackupPlanStatistics(*properties());
    sendProperties();
}

void RVBackupPlan::destinationScannerFoundMissingFiles(const RVFSItemArray &files)
{
    if (files.empty())
        return;
    RVLOG_INFO(QStringLiteral("Backup plan \"%1\": %2 files are missing at the destination").arg(name()).arg(files.size()));
    quint64 size = 0;
    for (const auto &item : files) {
        item->setIsPending(true);
        item->setBackupOperation(0);
        item->setUpdateBackupFlags(true);
        if (auto file = std::dynamic_pointer_cast<RVFileItem>(item))
            size += file->size();
    }
    if (auto db = dbManager()) {
        db->updateFSItems(files, db->filesTable());
        db->reduceStoredFiles(files);
    }
    takeStoredFiguresFromCatalog();
    incPendingNotFailed(qint64(files.size()), qint64(size));
    makePersistent();
    storeInMasterDB();
    sendProperties();
}

QString RVBackupPlan::destinationPathForSourcePath(const QString &path)
{
    return m_nameMapping.mapFilename(path, true);
}
