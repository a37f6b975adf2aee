// A backup plan's changes, verification, reattach, plan settings file, password and transfer
// bookkeeping.
#include "daemon/BackupPlan/RVBackupPlan.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "daemon/BackupPlan/RVFSScanner.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/RVMasterDBManager.h"
#include "daemon/RVThreadPriority.h"
#include "daemon/server/RVClientProxy.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVKeyDerivationTurns.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVLoggedFailures.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "kit/info/RVVersionInfo.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFileInfo>

// --- changes and verification

void RVBackupPlan::modify(const RVBackupPlanInfo &info, bool changeSettings)
{
    // The flag picks which half of info is used: true takes the device settings and the name and
    // ignores the filters, false takes the filters alone and resets what the catalog derived from
    // the old ones.
    if (changeSettings) {
        {
            // The lock covers just the exchange of the members. The master database write and the
            // connection retry come after it is released.
            std::lock_guard lock(m_mutex);
            m_deviceSettings = info.deviceInfo();
            if (m_device)
                m_device->attachSettings(info.deviceInfo());
            // A new name is shown to clients; the plan folder on the destination keeps its name.
            if (!info.name().isEmpty())
                m_name = info.name();
        }
        storeInMasterDB();
        // New credentials are tried at once, not after the wait that refusals of the old built up.
        if (m_deviceConnection)
            m_deviceConnection->retrySoon();
    } else {
        // Read once, so the stop here and the restart at the end of this branch follow the same
        // answer even if the flag changes in between.
        const bool started = m_componentsStarted.load();
        auto db = dbManager();
        if (started) {
            // Transfers, scanner and catalog work are aborted before the caches and tables are
            // emptied, so work begun under the old filters does not go on while its rows are taken
            // away.
            m_transferManager->abort();
            if (m_fsScanner)
                m_fsScanner->abort();
            if (db)
                db->abort();
        }
        m_filesCache.clearItems();
        m_dirsCache.clearItems();
        // The need for a full scan is stored before rows are deleted. If the process ends halfway
        // through the deletions, the master database already says that the plan must be scanned
        // again.
        setNeedsFullScan(true);
        storeInMasterDB();
        if (db) {
            // Undoes the abort above, since the deletions that follow need a working catalog. It
            // is also called when nothing was started and so nothing was aborted.
            db->resume();
            // Pending rows were selected under the old filters and may no longer belong to the
            // plan. They are dropped from files and directories alike, and the full scan finds
            // again what the new filters let through.
            db->deleteFSItemsHavingBackupFlags(RVFSAttributesUtils::backupFlagsIsPendingMask, db->filesTable());
            db->deleteFSItemsHavingBackupFlags(RVFSAttributesUtils::backupFlagsIsPendingMask, db->directoriesTable());
            db->clearTables(RVBackupDBManager::AuxFiles | RVBackupDBManager::AuxDirectories
                            | RVBackupDBManager::FailedTransfers);
        }
        {
            std::lock_guard lock(m_mutex);
            m_inclusionFilters = info.inclusionFilters();
            m_exclusionFilters = info.exclusionFilters();
        }
        // Has to follow the exchange of both lists, and comes after the lock is released.
        setFilter();
        m_transferManager->resetPending();
        // The new filters can bring in files that were never stored, so the plan counts as not
        // fully uploaded again, whatever it had reached before.
        m_transferManager->setInitialUploadHasCompleted(false);
        m_backupState = NotUpToDate;
        if (started && m_fsScanner) {
            // Pauses are put in place before the start calls below, so a plan that may not
            // transfer, or that the user paused, does not begin to work for a moment first.
            if (!allowTransfers(true))
                m_transferManager->pause(true);
            if (m_pauseRequested.load())
                m_fsScanner->pause(false);
            m_transferManager->start();
            m_fsScanner->start();
            // Comes after start(), and does the scan that the flag set earlier in this branch asks
            // for.
            m_fsScanner->scheduleFullScan();
        }
    }
    if (m_clientProxy)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packModifyBackupPlanNotification(id(), true), uid());
    sendProperties();
}

void RVBackupPlan::verify()
{
    // A request that arrives during a verification or a full scan is dropped, not queued.
    if (m_verifyInProgress.load() || m_fullScanInProgress.load())
        return;
    RVLOG_INFO(QStringLiteral("Verification of backup plan %1 requested").arg(id()));
    // Set before the scan is scheduled, so the scan can already see from its start that it serves
    // a verification.
    m_verifyInProgress = true;
    if (m_fsScanner && m_componentsStarted.load()) {
        // A scan under way is cut short, because a verification needs one that covers everything
        // from the beginning.
        m_fsScanner->abortScan();
        m_fsScanner->scheduleFullScan();
    } else {
        // With no running scanner there is nothing to verify with now. The flag is taken back, and
        // a full scan is left owed in the master database, where the request outlives a restart,
        // though as a plain scan and not as a verification.
        m_verifyInProgress = false;
        setNeedsFullScan(true);
        storeInMasterDB();
    }
    sendProperties();
}

