// A plan over a real folder destination (the internal-disk device) and real source folders:
// scans reach the catalog as pending work, unlisted folders are never taken for deleted,
// and a reattach rebuilds the catalog from what the destination holds.
#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"
#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "kit/info/RVVersionInfo.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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

    // The first full scan: every file of the plan's folder is pending, nothing else.
    ASSERT_TRUE(waitFor([&] { return f.scanIdle() && f.plan->pendingNotFailedCount() == 3; }))
        << "pending " << f.plan->pendingNotFailedCount();
    EXPECT_EQ(f.plan->pendingNotFailedSize(), 7u);
    EXPECT_EQ(f.plan->backupState(), quint32(RVBackupPlan::NotUpToDate));
    EXPECT_EQ(f.catalogNames(f.plan->dbManager()->filesTable()), (QStringList{"a.txt", "b.txt", "c.txt"}));

    // The destination got the plan folder and its settings file, without the key.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(f.destination + QStringLiteral("/Docs/.RavloBackupPlanSettings.plist")); }));
    EXPECT_TRUE(f.plan->properties()->connected());
    EXPECT_EQ(f.plan->errors(), 0u);

    // A new file in a folder is found by a shallow scan of that folder.
    writeFile(f.source + QStringLiteral("/sub/d.txt"), "ddd");
    f.plan->detectedChangesAtPath(f.source + QStringLiteral("/sub"));
    ASSERT_TRUE(waitFor([&] { return f.plan->pendingNotFailedCount() == 4; }));

    // A folder that cannot be listed (made unreadable; as root the scan reads with the owner's
    // rights, here a folder whose volume is gone is the same case) keeps its files.
    if (::getuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(f.source + QStringLiteral("/locked")).constData(), 0), 0);
        f.plan->detectedChangesAtPath(f.source);
        f.plan->scheduleFullScan();
        QThread::msleep(300);
        ASSERT_TRUE(waitFor([&] { return f.scanIdle(); }));
        EXPECT_EQ(f.plan->pendingNotFailedCount(), 4u);
        EXPECT_TRUE(f.catalogNames(f.plan->dbManager()->filesTable()).contains(QStringLiteral("c.txt")));
        EXPECT_TRUE(f.catalogNames(f.plan->dbManager()->deletedFilesTable()).isEmpty());
        ::chmod(QFile::encodeName(f.source + QStringLiteral("/locked")).constData(), 0755);
    }

    // A file removed from a folder that was listed is deleted.
    QFile::remove(f.source + QStringLiteral("/a.txt"));
    f.plan->detectedChangesAtPath(f.source);
    ASSERT_TRUE(waitFor([&] { return f.plan->pendingNotFailedCount() == 3; }));
    EXPECT_FALSE(f.catalogNames(f.plan->dbManager()->filesTable()).contains(QStringLiteral("a.txt")));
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
