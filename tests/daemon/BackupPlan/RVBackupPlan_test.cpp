// A plan over a real folder destination (the internal-disk device) and real source folders:
// scans reach the catalog as pending work, unlisted folders are never taken for deleted,
// and a reattach rebuilds the catalog from what the destination holds.
#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVTestSeams.h"
#include "kit/info/RVGlobalSettingsInfo.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "kit/info/RVPlanError.h"
#include "kit/info/RVVersionInfo.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// These tests steer the plans by the switches of the daemon built for the tests (a shorter
// destination check period, early hand-overs of a scan).
[[maybe_unused]] const bool kTestSeamsOn = (RVTestSeams::enable(), true);
} // namespace

namespace {

const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

bool waitFor(const std::function<bool()> &condition, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

void writeFile(const QString &path, const QByteArray &content = QByteArray("data"))
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

struct PlanFixture {
    TestSupport::TemporaryFolder folder;
    QString source;
    QString destination;
    std::shared_ptr<RVBackupPlan> plan;

    PlanFixture()
    {
        qputenv("RAVLO_ROOT", QFile::encodeName(folder.path()));
        source = folder.filePath(QStringLiteral("home/docs"));
        destination = folder.filePath(QStringLiteral("dest"));
        QDir().mkpath(source);
        QDir().mkpath(destination);
    }
    ~PlanFixture()
    {
        if (plan)
            plan->stop();
    }

    RVBackupPlanInfo info(const QString &id, const QString &name) const
    {
        RVBackupPlanInfo info;
        info.setId(id);
        info.setName(name);
        info.setUID(::getuid());
        info.setGID(::getgid());
        info.setDeviceInfo({{QStringLiteral("classId"), kInternalDisk},
                            {QStringLiteral("mountPath"), QStringLiteral("/")},
                            {QStringLiteral("destinationDirectory"), destination},
                            {QStringLiteral("doNotUseRavloPathComponent"), true}});
        info.setInclusionFilters(RVBackupFilterList{RVDirectoryFilter::directoryFilterWithDirectory(source)});
        info.setExclusionFilters(RVBackupFilterList{});
        return info;
    }

    void start(const RVBackupPlanInfo &definition, bool newPlan)
    {
        plan = RVBackupPlan::backupPlan();
        plan->initWithInfo(definition);
        ASSERT_TRUE(plan->start(newPlan));
    }

    bool scanIdle() const
    {
        return !plan->needsFullScan() && plan->scanState() == RVBackupPlan::NoFullScan && !plan->reattachInProgress();
    }

    // Files rows of the catalog by name.
    QStringList catalogNames(const RVFSItemTablePtr &table) const
    {
        QStringList names;
        auto db = plan->dbManager();
        uint32_t start = 0;
        for (const auto &item : db->getFSItemsFromTable_forAttributes(table, 0xFFFFFFFFu, false, start, 100000))
            names.append(item->name());
        names.sort();
        return names;
    }
};

bool haveInternalDisk()
{
    return RVDevicesFactory::sharedInstance().knownDeviceClassIds().indexOf(kInternalDisk) >= 0;
}

} // namespace

TEST(RVBackupPlan, NewPlanScansItsFoldersIntoPendingWorkAndKeepsUnlistedFoldersAlive)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    PlanFixture f;
    writeFile(f.source + QStringLiteral("/a.txt"), "aaaa");
    writeFile(f.source + QStringLiteral("/sub/b.txt"), "bb");
    writeFile(f.source + QStringLiteral("/locked/c.txt"), "c");
    writeFile(f.folder.filePath(QStringLiteral("home/outside.txt")));
    ASSERT_NO_FATAL_FAILURE(f.start(f.info(QStringLiteral("plan-1"), QStringLiteral("Docs")), true));

    // Uploads start as soon as files are pending: what the scans found is counted as pending,
    // failed or stored, read between two batches.
    const auto accounted = [&f]() -> quint64 {
        RVTransferManager &transfers = *f.plan->transferManager();
        for (;;) {
            const uint64_t batches = transfers.batchSequence();
            const quint64 sum = quint64(f.plan->pendingNotFailedCount()) + transfers.pendingFailedCount() + f.plan->storedFilesCount();
            if (batches % 2 == 0 && transfers.batchSequence() == batches)
                return sum;
            QThread::msleep(5);
        }
    };