// Reports the two lists of changes gathered during a verification and empties them, so the next
// verification starts from nothing. A single entry in either list is enough for the error message;
// the paths themselves are logged one by one as information.
void RVBackupPlan::logVerifyResults()
{
    const QString planName = name();
    if (!m_verifyAddedFiles.empty() || !m_verifyEditedFiles.empty())
        RVLOG_ERROR(QStringLiteral("Verify for backup plan \"%1\" is complete. Found changes not detected by the file watcher")
                        .arg(planName));
    else
        RVLOG_INFO(QStringLiteral("Verify for backup plan \"%1\" is complete. All changes had been detected by the file watcher")
                       .arg(planName));
    // Items carry a parent directory id and a name, not a path. The path for the log is put
    // together from the mapping.
    auto &mapping = RVDirectoryMapping::sharedInstance();
    for (const auto &item : m_verifyAddedFiles)
        RVLOG_INFO(QStringLiteral("New added file detected by verify: \"%1\"")
                       .arg(RVPathUtils::joinedPath(mapping.pathForDirectoryId(item->parentId()), item->name())));
    m_verifyAddedFiles.clear();
    for (const auto &item : m_verifyEditedFiles)
        RVLOG_INFO(QStringLiteral("New edited file detected by verify: \"%1\"")
                       .arg(RVPathUtils::joinedPath(mapping.pathForDirectoryId(item->parentId()), item->name())));
    m_verifyEditedFiles.clear();
}

// --- plan settings file

std::shared_ptr<RVPersistentBackupPlanInfo> RVBackupPlan::persistentInfo() const
{
    auto info = RVPersistentBackupPlanInfo::persistentBackupPlanInfo();
    // Works on a copy: the secrets removed next are missing from what goes to the destination,
    // while the plan's own settings keep them.
    RVDictionary settings = deviceSettings();
    settings.remove(QStringLiteral("password"));
    settings.remove(QStringLiteral("flickrToken"));
    auto dev = device();
    {
        std::lock_guard lock(m_mutex);
        info->setName(m_name);
        info->setInclusionFilters(m_inclusionFilters);
        info->setExclusionFilters(m_exclusionFilters);
        info->setCreationDate(m_creationDate);
        info->setLastUpdateTime(m_lastUpdateTime);
        // Only the check value and how the keys are made go to the destination, never a key.
        const auto keys = dev && dev->isSecure() ? m_planKeys : nullptr;
        // An empty check value marks a backup that is not secure, and openDestinationKeys() reads
        // it that way. A secure plan without open keys would give the same empty value, which is
        // why writeSettingsFile() turns such a plan away before it gets here.
        info->setPassword(keys ? keys->checkValue() : QByteArray());
        info->setKeyDerivation(keys ? keys->derivation() : RVDictionary());
        if (m_snapshots)
            info->setSnapshots(*m_snapshots);
    }
    info->setDeviceInfo(settings);
    info->setStoredFilesCount(m_storedFilesCount.load());
    info->setStoredFilesBytes(m_storedFilesSize.load());
    // The renaming table travels in the same file as the settings; loadSettingsFile() reads it
    // back from there.
    m_nameMapping.putInSettings(*info);
    return info;
}

// Returns true only when the file was stored. The early exits for a plan without a file manager or
// without keys leave m_settingsSchedule alone, so what was owed before the call is still owed
// after it.
bool RVBackupPlan::writeSettingsFile()
{
    auto dev = device();
    auto files = dev ? dev->deviceFileManager() : nullptr;
    if (!files)
        return false;
    // A secure plan writes its settings only once its password opened the check value there
    // (or it made the keys for a folder that held none): never over another plan's.
    if (dev->isSecure() && !cipherKeys())
        return false;
    // What changes while it is written is owed again.
    m_settingsSchedule.writing();
    bool written = false;
    // Failure can show in two ways, as an exception caught by run() or as false from store(). Both
    // are reported to the schedule, so the write is tried again later.
    if (!RVLoggedFailures::run([&] { written = persistentInfo()->store(*files, QStringLiteral("/")); }) || !written) {
        m_settingsSchedule.writeFailed();
        return false;
    }
    return true;
}

// The store is driven by the renaming table, whose entries persistentInfo() puts in the same file.
// Its result is passed on unchanged.
bool RVBackupPlan::storeSettingsFile()
{
    return m_nameMapping.storeSettings();
}

// Catches up on a settings file that an earlier write failed to store or that changed since. It
// costs nothing when nothing is owed, and it leaves the debt in place while the device is not
// connected.
void RVBackupPlan::storeOwedSettingsFile()
{
    if (!m_settingsSchedule.owed())
        return;
    // A destination that is away gets them with the first write once it is back.
    if (auto dev = device(); dev && dev->isConnected())
        storeSettingsFile();
}

// Updates the time and the catalog's statistics but not the destination. The two callers decide
// about the settings file: makePersistentBatch() writes it when the schedule asks for it,
// makePersistent() writes it on each call.
void RVBackupPlan::recordStatistics()
{
    setLastUpdateTime(QDateTime::currentDateTimeUtc());
    if (auto db = dbManager())
        db->updateBackupPlanStatistics(*properties());
}

void RVBackupPlan::makePersistentBatch()
{
    recordStatistics();
    // The schedule decides whether changed figures are worth a write now, which spares the
    // destination a settings file for each batch.
    if (m_settingsSchedule.figuresChanged())
        storeSettingsFile();
}

void RVBackupPlan::makePersistent()
{
    recordStatistics();
    storeSettingsFile();
}

