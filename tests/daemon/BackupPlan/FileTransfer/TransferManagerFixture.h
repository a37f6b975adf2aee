/*
 * Test support for driving a transfer manager end to end without waiting for real delays. The
 * fixture wires the manager to a fake plan, a directory mapping and a clock that the manager and
 * the plan share. A test writes pending source files, starts the manager and polls until a
 * condition holds, while the plan's callbacks record each event under one mutex and may run a
 * test's hook. The outcome is then judged from the catalog's flags and the files in the
 * destination folder, read back as a restore would. The manager holds plain pointers into the
 * fixture, so it has to be stopped and destroyed before them.
 */
#pragma once
// A transfer manager over a real catalog and a folder destination, working for a stand-in
// plan that records what it is told and keeps failed transfers the way a plan does. Its clock
// moves only when the manager sleeps (or, when asked, a little at every reading), so delays of
// minutes pass at once.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVFileItem.h"
#include "platform/values/PlistValue.h"
#include "tests/support/Decipher.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include <unistd.h>

// Simulated time, kept as one atomic count of milliseconds so that the manager's threads and the
// test can read and advance it together. It starts at zero for each instance and only grows.
class ManualClock : public RVTransferClock {
public:
    // Ticks run at 60 per second, rounded down: 1000 ms gives 60 ticks, 16 ms gives 0 and 17 ms
    // gives 1. The step is added before the conversion, so with a step of 500 the first reading is
    // already 30.
    int64_t ticks() override { return (m_ms += m_stepMs.load()) * 60 / 1000; }
    QDateTime now() override { return m_base.addMSecs(m_ms.load()); }
    // The whole duration is added to the simulated time at once, but the thread really rests for
    // only 1 ms. That short rest lets other threads work; without it a polling loop could run
    // simulated time far ahead of them.
    void sleep(std::chrono::milliseconds duration) override
    {
        m_ms += duration.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reads the time without advancing it, unlike ticks(), so recording an event does not disturb
    // the timing under test.
    int64_t ms() const { return m_ms.load(); }
    // Milliseconds that pass at every reading of the ticks.
    void setStep(int64_t ms) { m_stepMs = ms; }

private:
    std::atomic<int64_t> m_ms{0};
    std::atomic<int64_t> m_stepMs{0};
    // A fixed starting instant in UTC, so dates derived from the clock do not depend on the
    // machine's date or time zone.
    QDateTime m_base = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc());
};

// Answers the manager's questions from plain fields and logs its notifications. Callbacks that
// have a hook copy it under the lock and call it after releasing the lock. The mutex is not
// recursive, so a hook that reads the guarded fields or calls password() would otherwise deadlock.
class StandInPlan : public RVTransferSource {
public:
    struct Stored {
        QString path;
        int64_t atMs;
    };

    std::shared_ptr<RVBackupDBManager> db;
    std::shared_ptr<RVMountableDeviceFileManager> fileManager;
    std::shared_ptr<RVFileMonitor> monitor = std::make_shared<RVFileMonitor>();
    // Has to be set before any transfer starts, because transferring() and transferFileAtPath()
    // read it without a null check. The fixture's constructor sets it to the manager's own clock,
    // so recorded times and the manager's delays agree.
    std::shared_ptr<ManualClock> clock;
    // These three are atomic because the overrides read them without the lock, so a test can
    // change them in the middle of a transfer.
    std::atomic<int> permissions{7};
    std::atomic<bool> secure{false};
    std::atomic<bool> connected{true};
    // The ids of the test process, which also owns the source files it creates.
    uid_t owner = ::geteuid();
    gid_t ownerGroup = ::getegid();

