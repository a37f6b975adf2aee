/*
 * Checks how a scan compares the catalog's file rows with what lies at the destination, and what
 * it reports or removes. Tests write rows through addFiles, put copies or version lists into the
 * destination folder, then call scan(). The scanner gets its device, catalog and mapped paths
 * through Source, which passes the questions to a recording plan and hands it the missing files to
 * be checked afterwards. Rows and scanner meet only if the plan holds the same catalog that
 * addFiles writes to. The last test drives the check through RVFSScanner instead.
 */
#include "daemon/BackupPlan/RVDestinationScanner.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/RVFSScanner.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/Utils/RVContentDigest.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVVersionInfo.h"
#include "tests/daemon/BackupPlan/DestinationFixture.h"
#include "tests/daemon/BackupPlan/RecordingTarget.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace DestinationTest;

namespace {

// Backup flag that marks a row as stored. A row without it has no copy to miss, so a scan must not
// report it.
constexpr uint32_t kAtDestination = 0x8;

// A device whose file manager is the test destination.
class FolderDevice : public RVGenericDevice {
public:
    explicit FolderDevice(std::shared_ptr<RVDeviceFileManagement> manager) : m_manager(std::move(manager)) {}
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override { return m_manager; }

private:
    std::shared_ptr<RVDeviceFileManagement> m_manager;
};

class DestinationScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalog = RVBackupDBManager::dbManager();
        RVBackupPlanProperties properties;
        catalog->open(dbFolder.filePath(QStringLiteral("plan.db")), properties, false);
        plan.planDevice = std::make_shared<FolderDevice>(destination.manager);
        plan.catalog = catalog;
        scanner.setDataSource(&source);
        scanner.setDelegate(&source);
        scanner.setDirectoryMapping(&mapping);
        // Source uses this pointer without a check, so it has to be set before the first scan.
        source.plan = &plan;
    }

    // Catalog rows for files in `folder` (a folder row for it too), stored at the destination
    // unless `stored` is false.
    void addFiles(const QString &folder, const QStringList &names, bool stored = true)
    {
        // The ids used below are computed from paths; the mapping is told of the folder too, so
        // that scanners sharing it know the path.
        mapping.addDirectoryWithPath(folder);
        auto dir = RVDirectoryItem::directoryItem();
        dir->setParentId(RVDirectoryMapping::directoryIdForPath(QStringLiteral("/")));
        // Drops the leading slash: "/s" is stored as "s" below the root id. This fits folders
        // directly under "/" only, since the parent is fixed.
        dir->setName(folder.mid(1));
        dir->setDirectoryId(RVDirectoryMapping::directoryIdForPath(folder));
        catalog->insertFSItems({dir}, catalog->directoriesTable());
        RVFSItemArray rows;
        for (const QString &name : names) {
            auto file = RVFileItem::fileItem();
            file->setParentId(RVDirectoryMapping::directoryIdForPath(folder));
            file->setName(name);
            file->setBackupFlags(stored ? kAtDestination : 0);
            rows.push_back(file);
        }
        catalog->insertFSItems(rows, catalog->filesTable());
    }

    // Routes the scanner's questions to the recording plan, as the plan's file-system scanner does.
    struct Source : RVDestinationScanner::DataSource, RVDestinationScanner::Delegate {
        // The plan is asked on each call, so a test can change its device or catalog between two
        // scans without wiring the scanner again.
        std::shared_ptr<RVGenericDevice> deviceForDestinationScanner(RVDestinationScanner *) override { return plan->device(); }
        std::shared_ptr<RVBackupDBManager> dbManagerForDestinationDevice(RVDestinationScanner *) override { return plan->dbManager(); }
        QString destinationScannerPathForSourcePath(RVDestinationScanner *, const QString &path) override
        {
            return plan->destinationPathForSourcePath(path);
        }
        void destinationScanner_hasScannedFiles(RVDestinationScanner *, const RVFSItemArray &files) override
        {
            plan->destinationScannerFoundMissingFiles(files);
        }
        RecordingTarget *plan = nullptr;
    } source;

    // Declared before the catalog and the plan, so it is destroyed after them and the folder
    // outlives their handles on the database in it.
    TestSupport::TemporaryFolder dbFolder;
    Destination destination;
    std::shared_ptr<RVBackupDBManager> catalog;
    RVDirectoryMapping mapping{QString()};
    RecordingTarget plan;
    // Declared last and so destroyed first, while the source and mapping it was given pointers to
    // still exist.
    RVDestinationScanner scanner;
};