// Reads the settings file back in one of two ways. A reattach takes the last update time and the
// stored figures and leaves the renaming table and the backup days alone; otherwise it is the
// other way round.
void RVBackupPlan::loadSettingsFile(bool reattach)
{
    auto dev = device();
    auto files = dev ? dev->deviceFileManager() : nullptr;
    if (!files)
        return;
    auto stored = RVPersistentBackupPlanInfo::persistentBackupPlanInfo();
    // A file that is absent or cannot be read ends the call before anything is assigned, so the
    // plan keeps the values it has.
    if (!RVLoggedFailures::run([&] { stored->load(*files, QStringLiteral("/")); }))
        return;
    if (reattach) {
        // A file without a valid time does not wipe out the one the plan already knows.
        if (stored->lastUpdateTime().isValid())
            setLastUpdateTime(stored->lastUpdateTime());
        // These figures are provisional: they date from the last write of the file, and
        // reattachThread() replaces them with the catalog's once the version lists have been read.
        m_storedFilesCount = stored->storedFilesCount();
        m_storedFilesSize = stored->storedFilesBytes();
        return;
    }
    // The renaming table is replaced only by a file that was read.
    m_nameMapping.loadFromSettingsFile(*files);
    // An absent or empty list of days in the file does not replace days the plan already holds.
    if (stored->snapshots() && !stored->snapshots()->isEmpty())
        setSnapshots(stored->snapshots());
}

// --- backup days

void RVBackupPlan::setSnapshots(const std::optional<RVArray> &snapshots)
{
    std::lock_guard lock(m_mutex);
    m_snapshots = snapshots;
}

// Gives an empty array both when the days were never set and when there are none yet.
// addToSnapshots() does tell these apart, so this result cannot be used to find out whether days
// are being kept.
RVArray RVBackupPlan::snapshots() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshots.value_or(RVArray());
}

// Keeps one entry for a calendar day, holding the latest moment of that day. With 09:00 stored, a
// call with 17:30 replaces it, and a later call with 12:00 changes nothing. When no list was ever
// set, the call does nothing.
void RVBackupPlan::addToSnapshots(const QDateTime &date)
{
    std::lock_guard lock(m_mutex);
    if (!m_snapshots)
        return;
    // Days are compared in local time although entries are stored in UTC. At UTC+2, a batch at
    // 22:30 UTC on the 3rd falls at 00:30 on the 4th, and so belongs to the 4th.
    const QDate day = date.toLocalTime().date();
    for (auto &entry : *m_snapshots) {
        const QDateTime existing = PlistValue::toDate(entry);
        if (existing.toLocalTime().date() == day && existing < date) {
            // A later moment on a known day does not ask for an immediate write of the settings
            // file; only a new day, appended below, does.
            entry = date.toUTC();
            return;
        }
        if (existing.toLocalTime().date() == day)
            return;
    }
    m_snapshots->append(date.toUTC());
    // Restores by day read the days from the destination: a new one goes there with this batch.
    m_settingsSchedule.needsWriteNow();
}

// --- password

void RVBackupPlan::passwordStep(bool newPlan, uint32_t &errors)
{
    // The password goes in opposite directions: a new plan already has it in memory and puts it in
    // the password store, an existing plan fetches it from there. The bits in errors are set or
    // cleared to match, so a success removes what an earlier failed attempt left.
    const QString planId = id();
    if (newPlan) {
        const QByteArray key = password();
        if (key.isEmpty())
            errors |= RVPlanError::PasswordNotLoaded;
        try {
            RVPasswordUtils::addBackupPlanPassword(planId, key);
            errors &= ~uint32_t(RVPlanError::PasswordNotStored);
        } catch (const RVException &e) {
            // A password that could not be stored is still usable in memory, so this bit does not
            // keep the digest below from being made.
            errors |= RVPlanError::PasswordNotStored;
            RVLOG_CAUGHT(e);
        }
    } else {
        try {
            setPassword(RVPasswordUtils::fetchBackupPlanPassword(planId));
            errors &= ~uint32_t(RVPlanError::PasswordNotLoaded);
        } catch (const RVException &e) {
            errors |= RVPlanError::PasswordNotLoaded;
            RVLOG_CAUGHT(e);
        }
    }
    if (!(errors & RVPlanError::PasswordNotLoaded)) {
        // hashPassword() works in place, so it is given a copy; the plan's own password bytes must
        // stay as they are, because openDestinationKeys() derives the keys from them.
        QByteArray digest = password();
        RVPasswordUtils::hashPassword(&digest);
        setHashedPassword(digest);
    }
}

// The result says that no step threw, not that the destination took the password. A password that
// does not fit the folder still gives true here and shows as the WrongPassword error of the plan.
bool RVBackupPlan::fetchPassword()
{
    return RVLoggedFailures::run([&] {
        const QByteArray key = RVPasswordUtils::fetchBackupPlanPassword(id());
        // The digest is made before either setter runs. If the fetch or the hashing throws,
        // password and digest both keep their old values and still belong together.
        QByteArray digest = key;
        RVPasswordUtils::hashPassword(&digest);
        setPassword(key);
        setHashedPassword(digest);
        auto dev = device();
        auto files = dev && dev->isConnected() ? dev->deviceFileManager() : nullptr;
        // A secure plan must first have its new password accepted by the destination. If
        // openDestinationKeys() says no, the settings file there is left as it is.
        if (files && (!dev->isSecure() || openDestinationKeys(*files)))
            storeSettingsFile();
    });
}

bool RVBackupPlan::storePassword()
{
    return RVLoggedFailures::run([&] { RVPasswordUtils::addBackupPlanPassword(id(), password()); });
}