    // The first full scan: every file of the plan's folder is pending, nothing else.
    ASSERT_TRUE(waitFor([&] { return f.scanIdle() && accounted() == 3; })) << "accounted " << accounted();
    EXPECT_EQ(f.catalogNames(f.plan->dbManager()->filesTable()), (QStringList{"a.txt", "b.txt", "c.txt"}));

    // The destination got the plan folder and its settings file, without the key.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(f.destination + QStringLiteral("/Docs/.RavloBackupPlanSettings.plist")); }));
    EXPECT_TRUE(f.plan->properties()->connected());
    EXPECT_EQ(f.plan->errors(), 0u);

    // A new file in a folder is found by a shallow scan of that folder.
    writeFile(f.source + QStringLiteral("/sub/d.txt"), "ddd");
    f.plan->detectedChangesAtPath(f.source + QStringLiteral("/sub"));
    ASSERT_TRUE(waitFor([&] { return accounted() == 4; })) << "accounted " << accounted();

    // A folder that cannot be listed (made unreadable; as root the scan reads with the owner's
    // rights, here a folder whose volume is gone is the same case) keeps its files.
    if (::getuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(f.source + QStringLiteral("/locked")).constData(), 0), 0);
        f.plan->detectedChangesAtPath(f.source);
        const uint64_t fullScans = f.plan->fullScansCompleted();
        f.plan->scheduleFullScan();
        ASSERT_TRUE(waitFor([&] { return f.plan->fullScansCompleted() > fullScans && f.scanIdle(); }));
        EXPECT_EQ(accounted(), 4u);
        EXPECT_TRUE(f.catalogNames(f.plan->dbManager()->filesTable()).contains(QStringLiteral("c.txt")))
            << f.catalogNames(f.plan->dbManager()->filesTable()).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(f.catalogNames(f.plan->dbManager()->deletedFilesTable()).isEmpty())
            << f.catalogNames(f.plan->dbManager()->deletedFilesTable()).join(QLatin1Char(' ')).toStdString();
        ::chmod(QFile::encodeName(f.source + QStringLiteral("/locked")).constData(), 0755);
    }

    // A file removed from a folder that was listed is deleted (and, had it not been stored yet,
    // no longer waits).
    QFile::remove(f.source + QStringLiteral("/a.txt"));
    f.plan->detectedChangesAtPath(f.source);
    // The row goes in the scan's record; the pending count is corrected just after it.
    ASSERT_TRUE(waitFor([&] {
        return !f.catalogNames(f.plan->dbManager()->filesTable()).contains(QStringLiteral("a.txt"))
               && quint64(f.plan->pendingNotFailedCount()) + f.plan->transferManager()->pendingFailedCount() <= 3u;
    })) << "pending " << f.plan->pendingNotFailedCount() << " + failed " << f.plan->transferManager()->pendingFailedCount();
}

TEST(RVBackupPlan, UnsafePlanNamesNeverNameAFolderOnTheDestination)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    PlanFixture f;
    for (const QString &name : {QStringLiteral("../up"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".hidden")}) {
        auto plan = RVBackupPlan::backupPlan();
        plan->initWithInfo(f.info(QStringLiteral("bad"), name));
        EXPECT_FALSE(plan->start(true)) << qPrintable(name);
        plan->stop();
    }
    EXPECT_TRUE(QDir(f.destination).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(RVBackupPlan, StopDuringOrAfterAReattachReturns)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    PlanFixture f;
    QDir().mkpath(f.destination + QStringLiteral("/Docs"));
    RVBackupPlanInfo definition = f.info(QStringLiteral("plan-r"), QStringLiteral("Docs"));
    definition.setNeedsReattach(true);
    ASSERT_NO_FATAL_FAILURE(f.start(definition, false));
    ASSERT_TRUE(waitFor([&] { return !f.plan->reattachInProgress(); }));
    QDeadlineTimer deadline(10000);
    f.plan->stop();
    EXPECT_FALSE(deadline.hasExpired());
    EXPECT_FALSE(f.plan->needsReattach());
}