std::shared_ptr<RVVersionInfo> version(const QString &id, qint64 secs)
{
    auto v = RVVersionInfo::versionInfo();
    v->setId(id);
    v->setVersionCreationDate(QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()));
    return v;
}

} // namespace

TEST_F(DestinationScan, ReportsMissingFilesInBatchesAndChecksOnlyStoredFiles)
{
    QStringList names;
    for (int i = 0; i < 1234; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    addFiles(QStringLiteral("/s"), names);
    addFiles(QStringLiteral("/u"), {QStringLiteral("notyet")}, false);
    // Stores f0, f5, f10 up to f1160 (232 * 5), which is 233 of the 1234 files and leaves 1001
    // missing.
    for (int i = 0; i < 233; ++i)
        destination.put(QStringLiteral("s/f%1").arg(i * 5));

    scanner.scan();
    // The 1001 missing files arrive in batches of at most 500, with the rest in a last, shorter
    // one: 500 + 500 + 1.
    EXPECT_EQ(plan.missingBatches, (std::vector<size_t>{500, 500, 1}));
    EXPECT_EQ(plan.missingFiles.size(), 1001);
    EXPECT_FALSE(plan.missingFiles.contains(QStringLiteral("f5")));
    EXPECT_FALSE(plan.missingFiles.contains(QStringLiteral("notyet")));
    // A lower bound, because the scan may ask more than once for a file; each of the 1234 stored
    // rows needs at least one look.
    EXPECT_EQ(destination.manager->existsQueries.load() >= 1234, true);
    EXPECT_FALSE(scanner.isScanning());

    // Everything present: nothing reported, nothing removed.
    RVBackupPlanProperties properties;
    // A fresh catalog leaves the rows of /s behind; otherwise their 1001 missing files would be
    // reported again.
    catalog = RVBackupDBManager::dbManager();
    TestSupport::TemporaryFolder other;
    catalog->open(other.filePath(QStringLiteral("plan.db")), properties, false);
    // addFiles writes to the fixture's catalog but the scanner reads the plan's, so both must be
    // switched together.
    plan.catalog = catalog;
    addFiles(QStringLiteral("/t"), {QStringLiteral("a"), QStringLiteral("b")});
    destination.put(QStringLiteral("t/a"));
    destination.put(QStringLiteral("t/b"));
    // The plan's records add up over scans, so they are emptied to show the next scan alone.
    plan.missingBatches.clear();
    destination.manager->removed.clear();
    scanner.scan();
    EXPECT_TRUE(plan.missingBatches.empty());
    EXPECT_TRUE(destination.manager->removed.isEmpty());

    // Without a device nothing is checked.
    plan.planDevice.reset();
    scanner.scan();
    EXPECT_TRUE(plan.missingBatches.empty());
}

TEST_F(DestinationScan, LooksAtMappedNamesAndKeepsListsOfStoredOlderCopies)
{
    addFiles(QStringLiteral("/s"), {QStringLiteral("a:b.txt"), QStringLiteral("gone.txt"), QStringLiteral("kept.txt")});
    // The row a:b.txt is thus looked for as a_b.txt, the name stored below. Looking for the
    // catalog name would report it as missing.
    plan.mapPath = [](const QString &path) { return QString(path).replace(QLatin1Char(':'), QLatin1Char('_')); };
    destination.put(QStringLiteral("s/a_b.txt"));

    // gone.txt: its list names an older copy that is gone too; kept.txt: its older copy is there.
    for (const QString &name : {QStringLiteral("gone.txt"), QStringLiteral("kept.txt")}) {
        RVFileMetaContent list;
        list.setDeviceFileManager(destination.manager);
        list.setPath(QStringLiteral("/s/") + name);
        // v1 is ten million seconds, about 116 days, older than v2, which is added last and stands
        // for the current copy.
        list.addVersion(version(QStringLiteral("v1"), 1210000000));
        list.addVersion(version(QStringLiteral("v2"), 1220000000));
        list.write();
        // Only kept.txt gets the file its list names for v1. Neither file has its current copy, so
        // both count as missing.
        if (name == QStringLiteral("kept.txt"))
            destination.put(QStringLiteral("s/") + list.fileNameForVersionId(QStringLiteral("v1")));
    }
    // Makes sure the list was there before the scan; without this, its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(destination.has(QStringLiteral("s/.Ravlo gone.txt.plist")));

    scanner.scan();
    QStringList missing = plan.missingFiles;
    // Sorted because the test does not depend on the order in which files are reported.
    missing.sort();
    EXPECT_EQ(missing, (QStringList{QStringLiteral("gone.txt"), QStringLiteral("kept.txt")}));
    EXPECT_FALSE(destination.has(QStringLiteral("s/.Ravlo gone.txt.plist")));
    EXPECT_TRUE(destination.has(QStringLiteral("s/.Ravlo kept.txt.plist")));

    // A list that cannot be read is kept as well.
    destination.put(QStringLiteral("s/.Ravlo gone.txt.plist"), QByteArray("<plist><array><dict>"));
    // gone.txt still has no copy at all, the same state in which its readable list was removed;
    // only the unreadable content differs now.
    scanner.scan();
    EXPECT_TRUE(destination.has(QStringLiteral("s/.Ravlo gone.txt.plist")));
}

// A verify finds current copies that lost their bytes under their names (a power cut, a
// failing disk): cut short, or zero-filled at their full size, they are stored again; their
// lists stay, for the older copies they name.
TEST_F(DestinationScan, ACurrentCopyThatLostItsBytesIsTakenForMissing)
{
    const QStringList names{QStringLiteral("good.txt"), QStringLiteral("zeroed.txt"), QStringLiteral("short.txt")};
    addFiles(QStringLiteral("/s"), names);
    const QByteArray content("the bytes the version list vouches for\n");
    destination.put(QStringLiteral("s/good.txt"), content);
    // Has the full 39 bytes, so comparing sizes finds nothing wrong; the content has to be checked
    // against the digest.
    destination.put(QStringLiteral("s/zeroed.txt"), QByteArray(content.size(), '\0'));
    // Keeps 5 of 39 bytes, which already differs from the size recorded in the list.
    destination.put(QStringLiteral("s/short.txt"), content.left(5));
    for (const QString &name : names) {
        RVFileMetaContent list;
        list.setDeviceFileManager(destination.manager);
        list.setPath(QStringLiteral("/s/") + name);
        auto v1 = version(QStringLiteral("v1"), 1210000000);
        v1->setActualSize(PlistValue::fromUInt64(uint64_t(content.size())));
        list.addVersion(v1);
        // Size and digest both describe the intact content, so good.txt matches and the two
        // damaged copies do not.
        list.setLastVersionDigest(RVContentDigest::of(content));
        list.write();
    }

    scanner.scan();
    QStringList missing = plan.missingFiles;
    missing.sort();
    EXPECT_EQ(missing, (QStringList{QStringLiteral("short.txt"), QStringLiteral("zeroed.txt")}));
    // The lists stay even though v1, the damaged current copy, is the only version they name here.
    for (const QString &name : names)
        EXPECT_TRUE(destination.has(QStringLiteral("s/.Ravlo ") + name + QStringLiteral(".plist"))) << name.toStdString();
}

TEST_F(DestinationScan, RunsAfterAFullScanWhenThePlanAsks)
{
    addFiles(QStringLiteral("/s"), {QStringLiteral("lost")});
    // Hides the fixture's member of the same name; here it is an empty folder to back up, so the
    // first scan has nothing to do with "lost".
    TestSupport::TemporaryFolder source;
    plan.roots = {source.path()};
    RVFSScanner fsScanner;
    fsScanner.setBackupPlan(&plan);
    // The same mapping that addFiles registered /s with, so the folder of the row is known to this
    // scanner.
    fsScanner.setDirectoryMapping(&mapping);

    fsScanner.scheduleFullScan();
    fsScanner.start();
    ASSERT_TRUE(plan.waitFor(QStringLiteral("deepScanCompleted 1")));
    // The row is marked as stored and has no copy, yet a full scan alone does not look at the
    // destination.
    EXPECT_TRUE(plan.missingFiles.isEmpty());

    plan.destinationScan = true;
    fsScanner.scheduleFullScan();
    // Waits for the second such entry; the first scan's entry is still recorded and would end the
    // wait at once.
    ASSERT_TRUE(plan.waitFor(QStringLiteral("deepScanCompleted 1"), 2));
    fsScanner.abort();
    EXPECT_EQ(plan.missingFiles, QStringList{QStringLiteral("lost")});
}