// Makes sure that a secure plan holds keys that fit the backup in its folder. It opens them from
// the settings file there, or makes new ones when there is neither a file nor a known key. False
// means that the plan has no keys it may use, and so must not write.
bool RVBackupPlan::openDestinationKeys(RVDeviceFileManagement &files)
{
    // This copy is what the whole call works with. Deriving keys takes time and the password may
    // be replaced meanwhile, so both helpers below compare m_password with it before they touch
    // m_planKeys.
    const QByteArray key = password();
    if (key.isEmpty())
        return false; // the password error bits say why
    // Keys are made in the owner's turn: one derivation of an account at a time.
    const RVKeyDerivationTurns::Scope derivations(uid(), QDeadlineTimer(QDeadlineTimer::Forever));
    // Drops the keys, but only while the password is still the one that was tried: keys that
    // belong to a newer password are not this call's to discard.
    auto refuse = [&](const QString &reason) {
        {
            std::lock_guard lock(m_mutex);
            if (m_password == key)
                m_planKeys.reset();
        }
        // fetch_or() returns the bits as they were before. The first refusal finds the bit clear
        // and logs; later ones find it set and stay silent until accept() clears it.
        if (!(m_planErrors.fetch_or(RVPlanError::WrongPassword) & RVPlanError::WrongPassword))
            RVLOG_ERROR(QStringLiteral("Backup plan \"%1\" writes nothing to its destination folder: %2")
                            .arg(name(), reason));
        return false;
    };
    auto accept = [&](std::shared_ptr<const RVPlanKeys> keys) {
        // Asked before the keys are moved into the member, since the local pointer is empty
        // afterwards.
        const bool authenticated = keys->authenticatesCopies();
        {
            std::lock_guard lock(m_mutex);
            if (m_password != key)
                return false; // new password bytes came meanwhile: they are compared on their own
            m_planKeys = std::move(keys);
        }
        m_planErrors &= ~RVPlanError::WrongPassword;
        // Remembered: the plan's backup is never read again as one of older versions.
        if (authenticated && !m_authenticatesCopies.exchange(true))
            storeInMasterDB();
        return true;
    };

    // Read after the turn was obtained, so keys that another call put in place while this one
    // waited are seen and not made twice.
    const auto current = cipherKeys();
    const QString settingsFile = QLatin1Char('/') + NSCommonRavloLocations::ravloBrevaneSettingsFileName();
    RVPersistentBackupPlanInfo settings;
    // From here the file decides. If it exists, its check value and derivation are compared or
    // opened; new keys come into question only when it does not exist, because fresh keys would
    // not fit copies already stored.
    if (files.existsFile(settingsFile)) {
        if (!settings.load(files, QStringLiteral("/")))
            return current != nullptr; // not readable now: keys opened before stay, none are made
        // persistentInfo() writes an empty check value for a plan that is not secure. A secure
        // plan with no keys yet must not mix its copies into such a backup; one that already holds
        // keys carries on with them.
        if (settings.password().isEmpty())
            return current ? true : refuse(QStringLiteral("it holds a backup that is not secure"));
        // An empty derivation is acceptable for a plan that is not known to authenticate its
        // copies. For one that is, it contradicts what was remembered, so no keys are opened from
        // it.
        if (settings.keyDerivation().isEmpty() && authenticatesCopies())
            return current ? true : refuse(QStringLiteral("its settings there no longer say how the plan's keys are made"));
        // The short way: if the keys in memory match both the check value and the derivation in
        // the file, nothing is derived again. Going through accept() still clears an earlier
        // WrongPassword error.
        if (current && RVPasswordUtils::password(current->checkValue(), settings.password())
            && current->derivation() == settings.keyDerivation())
            return accept(current);
        QString reason;
        // Derives the keys from the password as the file describes and tests them against its
        // check value. The reason filled in on failure becomes part of the logged refusal.
        auto keys = RVPlanKeys::open(key, settings.password(), settings.keyDerivation(), &reason);
        return keys ? accept(std::move(keys)) : refuse(reason);
    }
    // No settings there: nothing of a secure plan is stored yet, or the file went missing while
    // the keys are known (the next store writes it back).
    if (current)
        return true;
    auto keys = RVPlanKeys::create(key);
    if (!keys) {
        RVLOG_ERROR(QStringLiteral("The keys of backup plan \"%1\" could not be made").arg(name()));
        return false;
    }
    // accept() comes before the store because writeSettingsFile() turns away a secure plan that
    // has no keys. When the password changed meanwhile, the new keys are thrown away and nothing
    // is written.
    if (!accept(std::move(keys)))
        return false;
    // Puts the check value on the destination straight away if the folder is there. If it is not,
    // the keys still count as open and the file waits for a later write.
    if (files.existsDirectory(QStringLiteral("/")))
        storeSettingsFile();
    return true;
}

// --- reattach

std::unique_ptr<RVFileMetaContent> RVBackupPlan::readVersionList(const std::shared_ptr<RVDeviceFileManagement> &files,
                                                                 const QString &storedPath,
                                                                 std::shared_ptr<const RVPlanKeys> keys)
{
    // storedPath is the path of the backed-up file, not of its list. A null keys pointer is passed
    // for a plan that is not secure. Any failure to read is logged and gives null, which the
    // caller treats as a list to leave out.
    auto list = RVFileMetaContent::fileMetaContent();
    list->setDeviceFileManager(files);
    list->setPath(storedPath);
    list->setKeys(std::move(keys));
    if (!RVLoggedFailures::run([&] { list->read(); }))
        return nullptr;
    return list;
}