    // Everything below is guarded by `lock`.
    mutable std::mutex lock;
    QByteArray key;
    // Holds the latest record per path: a new failure replaces the old one, and success removes
    // it. The three record vectors further down keep every report, so repeated failures of one
    // file can still be counted there.
    QMap<QString, std::shared_ptr<RVErrorInfo>> failures;
    std::vector<Stored> stored;                     // transferFileAtPath, in order
    std::vector<int> batchSizes;                    // files stored per committed batch
    int persistentRecords = 0;                      // the plan's records of its batches
    std::set<pid_t> recordThreads;                  // the threads that made them
    int storedInBatch = 0;
    std::vector<std::shared_ptr<RVErrorInfo>> failedRecords, noRetryRecords, delayedRecords;
    std::vector<std::pair<int64_t, std::shared_ptr<RVTransferInfo>>> progress; // (ticks, info)
    std::vector<RVTransferRefusal> refusals;
    int paused = 0, resumed = 0, initialCompleted = 0;
    int passesOver = 0;                             // told that a pass is over and recorded
    // Lets a test check that everything copied in a pass was marked stored before the pass was
    // reported over. After batches of 3 and 2 files it is 5.
    size_t recordedWhenPassOver = 0;                // the files marked stored by then
    std::function<void(const QString &)> onStored;
    std::function<void()> onBatchRecorded;          // as the plan records a committed batch
    std::function<void()> onProgress;
    std::function<void(const QStringList &)> onRecorded; // a batch's record marked these stored

    std::shared_ptr<RVBackupDBManager> dbManager() override { return db; }
    std::shared_ptr<RVDeviceFileManagement> transferFileManager() override { return fileManager; }
    bool isDestinationConnected() override { return connected; }
    int destinationCreatorPermissions() override { return permissions; }
    uint32_t maxVersions() override { return 2; }
    bool isSecure() override { return secure; }
    uid_t sourceOwnerUID() override { return owner; }
    gid_t sourceOwnerGID() override { return ownerGroup; }
    QByteArray password() override
    {
        std::lock_guard g(lock);
        return key;
    }
    // As the plan does when its destination connects: the key opens the check value kept in
    // the plan folder, or the folder keeps none and the key is used as older versions did.
    std::shared_ptr<const RVPlanKeys> cipherKeys() override
    {
        // Goes through password(), which takes the lock for itself, so cipherKeys() must not be
        // called with the lock held. An empty key means no encryption keys at all, and the
        // settings are then not read.
        const QByteArray current = password();
        if (current.isEmpty())
            return nullptr;
        // The settings are read from the destination again on each call, so a check value written
        // there between two calls is taken into account.
        RVPersistentBackupPlanInfo settings;
        settings.load(*fileManager, QStringLiteral("/"));
        if (settings.password().isEmpty())
            return RVPlanKeys::olderFormat(current);
        return RVPlanKeys::open(current, settings.password(), settings.keyDerivation());
    }
    QString mapFilename(const QString &path, bool) override { return path; }
    std::shared_ptr<RVFileMonitor> fileMonitor() override { return monitor; }
    QMap<QString, std::shared_ptr<RVErrorInfo>> failedTransferRecords() override
    {
        std::lock_guard g(lock);
        // Returns a copy of the map, so the caller can walk it while other callbacks change the
        // original. The records themselves are shared.
        return failures;
    }