TEST(RVBackupPlan, FilesItsOwnerCannotReadStayOutOfTheCatalog)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root to give files to other owners";
    PlanFixture f;
    const uid_t owner = 4242;
    const gid_t group = 4242;
    for (const QString &folder : {f.folder.path(), f.folder.filePath(QStringLiteral("home")), f.source})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    struct Entry {
        const char *name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool kept;
    };
    // The owner's, group and other bits decide; a link is judged by what it points to.
    const Entry entries[] = {
        {"mine.txt", owner, group, 0600, true},       {"mine-locked.txt", owner, group, 0060, false},
        {"group.txt", 0, group, 0640, true},          {"others.txt", 0, 0, 0644, true},
        {"private.txt", 0, 0, 0600, false},           {"group-locked.txt", 0, group, 0604, false},
    };
    for (const Entry &e : entries) {
        const QString path = f.source + QLatin1Char('/') + QLatin1String(e.name);
        writeFile(path);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), e.uid, e.gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), e.mode), 0);
    }
    ASSERT_EQ(::symlink("private.txt", QFile::encodeName(f.source + QStringLiteral("/link-to-private")).constData()), 0);
    ASSERT_EQ(::symlink("others.txt", QFile::encodeName(f.source + QStringLiteral("/link-to-others")).constData()), 0);

    RVBackupPlanInfo definition = f.info(QStringLiteral("plan-p"), QStringLiteral("Rights"));
    definition.setUID(owner);
    definition.setGID(group);
    ASSERT_NO_FATAL_FAILURE(f.start(definition, true));
    ASSERT_TRUE(waitFor([&] { return f.scanIdle() && f.plan->pendingNotFailedCount() > 0; }));
    QStringList kept;
    for (const Entry &e : entries)
        if (e.kept)
            kept.append(QLatin1String(e.name));
    kept.append(QStringLiteral("link-to-others"));
    kept.sort();
    EXPECT_EQ(f.catalogNames(f.plan->dbManager()->filesTable()), kept);
}

namespace {

// Starts a new plan over three files and waits until the destination holds them all.
void backUpThreeFiles(PlanFixture &f, const QString &planId)
{
    writeFile(f.source + QStringLiteral("/a.txt"), "alpha");
    writeFile(f.source + QStringLiteral("/sub/b.txt"), "bravo!");
    writeFile(f.source + QStringLiteral("/sub/deeper/c.txt"), "charlie");
    ASSERT_NO_FATAL_FAILURE(f.start(f.info(planId, QStringLiteral("Docs")), true));
    ASSERT_TRUE(waitFor([&] { return f.scanIdle() && f.plan->pendingNotFailedCount() == 0 && f.plan->storedFilesCount() == 3; },
                        60000))
        << "pending " << f.plan->pendingNotFailedCount() << " stored " << f.plan->storedFilesCount();
    f.plan->stop();
}

// What a restore of each file's current version gives, read from the destination.
QMap<QString, QByteArray> storedCurrentVersions(const PlanFixture &f)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("sub/deeper/c.txt")}) {
        QFile file(f.destination + QStringLiteral("/Docs") + f.source + QLatin1Char('/') + name);
        out.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>"));
    }
    return out;
}

const QMap<QString, QByteArray> kThreeFiles{{QStringLiteral("a.txt"), "alpha"},
                                            {QStringLiteral("sub/b.txt"), "bravo!"},
                                            {QStringLiteral("sub/deeper/c.txt"), "charlie"}};

} // namespace