// Rebuilds the catalog from the version lists on the destination, then leaves a full scan to match
// it with the source. The needs-reattach flag is cleared only at the end, so an abort at any point
// leads to another attempt.
void RVBackupPlan::reattachThread()
{
    RVThreadPriority::setCurrentThreadPriority(0.2);
    RVFSItemArray files, dirs, emptyDirs;
    // The counters are members filled in by the recursion. They are reset so that the log line
    // covers this run alone.
    m_reattachChecks = ReattachChecks();
    QElapsedTimer reattaching;
    reattaching.start();
    recursiveReattach(QStringLiteral("/"), files, dirs, emptyDirs);
    RVLOG_INFO(QStringLiteral("Reattach of the backup plan \"%1\": the destination read in %2 ms, of which %3 ms checking %4 current "
                              "copies (%5 bytes) against their digests; %6 damaged")
                   .arg(name())
                   .arg(reattaching.elapsed())
                   .arg(m_reattachChecks.nanoseconds / 1000000)
                   .arg(m_reattachChecks.copies)
                   .arg(m_reattachChecks.bytes)
                   .arg(m_reattachChecks.damaged));
    auto db = dbManager();
    if (!m_shouldAbortReattach.load()) {
        RVDirectoryMapping::sharedInstance().store();
        if (db) {
            // recursiveReattach() inserts full batches itself; these calls add what remained below
            // the batch size. Empty directories are inserted here for the first time, because
            // until the last folder has been read a file could still turn up beneath one of them.
            db->insertFSItems(files, db->deletedFilesTable());
            db->recordStoredFiles(m_reattachStoredBytes);
            db->insertFSItems(dirs, db->deletedDirectoriesTable());
            db->insertFSItems(emptyDirs, db->deletedDirectoriesTable());
        }
    }
    m_reattachStoredBytes.clear();
    // Asked a second time, since the abort may have come during the insertions above. Rows already
    // inserted stay; the flags do not change.
    if (m_shouldAbortReattach.load())
        return; // needs-reattach stays set: the next start reattaches again
    // What the lists hold, rather than what the settings file said when it was last written.
    takeStoredFiguresFromCatalog();
    // Both flags change before the one store that follows, so the master database goes from
    // "reattach" to "full scan" in a single step. The scan is needed because the rows were entered
    // as deleted and pending.
    setNeedsReattach(false);
    setNeedsFullScan(true);
    storeInMasterDB();
    m_planErrors &= ~RVPlanError::CatalogDamaged; // rebuilt: what the destination holds is known again
    m_reattachInProgress = false;
    sendProperties();
    makePersistent();
    if (m_fsScanner)
        m_fsScanner->scheduleFullScan();
}

bool RVBackupPlan::isLeftoverTemporaryName(const QString &name)
{
    // Copies in flight (".<16 digits>"), version lists being written (".Ravlo <name>.plist.
    // <16 hex digits>.tmp") and the write test.
    static const QRegularExpression copy(QStringLiteral("^\\.[0-9]{16}$"));
    static const QRegularExpression list(QStringLiteral("^\\.Ravlo .*\\.plist\\.[0-9a-f]{16}\\.tmp$"));
    // The patterns are anchored at both ends, so only whole names match. ".1234567890123456" with
    // its 16 digits is a leftover, while ".123456789012345" with 15 is not and will be kept.
    return name == QLatin1String(".RavloTmp") || copy.match(name).hasMatch() || list.match(name).hasMatch();
}

// Walks a folder and everything below it, removing leftover temporary files. With recoverUploads
// it also opens each version list to settle an upload that was cut off.
void RVBackupPlan::sweepTemporaryFiles(const std::shared_ptr<RVDeviceFileManagement> &files, const QString &path,
                                       bool recoverUploads)
{
    QStringList fileNames, dirNames;
    // The names are read in full before anything is removed, so removals do not disturb the loop.
    files->itemsAtPath(path, fileNames, dirNames);
    for (const QString &name : fileNames) {
        const QString entry = RVPathUtils::joinedPath(path, name);
        if (recoverUploads && RVFileMetaContent::isMetaContentFile(entry)) {
            const QString filePath = RVFileMetaContent::filePathFromMetaContentPath(entry);
            // A list whose file is itself named like a list is passed over, so bookkeeping files
            // are not treated as backed-up files.
            if (RVFileMetaContent::isMetaContentFile(filePath))
                continue;
            auto list = RVFileMetaContent::fileMetaContent();
            list->setDeviceFileManager(files);
            list->setPath(filePath);
            // Held from the read until the end of this iteration. Recovery changes what was just
            // read, so no one else using this lock may alter the list in between.
            auto guard = list->lockList();
            QString error;
            try {
                list->read();
                if (!list->recoverInterruptedUpload(&error))
                    RVLOG_ERROR(error);
            } catch (const RVException &e) {
                RVLOG_CAUGHT(e); // a damaged list is made again by the next upload
            }
            continue;
        }
        if (!isLeftoverTemporaryName(name))
            continue;
        // Success is logged; a file that could not be removed stays where it is and is found again
        // by the next sweep.
        if (files->removeFile(entry))
            RVLOG_INFO(QStringLiteral("Removed the temporary file %1 left on the destination").arg(entry));
    }
    for (const QString &name : dirNames)
        sweepTemporaryFiles(files, RVPathUtils::joinedPath(path, name), recoverUploads);
}