    void pendingFilesChanged() override {}
    void transferPaused() override
    {
        std::lock_guard g(lock);
        ++paused;
    }
    void transferResumed() override
    {
        std::lock_guard g(lock);
        ++resumed;
    }
    void transferring(const RVTransferInfo &info) override
    {
        std::function<void()> hook;
        {
            std::lock_guard g(lock);
            // The time is worked out from ms() with the formula of ticks(), since calling ticks()
            // here would advance the clock whenever a step is set. The info is copied because the
            // caller's object may change or go away after the call.
            progress.emplace_back(clock->ms() * 60 / 1000, std::static_pointer_cast<RVTransferInfo>(info.copy()));
            hook = onProgress;
        }
        if (hook)
            hook();
    }
    void initialUploadWillBegin() override {}
    void initialUploadCompleted() override
    {
        std::lock_guard g(lock);
        ++initialCompleted;
    }
    void transferBatchWillBegin() override {}
    void makePersistentBatch() override
    {
        std::function<void()> hook;
        {
            std::lock_guard g(lock);
            ++persistentRecords; // once for one batch's record or for several taken together
            // A set of thread ids, so its size tells how many different threads made records,
            // however many records each of them made.
            recordThreads.insert(gettid());
            hook = onBatchRecorded;
        }
        if (hook)
            hook();
    }
    // Counted in atomics outside the lock, so these two can be read without taking it.
    void destinationFlushed(bool succeeded) override { ++(succeeded ? flushesConfirmed : flushesFailed); }
    std::atomic<int> flushesConfirmed{0}, flushesFailed{0};
    void transferBatchCompleted() override
    {
        std::lock_guard g(lock);
        ++passesOver;
        recordedWhenPassOver = size_t(std::accumulate(batchSizes.begin(), batchSizes.end(), 0));
    }
    void transferFileAtPath(const QString &path, uint64_t, bool, bool, uint64_t) override
    {
        std::function<void(const QString &)> hook;
        {
            std::lock_guard g(lock);
            // Logged when the manager reports a file as transferred, which is separate from its
            // batch being recorded: that shows up in batchSizes through backupSucceeded().
            stored.push_back({path, clock->ms()});
            ++storedInBatch;
            hook = onStored;
        }
        if (hook)
            hook(path);
    }
    void backupFailed() override {}
    void backupFailedNoRetry() override {}
    void addToSnapshots(const QDateTime &) override {}
    void backupSucceeded(const QStringList &paths) override
    {
        std::function<void(const QStringList &)> hook;
        {
            std::lock_guard g(lock);
            // The files one batch's record marked stored (the next batch may be copying already).
            batchSizes.push_back(int(paths.size()));
            // A file that finally succeeds loses its earlier failure, so failedTransferRecords()
            // stops reporting it.
            for (const QString &path : paths)
                failures.remove(path);
            hook = onRecorded;
        }
        if (hook)
            hook(paths);
    }
    // As a plan does: keep the record and mark the file failed in the catalog.
    void backupsFailed(const std::vector<std::shared_ptr<RVErrorInfo>> &failed,
                       const std::vector<std::shared_ptr<RVErrorInfo>> &noRetry) override
    {
        // The catalog items are gathered under the lock, but the catalog is updated only after its
        // release, so no database work happens while other callbacks wait for the mutex.
        RVFSItemArray failedItems, noRetryItems;
        {
            std::lock_guard g(lock);
            for (const auto &info : failed) {
                failures[info->path()] = info;
                failedRecords.push_back(info);
                failedItems.push_back(itemFor(info->path()));
            }
            for (const auto &info : noRetry) {
                failures[info->path()] = info;
                noRetryRecords.push_back(info);
                noRetryItems.push_back(itemFor(info->path()));
            }
        }
        db->fsItems(failedItems, RVFSAttributesUtils::backupFlagsBackupFailedMask, 0, db->filesTable());
        // Files that are not to be retried get both marks, the failed one and the no-retry one,
        // while the others get only the first.
        db->fsItems(noRetryItems,
                    RVFSAttributesUtils::backupFlagsBackupFailedMask | RVFSAttributesUtils::backupFlagsBackupFailedNoRetryMask,
                    0, db->filesTable());
    }
    // As a plan does: keep the record, leave the file pending without a failed mark.
    void backupsDelayed(const std::vector<std::shared_ptr<RVErrorInfo>> &records) override
    {
        std::lock_guard g(lock);
        for (const auto &info : records) {
            failures[info->path()] = info;
            delayedRecords.push_back(info);
        }
    }
    void secureTransfersRefused(RVTransferRefusal reason) override
    {
        std::lock_guard g(lock);
        refusals.push_back(reason);
    }

    // Builds just enough of an item to find its catalog row: the parent directory's id and the
    // name. For "/a/b/c.txt" the last slash is at 4, giving the parent "/a/b" and the name
    // "c.txt". The path must contain a slash, otherwise the whole string would serve as both.
    static std::shared_ptr<RVFileItem> itemFor(const QString &path)
    {
        auto item = RVFileItem::fileItem();
        const int slash = int(path.lastIndexOf(QLatin1Char('/')));
        item->setParentId(RVDirectoryMapping::directoryIdForPath(path.left(slash)));
        item->setName(path.mid(slash + 1));
        return item;
    }
};