// A catalog found missing, empty or damaged at start is set aside and rebuilt from the
// destination: the plan says so while it works, nothing is uploaded twice, the counters
// come out right and every stored version stays.
TEST(RVBackupPlan, DamagedCatalogAtStartIsRebuiltFromTheDestination)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    qputenv("RAVLO_CONNECTION_CHECK_MS", "200");
    const std::function<void(const QString &)> damages[] = {
        [](const QString &path) { QFile::remove(path); },
        [](const QString &path) { QFile::resize(path, 0); },
        [](const QString &path) { QFile::resize(path, QFileInfo(path).size() / 2); },
        [](const QString &path) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(100);
            file.write(QByteArray(int(file.size()) - 200, '\xA5'));
        },
    };
    int which = 0;
    for (const auto &damage : damages) {
        SCOPED_TRACE(which++);
        PlanFixture f;
        ASSERT_NO_FATAL_FAILURE(backUpThreeFiles(f, QStringLiteral("plan-d")));
        const QString catalog = f.folder.filePath(QStringLiteral("var/lib/ravlo/DB/Catalogs/plan-d.db"));
        ASSERT_TRUE(QFile::exists(catalog));
        damage(catalog);

        RVBackupPlanInfo definition = f.info(QStringLiteral("plan-d"), QStringLiteral("Docs"));
        f.plan = RVBackupPlan::backupPlan();
        f.plan->initWithInfo(definition);
        ASSERT_TRUE(f.plan->start(false));
        // While the catalog is rebuilt the plan says why.
        EXPECT_TRUE(f.plan->needsReattach() || f.plan->reattachInProgress() || f.plan->needsFullScan());
        ASSERT_TRUE(waitFor([&] {
            return f.scanIdle() && !f.plan->needsReattach() && f.catalogNames(f.plan->dbManager()->filesTable()).size() == 3;
        }, 60000));
        EXPECT_EQ(f.plan->properties()->backupPlanErrors() & RVPlanError::CatalogDamaged, 0u);
        EXPECT_TRUE(waitFor([&] { return f.plan->pendingNotFailedCount() == 0; }, 30000));
        EXPECT_EQ(f.plan->storedFilesCount(), 3u);
        EXPECT_EQ(storedCurrentVersions(f), kThreeFiles);
        // Still one version each: nothing was stored again.
        auto files = f.plan->device()->deviceFileManager();
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(files);
        list->setPath(f.source + QStringLiteral("/a.txt"));
        list->read();
        EXPECT_EQ(list->versions().size(), 1u);
        f.plan->stop();
    }
}