// Handles one folder in three steps: it records the files whose version lists can be read, enters
// the subfolders as empty, then descends into them. Entering them before descending matters,
// because a file found deeper down looks for its folders in emptyDirs and moves them to dirs.
void RVBackupPlan::recursiveReattach(const QString &path, RVFSItemArray &files, RVFSItemArray &dirs,
                                     RVFSItemArray &emptyDirs)
{
    auto dev = device();
    auto fileManager = dev ? dev->deviceFileManager() : nullptr;
    if (!fileManager)
        return;
    auto db = dbManager();
    // A secure plan's lists are checked as they are read: one changed on the destination is
    // left out, and the generation of each one that holds is recorded.
    const auto keys = dev->isSecure() ? cipherKeys() : nullptr;
    QStringList fileNames, dirNames;
    fileManager->itemsAtPath(path, fileNames, dirNames);
    const QString settingsName = NSCommonRavloLocations::ravloBrevaneSettingsFileName();
    for (int i = 0; i < fileNames.size(); ++i) {
        if (m_shouldAbortReattach.load())
            return;
        const QString entry = RVPathUtils::joinedPath(path, fileNames.at(i));
        // Only version lists are looked at. A stored copy is reached through its list, so one
        // without a list gets no row.
        if (!RVFileMetaContent::isMetaContentFile(entry))
            continue;
        const auto list = readVersionList(fileManager, RVFileMetaContent::filePathFromMetaContentPath(entry), keys);
        if (!list)
            continue;
        auto last = list->lastVersion();
        // A list that reads well but holds no version describes nothing that could be restored, so
        // it is skipped.
        if (!last)
            continue;
        auto item = RVFileItem::fileItem();
        // The version is applied first and its newest metadata entry second, so the metadata has
        // the last word on fields that both set.
        last->setInFileItem(*item);
        if (last->metadata() && !last->metadata()->isEmpty() && last->metadata()->last())
            last->metadata()->last()->setInFileItem(*item);
        // A destination copied or cut off while a backup ran (a power cut) may hold a current
        // copy that is short, empty, zero-filled or holed under the name and size its list
        // gives, or one no digest vouches for (its list made again from the copies). Its size
        // and all its bytes are checked: a damaged one is recorded with no date, so the full
        // scan that follows finds the source changed and stores it again.
        QElapsedTimer checking;
        checking.start();
        const bool good = list->storedCopyIsGood(QString());
        m_reattachChecks.nanoseconds += checking.nsecsElapsed();
        ++m_reattachChecks.copies;
        // Counts the size the list gives, also for a copy that turns out to be damaged or shorter.
        m_reattachChecks.bytes += item->size();
        if (!good) {
            ++m_reattachChecks.damaged;
            RVLOG_ERROR(QStringLiteral("The current copy of %1 is damaged; the file will be stored again").arg(list->path()));
            item->setLastModifiedDate(0);
        }
        // The source has not been looked at yet, so the file is entered as deleted and pending
        // although its copy is present at the destination. The full scan after the reattach
        // settles which files still exist.
        item->setIsDeleted(true);
        item->setIsPending(true);
        item->setIsPresentAtDestination(true);
        // The list has at least one version at this point, as lastVersion() gave one, so anything
        // other than 1 means two or more.
        item->setHasMultipleVersions(list->versions().size() != 1);
        files.push_back(item);
        // The generation is recorded only for a list that passed authentication; for others 0
        // stands in its place.
        m_reattachStoredBytes.push_back(
            {item->parentId(), item->name(), list->storedBytes(), list->isAuthenticated() ? list->generation() : 0});
        if (i == 0) {
            // The folders above hold a file.
            QString prefix = path;
            // Climbs from this folder to the root. For "/a/b" it looks up "/a/b", then "/a", and
            // stops at "/". A folder that was moved by an earlier climb is no longer in emptyDirs
            // and is simply not found.
            while (!prefix.isEmpty() && prefix != QLatin1String("/")) {
                for (auto it = emptyDirs.begin(); it != emptyDirs.end(); ++it) {
                    if ((*it)->path() == prefix) {
                        if (auto d = std::dynamic_pointer_cast<RVDirectoryItem>(*it))
                            d->setIsEmpty(false);
                        dirs.push_back(*it);
                        // The entry is copied to dirs before it is erased here, and the loop must
                        // stop at once because erasing invalidates the iterator.
                        emptyDirs.erase(it);
                        break;
                    }
                }
                if (dirs.size() >= kReattachBatch && db) {
                    db->insertFSItems(dirs, db->deletedDirectoriesTable());
                    dirs.clear();
                }
                prefix = QFileInfo(prefix).path();
            }
        }
        // Keeps memory bounded on large backups. The rows go in before the stored sizes, which
        // refer to them by parent id and name. Without a catalog nothing is flushed and the arrays
        // keep growing.
        if (files.size() >= kReattachBatch && db) {
            db->insertFSItems(files, db->deletedFilesTable());
            files.clear();
            db->recordStoredFiles(m_reattachStoredBytes);
            m_reattachStoredBytes.clear();
        }
    }
    const uint64_t parentId = RVDirectoryMapping::directoryIdForPath(path);
    for (const QString &dirName : dirNames) {
        if (m_shouldAbortReattach.load())
            return;
        const QString inner = dirName == QLatin1String("Ravlo") ? RVPathUtils::joinedPath(path, dirName) : path;
        bool otherPlan = false;
        const QStringList innerDirs = fileManager->directoriesAtPath(inner);
        for (const QString &d : innerDirs)
            if (fileManager->existsFile(RVPathUtils::joinedPath(RVPathUtils::joinedPath(inner, d), settingsName))) {
                otherPlan = true;
                break;
            }
        if (otherPlan) {
            RVLOG_WARN(QStringLiteral("There is more than one backup plan in the selected destination folder."));
            continue;
        }
        auto dir = RVDirectoryItem::directoryItem();
        dir->setParentId(parentId);
        dir->setName(dirName);
        dir->setDirectoryId(RVDirectoryMapping::directoryIdForPath(RVPathUtils::joinedPath(path, dirName)));
        dir->setIsPending(true);
        dir->setIsDeleted(true);
        dir->setPath(RVPathUtils::joinedPath(path, dirName));
        // Empty is the starting assumption; the climb in the file loop corrects it when a file is
        // found below.
        dir->setIsEmpty(true);
        emptyDirs.push_back(dir);
    }
    for (const QString &dirName : dirNames) {
        if (m_shouldAbortReattach.load())
            return;
        const QString child = RVPathUtils::joinedPath(path, dirName);
        // The child's path is registered before the descent, so the ids given to items inside it
        // can be turned back into paths. The mapping is stored by reattachThread() and only if the
        // run was not aborted.
        RVDirectoryMapping::sharedInstance().addDirectoryWithPath(child);
        recursiveReattach(child, files, dirs, emptyDirs);
    }
}