// Owns everything one test needs, with all files under a single temporary folder. Tests add files,
// drive the manager directly, wait with waitFor() and usually finish with expectConsistent().
struct TransferManagerFixture {
    TransferManagerFixture()
    {
        QDir().mkpath(sourceFolder());
        QDir().mkpath(root);
        plan.fileManager = std::make_shared<RVMountableDeviceFileManager>();
        plan.fileManager->setRootPath(root);
        plan.fileManager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
        plan.fileManager->setMountPath(QStringLiteral("/"));
        plan.fileManager->setMaxFilePathLength(4096);
        plan.db = RVBackupDBManager::dbManager();
        RVBackupPlanProperties properties;
        plan.db->open(folder.filePath(QStringLiteral("DB/plan.db")), properties, false);
        plan.clock = clock;
        QString prefix;
        // Registers each ancestor from the top down, so a source folder "/tmp/t/src" adds "/tmp",
        // then "/tmp/t", then "/tmp/t/src". Catalog items refer to their folder by the id derived
        // from its path.
        for (const QString &part : sourceFolder().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            prefix += QLatin1Char('/') + part;
            mapping.addDirectoryWithPath(prefix);
        }
        // The manager receives addresses of members, not copies, so the plan and the mapping must
        // outlive it.
        manager.setBackupPlan(&plan);
        manager.setDirectoryMapping(&mapping);
        manager.setClock(clock);
        // This state belongs to the class and so outlives a single manager. Each fixture's clock
        // starts again from zero, and a time left from an earlier test would lie in its future.
        RVTransferManager::resetProgressThrottle();
    }
    ~TransferManagerFixture()
    {
        // The manager is stopped before the catalog is closed, because its transfers work through
        // that catalog.
        manager.abort();
        plan.db->close();
    }

    QString sourceFolder() const { return folder.filePath(QStringLiteral("src")); }
    QString source(const QString &name) const { return sourceFolder() + QLatin1Char('/') + name; }
    // The source's full absolute path is repeated below the device root path given in the
    // constructor, and the two spellings of that root must stay the same. It also relies on the
    // plan's mapFilename() returning paths unchanged.
    QString destFolder() const { return root + QStringLiteral("/Ravlo/Plan") + sourceFolder(); }

    // Makes repeatable content in which each line carries its own offset, so lost, repeated or
    // swapped pieces show up in a comparison. For the name "a" and size 10 the lines are "a:0",
    // "a:4" and "a:8", 12 bytes with their line ends, cut to 10. Size 0 gives an empty array.
    static QByteArray contentFor(const QString &name, qsizetype size)
    {
        QByteArray out;
        out.reserve(size);
        const QByteArray seed = name.toUtf8() + ':';
        while (out.size() < size)
            out += seed + QByteArray::number(out.size()) + '\n';
        out.truncate(size);
        return out;
    }