// A change seen just before a crash was held only in memory: after a stop that was not clean
// the plan scans again and backs it up; the counters come from the catalog; copies cut off by
// the crash are swept from the destination when it connects.
TEST(RVBackupPlan, UncleanStopIsCaughtUpAtTheNextStart)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    qputenv("RAVLO_CONNECTION_CHECK_MS", "200");
    PlanFixture f;
    ASSERT_NO_FATAL_FAILURE(backUpThreeFiles(f, QStringLiteral("plan-u")));
    const QString db = f.folder.filePath(QStringLiteral("var/lib/ravlo/DB/Catalogs"));
    EXPECT_FALSE(QFile::exists(db + QStringLiteral("/plan-u.running"))) << "a clean stop leaves no mark";

    // The crash: the running mark stays, a late edit was never scanned, the stored count
    // drifted and an upload left its temporary copies behind.
    writeFile(db + QStringLiteral("/plan-u.running"), QByteArray());
    writeFile(f.source + QStringLiteral("/sub/late.txt"), "late edit");
    {
        auto catalog = RVBackupDBManager::dbManager();
        RVBackupPlanProperties drifted;
        drifted.setStoredFilesCount(7);
        catalog->open(db + QStringLiteral("/plan-u.db"), drifted, false);
        catalog->close();
    }
    const QString planFolder = f.destination + QStringLiteral("/Docs") + f.source;
    const QStringList leftovers{planFolder + QStringLiteral("/.1234567890123456"),
                                planFolder + QStringLiteral("/sub/.Ravlo b.txt.plist.0123456789abcdef.tmp"),
                                f.destination + QStringLiteral("/Docs/.RavloTmp")};
    for (const QString &path : leftovers)
        writeFile(path, "partial");
    writeFile(planFolder + QStringLiteral("/.keep-me"), "not ours"); // looks hidden, is no leftover
    // Two uploads killed between their renames: the current copies of a.txt and b.txt already
    // carry their dated names, and b.txt's new copy (never recorded) took the plain name. The
    // sources did not change, so only the start can put them right.
    QStringList datedNames;
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}) {
        auto list = RVFileMetaContent::fileMetaContent();
        auto fm = RVMountableDeviceFileManager::fileManager();
        fm->setRootPath(f.destination);
        fm->setDeviceRootPath(QStringLiteral("Docs"));
        list->setDeviceFileManager(fm);
        list->setPath(f.source + QLatin1Char('/') + name);
        ASSERT_NO_THROW(list->read());
        const QString plain = planFolder + QLatin1Char('/') + name;
        const QString dated = QFileInfo(plain).path() + QLatin1Char('/') + list->lastVersionDatedFileName();
        ASSERT_TRUE(QFile::rename(plain, dated));
        datedNames.append(dated);
    }
    writeFile(planFolder + QStringLiteral("/sub/b.txt"), "the new copy nobody recorded");

    ASSERT_NO_FATAL_FAILURE(f.start(f.info(QStringLiteral("plan-u"), QStringLiteral("Docs")), false));
    EXPECT_EQ(f.plan->storedFilesCount(), 3u);
    ASSERT_TRUE(waitFor([&] { return f.scanIdle() && f.plan->pendingNotFailedCount() == 0 && f.plan->storedFilesCount() == 4; },
                        60000))
        << "pending " << f.plan->pendingNotFailedCount() << " stored " << f.plan->storedFilesCount();
    QFile late(planFolder + QStringLiteral("/sub/late.txt"));
    ASSERT_TRUE(late.open(QIODevice::ReadOnly));
    EXPECT_EQ(late.readAll(), QByteArray("late edit"));
    EXPECT_EQ(storedCurrentVersions(f), kThreeFiles);
    for (const QString &dated : datedNames)
        EXPECT_FALSE(QFile::exists(dated)) << qPrintable(dated);
    for (const QString &path : leftovers)
        EXPECT_FALSE(QFile::exists(path)) << qPrintable(path);
    EXPECT_TRUE(QFile::exists(planFolder + QStringLiteral("/.keep-me")));
}

namespace {

// The bytes of every version the destination's lists record, read from the destination.
quint64 bytesTheListsHold(const PlanFixture &f)
{
    const QString root = f.destination + QStringLiteral("/Docs");
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(f.destination);
    fm->setDeviceRootPath(QStringLiteral("Docs"));
    quint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(root.size());
        if (!RVFileMetaContent::isMetaContentFile(relative))
            continue;
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(RVFileMetaContent::filePathFromMetaContentPath(relative));
        try {
            list->read();
        } catch (const RVException &) {
            return ~quint64(0); // being written: not a figure to compare
        }
        total += list->storedBytes();
    }
    return total;
}

void setAutodelete(bool on)
{
    auto settings = RVGlobalSettingsInfo::globalSettingsInfo();
    settings->setUid(::getuid());
    settings->setAutodelete(on);
    RVGlobalSettings::sharedInstance().setUserSettings(settings);
}

} // namespace