// --- transfers

void RVBackupPlan::transferFileAtPath(const QString &path, quint64 size, bool hadPreviousVersions,
                                      bool sameVersionExisted, quint64 deletedVersionsSize, bool transferredFirstBatch)
{
    // Nothing is added up here: the catalog records what each file's list holds in the
    // transaction that marks the file stored, and the plan takes its figures from there once
    // the batch is recorded. A count kept here would count a copy a crash kept from its record
    // twice, and never forget a failed or pruned one.
    (void)path;
    (void)size;
    (void)hadPreviousVersions;
    (void)sameVersionExisted;
    (void)deletedVersionsSize;
    (void)transferredFirstBatch;
}

// Replaces both figures with the catalog's sums. When no catalog is open the last known figures
// stay, rather than dropping to zero.
void RVBackupPlan::takeStoredFiguresFromCatalog()
{
    if (auto db = dbManager()) {
        m_storedFilesSize = db->storedFilesBytes();
        m_storedFilesCount = db->storedFilesCount();
    }
}

void RVBackupPlan::transferFileAtPath(const QString &path, uint64_t size, bool hadPreviousVersions,
                                      bool sameVersionExisted, uint64_t deletedVersionsSize)
{
    // The forwarded call changes no figures, so the visible effect of this overload is the delayed
    // notice to clients below.
    transferFileAtPath(path, quint64(size), hadPreviousVersions, sameVersionExisted, quint64(deletedVersionsSize),
                       m_transferManager->transferredFirstBatch());
    sendPropertiesLater();
}

void RVBackupPlan::destinationFlushed(bool succeeded)
{
    if (m_deviceConnection)
        m_deviceConnection->destinationFlushed(succeeded);
}

void RVBackupPlan::backupFailed()
{
    if (m_deviceConnection)
        m_deviceConnection->backupFailed();
}

// Tells the owner's client and changes nothing in the plan: the records of the failed files are
// kept by backupsFailed().
void RVBackupPlan::backupFailedNoRetry()
{
    if (m_clientProxy)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packBackupFailedNoRetryNotification(id()), uid());
}

// Records failures in three places, in this order: the table in memory, the catalog, then the
// clients. Files in both lists are marked as failed, and those in noRetry get an additional mark.
void RVBackupPlan::backupsFailed(const std::vector<std::shared_ptr<RVErrorInfo>> &retry,
                                 const std::vector<std::shared_ptr<RVErrorInfo>> &noRetry)
{
    // Becomes false only when there is no catalog. In that case the failures are kept in memory
    // but clients hear nothing; after an exception they still get the plan's properties.
    bool catalogOpen = true;
    RVLoggedFailures::run([&] {
        std::vector<RVErrorInfoPtr> inserts, updates;
        RVFSItemArray failedItems, noRetryItems;
        {
            std::lock_guard lock(m_failedTransfersLock);
            // Sorts each record into updates or inserts by whether its path already has one, which
            // must be decided before the record is put in the table. Records that are null or have
            // no path are skipped, as the path is the key.
            auto take = [&](const std::vector<std::shared_ptr<RVErrorInfo>> &list, RVFSItemArray &items) {
                for (const auto &record : list) {
                    if (!record || record->path().isEmpty())
                        continue;
                    RVLOG_INFO(record->expandedMessage());
                    (m_failedTransfers.contains(record->path()) ? updates : inserts).push_back(record);
                    m_failedTransfers.insert(record->path(), record);
                    auto item = RVFileItem::fileItem();
                    const QFileInfo info(record->path());
                    // The catalog finds a file by parent id and name, so the path is split into
                    // these two and nothing else is filled in.
                    item->setParentId(RVDirectoryMapping::directoryIdForPath(info.path()));
                    item->setName(info.fileName());
                    items.push_back(item);
                }
            };
            take(retry, failedItems);
            take(noRetry, noRetryItems);
        }
        auto db = dbManager();
        if (!db) {
            catalogOpen = false;
            return;
        }
        // Files that will not be retried are given both masks and so count among the failed ones
        // too. numberOfFailedFilesNoRetry() uses the second mask to count them separately.
        const uint32_t failed = RVFSAttributesUtils::backupFlagsBackupFailedMask;
        const uint32_t noRetryMask = RVFSAttributesUtils::backupFlagsBackupFailedNoRetryMask;
        if (!failedItems.empty())
            db->fsItems(failedItems, failed, 0, db->filesTable());
        if (!noRetryItems.empty())
            db->fsItems(noRetryItems, failed | noRetryMask, 0, db->filesTable());
        if (!updates.empty())
            db->updateFailedTransfers(updates);
        if (!inserts.empty())
            db->insertFailedTransfers(inserts);
        // Sent after the catalog calls, so an exception in one of those skips the events as well.
        sendFailedTransferEvents(inserts, updates, {});
    });
    if (catalogOpen)
        sendPropertiesLater();
}