    // Writes a source file and makes it pending in the catalog (a new file), as a scan would,
    // and counts it with the manager.
    void addPendingFile(const QString &name, qsizetype size)
    {
        QFile f(source(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contentFor(name, size));
        // Closing flushes the buffered bytes, so the attributes read next from the disk show the
        // full size.
        f.close();
        auto item = RVFSAttributesUtils::fileItemWithPath(source(name));
        ASSERT_TRUE(item);
        item->setParentId(RVDirectoryMapping::directoryIdForPath(sourceFolder()));
        uint32_t flags = 0;
        RVFSAttributesUtils::setBackupFlagsIsPending(flags, true);
        item->setBackupFlags(flags);
        plan.db->insertFSItems({item}, plan.db->filesTable());
        manager.incPendingNotFailed(1, uint64_t(size));
        // Reached only if the assertions above held, as a failed one returns from this function at
        // once. The list drives allDone(), strayFiles() and expectConsistent(), so a file made in
        // another way is not checked by them.
        sources.append(name);
    }

    uint32_t flagsOf(const QString &name)
    {
        auto item = plan.db->getFSItemFromTable(plan.db->filesTable(), RVDirectoryMapping::directoryIdForPath(sourceFolder()), name);
        // A file with no catalog row yields every bit set, a value that cannot pass for a finished
        // file: isPending() then answers true and allDone() stays false.
        return item ? item->backupFlags() : 0xFFFFFFFFu;
    }
    bool isPending(const QString &name) { return RVFSAttributesUtils::backupFlagsIsPending(flagsOf(name)); }

    // Reads the version list from the destination afresh on each call, so it reflects what is
    // stored there now and not what the manager holds in memory.
    std::unique_ptr<RVFileMetaContent> listOf(const QString &name)
    {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(plan.fileManager);
        list->setPath(source(name));
        list->read();
        return list;
    }

    static QByteArray decipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
    {
        return TestSupport::decipher(data, key, iv);
    }

    // Every stored version of a file, oldest first, as a restore reads it.
    QList<QByteArray> restoreAll(const QString &name, const QByteArray &key = QByteArray())
    {
        QList<QByteArray> out;
        // Before the first transfer the destination folder may not exist yet, which counts as no
        // versions.
        if (!QFileInfo::exists(destFolder()))
            return out;
        auto list = listOf(name);
        for (const auto &version : list->versions()) {
            QFile f(destFolder() + QLatin1Char('/') + list->fileNameForVersionId(version->id()));
            if (!f.open(QIODevice::ReadOnly)) {
                // A version that is listed but cannot be opened still takes a place in the result.
                // The count therefore matches the list, while the comparison of contents fails
                // visibly.
                out << QByteArray("<missing>");
                continue;
            }
            // Encryption is decided per version, with its own initialization vector, so one file
            // may have both plain and encrypted versions. The key matters only for the encrypted
            // ones.
            QByteArray data = f.readAll();
            if (version->encrypted().isValid() && PlistValue::toBool(version->encrypted()))
                data = decipher(data, key, list->ivForVersionId(version->id()));
            out << data;
        }
        return out;
    }

    // Files of the destination folder that no version list accounts for.
    QStringList strayFiles()
    {
        QSet<QString> known;
        for (const QString &name : sources) {
            auto list = listOf(name);
            // A list without versions adds nothing to the known names, so a list file left behind
            // for it is reported as stray.
            if (list->versions().empty())
                continue;
            known.insert(QFileInfo(list->metaContentFilePath()).fileName());
            for (const auto &version : list->versions())
                known.insert(list->fileNameForVersionId(version->id()));
        }
        QStringList stray;
        // Hidden and system entries are included so that leftover files whose names begin with a
        // dot are found too.
        for (const QString &name : QDir(destFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (!known.contains(name))
                stray << name;
        return stray;
    }

    // Each file is either still pending with nothing recorded for it, or done with exactly
    // `versions` stored copies (or those `versionsOf` gives it) equal to the source; no stray
    // files anywhere.
    void expectConsistent(int versions = 1, const QMap<QString, int> &versionsOf = {})
    {
        // Uses EXPECT checks throughout, so one bad file does not hide the others. It suits a
        // moment when transfers are at rest, since a file being copied could look stray or half
        // recorded.
        for (const QString &name : sources) {
            const QList<QByteArray> restored = restoreAll(name, plan.key);
            if (isPending(name)) {
                EXPECT_TRUE(restored.isEmpty()) << name.toStdString();
            } else {
                // The map overrides the count for single files: with versions 1 and an entry of 2
                // for "a", "a" needs two copies and the rest need one.
                EXPECT_EQ(restored.size(), versionsOf.value(name, versions)) << name.toStdString();
                QFile f(source(name));
                f.open(QIODevice::ReadOnly);
                // The count check above does not stop the function, and last() must not be called
                // on an empty list. Only the newest copy is compared with the source, as older
                // versions may hold earlier contents.
                if (!restored.isEmpty()) {
                    EXPECT_EQ(restored.last(), f.readAll()) << name.toStdString();
                }
            }
        }
        EXPECT_EQ(strayFiles(), QStringList());
    }

    template <typename Pred>
    static bool waitFor(Pred pred, int seconds = 60)
    {
        // The limit is in real time, not the simulated clock, on which minutes can pass within
        // milliseconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last look after the deadline catches a condition that came true during the final
        // sleep. It also means that a limit of 0 seconds still tests once.
        return pred();
    }

    // Asks the catalog, not the plan's log, so a file counts only once its pending flag is cleared
    // there. With no sources it is true at once.
    bool allDone()
    {
        for (const QString &name : sources)
            if (isPending(name))
                return false;
        return true;
    }
    size_t storedCount()
    {
        // Takes the plan's lock, so it can be polled during a transfer but must not be called by
        // code that already holds it.
        std::lock_guard g(plan.lock);
        return plan.stored.size();
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // root is derived from it, and it is removed last. The manager follows the clock, mapping and
    // plan it uses, so it is gone before they are.
    TestSupport::TemporaryFolder folder;
    QString root = folder.filePath(QStringLiteral("dest"));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RVDirectoryMapping mapping{QString()};
    StandInPlan plan;
    RVTransferManager manager;
    QStringList sources;
};