// The stored bytes a user sees are what the destination's version lists hold: after versions
// beyond the limit are dropped, after a removed file's versions are deleted, and after a kill
// between a copy and its record, when the statistics kept at the last clean moment are stale
// and the upload is done again.
TEST(RVBackupPlan, StoredBytesAreWhatTheDestinationHolds)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    qputenv("RAVLO_CONNECTION_CHECK_MS", "200");
    PlanFixture f;
    RVBackupPlanInfo definition = f.info(QStringLiteral("plan-b"), QStringLiteral("Docs"));
    RVDictionary device = definition.deviceInfo();
    device.insert(QStringLiteral("keepUpVersions"), true);
    device.insert(QStringLiteral("numberOfVersions"), 1); // the current copy and one older
    definition.setDeviceInfo(device);
    // Nothing pending, and the plan's figures those of the lists (of `bytes`, when given: a
    // batch's lists are named as its record is made, so both may lag its copies for a moment).
    const auto settled = [&](quint32 stored, quint64 bytes = 0) {
        return waitFor([&] {
            return f.scanIdle() && f.plan->pendingNotFailedCount() == 0 && f.plan->storedFilesCount() == stored
                   && f.plan->storedFilesSize() == bytesTheListsHold(f) && (bytes == 0 || f.plan->storedFilesSize() == bytes);
        }, 60000);
    };
    const auto why = [&] {
        return QStringLiteral("plan says %1 bytes, the lists hold %2, pending %3")
            .arg(f.plan->storedFilesSize()).arg(bytesTheListsHold(f)).arg(f.plan->pendingNotFailedCount()).toStdString();
    };

    writeFile(f.source + QStringLiteral("/a.txt"), "alpha");
    writeFile(f.source + QStringLiteral("/sub/b.txt"), "bravo!");
    writeFile(f.source + QStringLiteral("/sub/c.txt"), "charlie");
    ASSERT_NO_FATAL_FAILURE(f.start(definition, true));
    ASSERT_TRUE(settled(3, 18)) << why();

    const auto stored = [&](const QString &name) {
        QFile file(f.destination + QStringLiteral("/Docs") + f.source + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Three edits of one file: the oldest versions go with the limit.
    for (const QByteArray &content : {QByteArray("alpha, again"), QByteArray("alpha 3"), QByteArray("alpha, the fourth one")}) {
        QThread::msleep(1100); // a new second: a new dated name
        writeFile(f.source + QStringLiteral("/a.txt"), content);
        f.plan->detectedChangesAtPath(f.source);
        ASSERT_TRUE(waitFor([&] { return stored(QStringLiteral("a.txt")) == content; }, 30000)) << content.constData();
    }
    ASSERT_TRUE(settled(3, 7 + 21 + 6 + 7)) << why();

    // A removed file with automatic deletion: its versions leave the destination and the sum.
    setAutodelete(true);
    QFile::remove(f.source + QStringLiteral("/sub/b.txt"));
    f.plan->detectedChangesAtPath(f.source + QStringLiteral("/sub"));
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(f.destination + QStringLiteral("/Docs") + f.source + QStringLiteral("/sub/b.txt")); }, 30000));
    setAutodelete(false);
    ASSERT_TRUE(settled(2, 7 + 21 + 7)) << why();

    // A second version of c.txt reaches the destination, then the daemon is killed before the
    // batch is recorded: the catalog still has c.txt pending with its one-version size, and
    // the statistics row holds whatever was written last.
    QThread::msleep(1100);
    writeFile(f.source + QStringLiteral("/sub/c.txt"), "charlie two");
    f.plan->detectedChangesAtPath(f.source + QStringLiteral("/sub"));
    const quint64 truth = 7 + 21 + 7 + 11;
    ASSERT_TRUE(waitFor([&] { return stored(QStringLiteral("sub/c.txt")) == "charlie two"; }, 30000)) << why();
    // The copy takes the plain name just before the list records it.
    ASSERT_TRUE(waitFor([&] { return bytesTheListsHold(f) == truth; }, 30000)) << why();
    ASSERT_TRUE(settled(2)) << why();
    f.plan->stop();
    const QString db = f.folder.filePath(QStringLiteral("var/lib/ravlo/DB/Catalogs"));
    writeFile(db + QStringLiteral("/plan-b.running"), QByteArray());
    {
        auto catalog = RVBackupDBManager::dbManager();
        RVBackupPlanProperties drifted;
        drifted.setStoredFilesCount(2);
        drifted.setStoredFilesBytes(999999);
        catalog->open(db + QStringLiteral("/plan-b.db"), drifted, false);
        const auto rows = catalog->getFSItemsFromTable_havingPaths(catalog->filesTable(), {f.source + QStringLiteral("/sub/c.txt")});
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows.front());
        catalog->fsItems(rows, RVFSAttributesUtils::backupFlagsIsPendingMask, 0, catalog->filesTable());
        catalog->recordStoredFiles({{rows.front()->parentId(), rows.front()->name(), 7}});
        catalog->close();
    }
    ASSERT_NO_FATAL_FAILURE(f.start(definition, false));
    // What the catalog recorded (or, once the upload was done again, the truth): never the
    // stale statistics, never the new version counted twice.
    const quint64 atStart = f.plan->storedFilesSize();
    EXPECT_TRUE(atStart == truth - 11 || atStart == truth) << atStart;
    ASSERT_TRUE(settled(2, truth)) << why();
    EXPECT_EQ(f.plan->properties()->storedFilesBytes(), truth);
}