// Records why files are waiting without marking them as failed in the files table, which is the
// difference from backupsFailed(). The clients are told even when no catalog is open.
void RVBackupPlan::backupsDelayed(const std::vector<std::shared_ptr<RVErrorInfo>> &failures)
{
    RVLoggedFailures::run([&] {
        std::vector<RVErrorInfoPtr> inserts, updates;
        {
            std::lock_guard lock(m_failedTransfersLock);
            for (const auto &record : failures) {
                if (!record || record->path().isEmpty())
                    continue;
                // The iterator is used for both the comparison and the choice of list before
                // insert() is called, since inserting may invalidate it.
                const auto known = m_failedTransfers.constFind(record->path());
                if (known != m_failedTransfers.constEnd() && known.value() && known.value()->message() == record->message())
                    continue; // tried again while the cause holds: nothing new to tell
                RVLOG_INFO(record->expandedMessage());
                (known != m_failedTransfers.constEnd() ? updates : inserts).push_back(record);
                m_failedTransfers.insert(record->path(), record);
            }
        }
        if (auto db = dbManager()) {
            if (!updates.empty())
                db->updateFailedTransfers(updates);
            if (!inserts.empty())
                db->insertFailedTransfers(inserts);
        }
        sendFailedTransferEvents(inserts, updates, {});
        // An update leaves the number of failed paths as it was, so the properties are sent only
        // when a new path joined the table.
        if (!inserts.empty())
            sendPropertiesLater();
    });
}

void RVBackupPlan::sendFailedTransferEvents(const std::vector<RVErrorInfoPtr> &added, const std::vector<RVErrorInfoPtr> &updated,
                                            const std::vector<RVErrorInfoPtr> &removed)
{
    // Each record goes out as its own notification to the plan's owner. Without a client proxy the
    // events are dropped, not kept for later.
    if (!m_clientProxy)
        return;
    const QString planId = id();
    for (const auto &record : added)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packAddedFailedTransferNotification(*record, planId), uid());
    for (const auto &record : updated)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packUpdatedFailedTransferNotification(*record, planId), uid());
    for (const auto &record : removed)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packRemovedFailedTransferNotification(*record, planId), uid());
}

void RVBackupPlan::backupSucceeded(const QStringList &paths)
{
    forgetFailedTransfers(paths);
}

void RVBackupPlan::removeFailedTransfers(const RVFSItemArray &files)
{
    if (files.empty())
        return;
    {
        // A quick way out that avoids building paths when no failure is known. The block ends
        // before forgetFailedTransfers() is called, because that takes the same lock.
        std::lock_guard lock(m_failedTransfersLock);
        if (m_failedTransfers.isEmpty())
            return;
    }
    auto &mapping = RVDirectoryMapping::sharedInstance();
    QStringList paths;
    for (const auto &item : files)
        paths.append(RVPathUtils::joinedPath(mapping.pathForDirectoryId(item->parentId()), item->name()));
    forgetFailedTransfers(paths);
}

// Removes the given paths from the table in memory, then from the catalog, and tells the clients.
// Paths without a recorded failure are passed over, so a caller may hand in a whole batch of
// stored files.
void RVBackupPlan::forgetFailedTransfers(const QStringList &paths)
{
    QStringList removed;
    std::vector<RVErrorInfoPtr> records;
    {
        std::lock_guard lock(m_failedTransfersLock);
        for (const QString &path : paths) {
            const auto found = m_failedTransfers.constFind(path);
            if (found == m_failedTransfers.constEnd())
                continue;
            // The record is copied out before the entry is removed, because the event below needs
            // it. An entry with a null record is removed all the same, but no event is sent for
            // it.
            if (found.value())
                records.push_back(found.value());
            m_failedTransfers.remove(path);
            removed.append(path);
        }
    }
    if (!removed.isEmpty())
        if (auto db = dbManager())
            db->deleteFailedTransfers(removed);
    // Runs even if none of the paths had failed: backupSucceeded() comes through here, and newly
    // stored files change the figures.
    takeStoredFiguresFromCatalog();
    sendFailedTransferEvents({}, {}, records);
    if (!removed.isEmpty())
        sendPropertiesLater();
}

// Zero also stands for "not known": it is the answer when no catalog is open and when the query
// throws, which is logged.
quint32 RVBackupPlan::numberOfFailedFilesNoRetry()
{
    auto db = dbManager();
    if (!db)
        return 0;
    const uint32_t mask = RVFSAttributesUtils::backupFlagsBackupFailedNoRetryMask;
    try {
        return db->numberOfFSItemsFromTable(db->filesTable(), mask, 0);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
    return 0;
}

RVDictionary RVBackupPlan::queryFailedTransfers()
{
    // A copy taken under the lock: the transfer thread may change the table meanwhile.
    RVDictionary answer;
    // Held until the answer is complete. The result is keyed by file path, and entries with a null
    // record are left out.
    std::lock_guard lock(m_failedTransfersLock);
    for (auto it = m_failedTransfers.cbegin(); it != m_failedTransfers.cend(); ++it)
        if (it.value())
            answer.insert(it.key(), it.value()->toDictionary(false));
    return answer;
}