// A file that failed while the destination could not take it (read-only, full, gone) is tried
// again as soon as the destination is usable, not after its retry delay.
TEST(RVBackupPlan, FailedFilesAreDueOnceTheDestinationIsUsableAgain)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    PlanFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start(f.info(QStringLiteral("plan-ro"), QStringLiteral("Docs")), true));
    const QString path = f.source + QStringLiteral("/a.txt");
    auto failure = RVErrorInfo::errorInfoWithPath(path, QStringLiteral("Read-only file system"));
    ASSERT_TRUE(failure->timestamp().isValid());
    f.plan->backupsFailed({failure}, {});
    ASSERT_TRUE(f.plan->failedTransferRecords().value(path)->timestamp().isValid());

    f.plan->uploadsAllowedChanged(false, 0x2);
    EXPECT_TRUE(f.plan->failedTransferRecords().value(path)->timestamp().isValid());
    f.plan->uploadsAllowedChanged(true, 0);
    const auto due = f.plan->failedTransferRecords().value(path);
    ASSERT_TRUE(due);
    EXPECT_FALSE(due->timestamp().isValid());
    EXPECT_EQ(due->message(), failure->message());
    EXPECT_TRUE(failure->timestamp().isValid()) << "the record others hold is not changed under them";
}

// The destination comes back while the plan is being paused (the connection monitor tells so
// on its own timer): uploads stay held and the plan still answers "Paused"; a resume answers at
// once and the uploads go on.
TEST(RVBackupPlan, ADestinationBackDuringAPauseKeepsUploadsHeldAndResumeAnswersAtOnce)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    PlanFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start(f.info(QStringLiteral("plan-p"), QStringLiteral("Paused")), true));
    ASSERT_TRUE(waitFor([&] { return f.scanIdle() && f.plan->properties()->connected(); }));
    // Away: what is found meanwhile waits.
    f.plan->deviceDisconnected();
    for (int i = 0; i < 5; ++i)
        writeFile(f.source + QStringLiteral("/f%1.txt").arg(i));
    f.plan->detectedChangesAtPath(f.source);
    ASSERT_TRUE(waitFor([&] { return f.plan->pendingNotFailedCount() == 5; }));

    std::mutex lock;
    QStringList answers;
    auto &center = RVNotificationCenter::defaultCenter();
    auto note = [&](const RVNotification &n) {
        std::lock_guard guard(lock);
        answers.append(n.name);
    };
    const auto pausedToken = center.addObserver(QString::fromLatin1(RVBackupPlanPausedNotification), f.plan.get(), note);
    const auto resumedToken = center.addObserver(QString::fromLatin1(RVBackupPlanResumedNotification), f.plan.get(), note);
    auto answered = [&](const char *name) {
        std::lock_guard guard(lock);
        return answers.contains(QString::fromLatin1(name));
    };

    f.plan->pause();
    f.plan->deviceConnected();
    EXPECT_TRUE(waitFor([&] { return answered(RVBackupPlanPausedNotification); }, 10000));
    f.plan->deviceConnected();
    QThread::msleep(300); // time an upload would take
    EXPECT_TRUE(f.plan->transferManager()->isPaused());
    EXPECT_EQ(f.plan->pendingNotFailedCount(), 5u) << "uploads ran while the plan was paused";

    f.plan->resume();
    EXPECT_TRUE(answered(RVBackupPlanResumedNotification));
    EXPECT_FALSE(f.plan->transferManager()->isPaused());
    EXPECT_TRUE(waitFor([&] { return f.plan->pendingNotFailedCount() == 0; }));
    center.removeObserver(pausedToken);
    center.removeObserver(resumedToken);
}

// A new plan's first scan hands what it has listed over to the uploads as it goes: files are
// stored while the listing goes on, the first upload is not over before the listing is, and
// its end takes nothing for deleted. A stop in the middle leaves a catalog that the next
// start's full scan completes.
TEST(RVBackupPlan, AFirstScanHandsItsFilesToTheUploadsAsItLists)
{
    if (!haveInternalDisk())
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    constexpr int kFolders = 6, kPerFolder = 50;
    qputenv("RAVLO_SCAN_HANDOVER_EVERY", "100");
    const auto unset = qScopeGuard([] {
        qunsetenv("RAVLO_SCAN_HANDOVER_EVERY");
        qunsetenv("RAVLO_SCAN_HANDOVER_HOLD");
    });
    for (const bool stopInTheMiddle : {false, true}) {
        SCOPED_TRACE(stopInTheMiddle ? "stopped in the middle" : "listed to the end");
        PlanFixture f;
        QStringList names;
        for (int d = 0; d < kFolders; ++d)
            for (int i = 0; i < kPerFolder; ++i) {
                const QString name = QStringLiteral("d%1-f%2.txt").arg(d).arg(i);
                writeFile(f.source + QStringLiteral("/d%1/").arg(d) + name, name.toUtf8());
                names.append(name);
            }
        names.sort();
        // The scan waits after its first hand-over while this file exists.
        const QString hold = f.folder.filePath(QStringLiteral("hold"));
        writeFile(hold, QByteArray());
        qputenv("RAVLO_SCAN_HANDOVER_HOLD", QFile::encodeName(hold));
        const RVBackupPlanInfo definition = f.info(QStringLiteral("plan-h"), QStringLiteral("Docs"));
        ASSERT_NO_FATAL_FAILURE(f.start(definition, true));

        // What was handed over is stored while the listing waits.
        ASSERT_TRUE(waitFor([&] { return f.plan->storedFilesCount() >= 100 && f.plan->pendingNotFailedCount() == 0; }, 60000))
            << "stored " << f.plan->storedFilesCount() << " pending " << f.plan->pendingNotFailedCount();
        const quint32 storedEarly = f.plan->storedFilesCount();
        EXPECT_LT(storedEarly, quint32(kFolders * kPerFolder));
        EXPECT_TRUE(f.plan->needsFullScan());
        EXPECT_EQ(f.plan->scanState(), quint32(RVBackupPlan::FullScanListing));
        EXPECT_NE(f.plan->backupState(), quint32(RVBackupPlan::UpToDate)) << "the first upload ended before the listing";

        if (stopInTheMiddle) {
            f.plan->stop();
            f.plan.reset();
            RVBackupPlanInfo again = definition;
            again.setNeedsFullScan(true); // as the plan's record keeps it until a full scan ends
            ASSERT_NO_FATAL_FAILURE(f.start(again, false));
        }
        QFile::remove(hold);
        ASSERT_TRUE(waitFor([&] {
            return f.scanIdle() && f.plan->pendingNotFailedCount() == 0
                   && f.plan->storedFilesCount() == quint32(kFolders * kPerFolder);
        }, 120000)) << "stored " << f.plan->storedFilesCount() << " pending " << f.plan->pendingNotFailedCount();
        EXPECT_TRUE(waitFor([&] { return f.plan->backupState() == RVBackupPlan::UpToDate; }));
        EXPECT_EQ(f.catalogNames(f.plan->dbManager()->filesTable()), names);
        EXPECT_TRUE(f.catalogNames(f.plan->dbManager()->deletedFilesTable()).isEmpty());
        EXPECT_TRUE(f.catalogNames(f.plan->dbManager()->deletedDirectoriesTable()).isEmpty());
        for (int d = 0; d < kFolders; ++d)
            for (int i = 0; i < kPerFolder; ++i) {
                const QString name = QStringLiteral("d%1-f%2.txt").arg(d).arg(i);
                QFile copy(f.destination + QStringLiteral("/Docs") + f.source + QStringLiteral("/d%1/").arg(d) + name);
                ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << qPrintable(copy.fileName());
                EXPECT_EQ(copy.readAll(), name.toUtf8());
            }
    }
}
