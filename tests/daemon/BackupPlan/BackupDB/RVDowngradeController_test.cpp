/*
 * Checks how a folder of databases is judged for use by this program, and how the ones that do not
 * fit are moved out of the way. Each test builds real catalogs in a temporary DB folder, damages
 * some with plain SQL, and then asks RVDowngradeController for its verdict. The controller looks
 * at the folder anew on each call, so one object can be used before and after the files change.
 * The last test adds RVCatalogLocation, which keeps catalogs in a subfolder of their own.
 */
#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"
#include "daemon/BackupPlan/BackupDB/RVDowngradeController.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class Downgrade : public ::testing::Test {
protected:
    QString db(const QString &name) const { return folder.filePath(QStringLiteral("DB/") + name); }
    void SetUp() override { ASSERT_TRUE(RVSQLDatabase::makePrivateFolder(folder.filePath(QStringLiteral("DB")))); }

    // Opening a manager on a missing file creates a complete catalog. It is closed again at once,
    // so no connection holds the file when the controller reads or moves it.
    void catalog(const QString &name)
    {
        auto manager = RVBackupDBManager::dbManager();
        RVBackupPlanProperties p;
        manager->open(db(name), p, false);
        manager->close();
    }
    // Builds the master database with just the columns the controller asks for, plus any extras.
    // `createTable` needs one type for each column, hence the loop.
    void master(const QStringList &extra = {})
    {
        RVSQLDatabase m(db(QStringLiteral("MasterDB.db")));
        ASSERT_TRUE(m.open());
        QStringList cols = RVDowngradeController::masterColumns() + extra;
        QStringList types;
        for (int i = 0; i < cols.size(); ++i)
            types.append(QStringLiteral("TEXT"));
        ASSERT_TRUE(m.createTable(QStringLiteral("BackupPlans"), cols, types));
    }
    // Runs one statement to bend a database out of shape. The connection ends with the function,
    // before the controller opens the file.
    void sql(const QString &name, const QString &statement)
    {
        RVSQLDatabase d(db(name));
        ASSERT_TRUE(d.open());
        ASSERT_TRUE(d.execute(statement)) << d.lastError().toStdString();
    }

    TestSupport::TemporaryFolder folder;
};

} // namespace

TEST_F(Downgrade, ChecksEachKindOfDatabase)
{
    RVDowngradeController controller(folder.filePath(QStringLiteral("DB")));
    EXPECT_TRUE(controller.compatibleDBs()); // empty folder
    // The extra column stands for one that a later program version added. It must not make the
    // master database incompatible.
    master({QStringLiteral("Later")});
    catalog(QStringLiteral("plan-a.db"));
    { RVDirectoryMapping tree(db(QStringLiteral("DirectoryMapping.db"))); }
    // Skipped: hidden, other extensions (exact case), folders, files that are no database.
    QFile(db(QStringLiteral(".hidden.db"))).open(QIODevice::WriteOnly);
    QFile(db(QStringLiteral("notes.DB"))).open(QIODevice::WriteOnly);
    // A folder whose name ends in .db: the name alone would let it through, so the check must also
    // ask whether it is a file.
    QDir(folder.filePath(QStringLiteral("DB"))).mkdir(QStringLiteral("sub.db"));
    QFile junk(db(QStringLiteral("junk.db")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 5000 equal bytes do not form an SQLite header, so opening this as a database fails. Such a
    // file is passed over and not reported as incompatible.
    junk.write(QByteArray(5000, 'j'));
    junk.close();
    // A catalog whose creation was cut short holds none of our tables: it is new.
    { RVSQLDatabase empty(db(QStringLiteral("plan-new.db"))); ASSERT_TRUE(empty.open()); }
    EXPECT_TRUE(controller.compatibleDBs());

    // An extra table is fine; a missing one or a missing column is not.
    sql(QStringLiteral("plan-a.db"), QStringLiteral("CREATE TABLE Extra (x)"));
    EXPECT_TRUE(controller.compatibleDBs());
    catalog(QStringLiteral("plan-b.db"));
    sql(QStringLiteral("plan-b.db"), QStringLiteral("ALTER TABLE Files DROP COLUMN CreatorCode"));
    catalog(QStringLiteral("plan-c.db"));
    sql(QStringLiteral("plan-c.db"), QStringLiteral("DROP TABLE AuxFiles"));
    // The directory mapping belongs to no plan. It is spoiled here to show that it is reported,
    // yet adds no plan name further down.
    sql(QStringLiteral("DirectoryMapping.db"), QStringLiteral("ALTER TABLE DirectoryMapping DROP COLUMN ParentIdHi"));
    EXPECT_FALSE(controller.compatibleDBs());
    // The names are relative to the folder and come sorted. The accepted and skipped files from
    // above must not be among them.
    EXPECT_EQ(controller.incompatibleDBs(), (QStringList{QStringLiteral("DirectoryMapping.db"), QStringLiteral("plan-b.db"),
                                                         QStringLiteral("plan-c.db")}));

    // Only the failing files move; their plans are named for reattach.
    const QString aside = folder.filePath(QStringLiteral("old_installation_db"));
    QStringList plans;
    // The target folder was not created beforehand, and the call still succeeds. `moveDBsToPath`
    // in the next test behaves differently and needs its target to exist.
    EXPECT_TRUE(controller.moveIncompatibleDBsToPath(aside, &plans));
    EXPECT_EQ(plans, (QStringList{QStringLiteral("plan-b"), QStringLiteral("plan-c")}));
    EXPECT_FALSE(QFile::exists(db(QStringLiteral("DirectoryMapping.db"))));
    EXPECT_TRUE(QFile::exists(aside + QStringLiteral("/plan-b.db")));
    EXPECT_TRUE(QFile::exists(db(QStringLiteral("plan-a.db"))));
    EXPECT_FALSE(QFile::exists(db(QStringLiteral("plan-b.db"))));
    // With the misfits gone the remaining folder passes, so the program can go on with plan-a and
    // the master database.
    EXPECT_TRUE(controller.compatibleDBs());
}

TEST_F(Downgrade, MovingEverythingAside)
{
    RVDowngradeController controller(folder.filePath(QStringLiteral("DB")));
    catalog(QStringLiteral("plan.db"));
    QFile(db(QStringLiteral(".marker"))).open(QIODevice::WriteOnly);
    const QString aside = folder.filePath(QStringLiteral("aside"));
    // The target is missing, so the call returns false before anything has moved; the catalog is
    // still in place.
    EXPECT_FALSE(controller.moveDBsToPath(aside));
    EXPECT_TRUE(QFile::exists(db(QStringLiteral("plan.db"))));
    ASSERT_TRUE(QDir().mkpath(aside));
    // Left in the target on purpose. The move clears out older contents first, so files of two
    // different moves are not mixed.
    QFile(aside + QStringLiteral("/stale.db")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(controller.moveDBsToPath(aside));
    EXPECT_FALSE(QFile::exists(aside + QStringLiteral("/stale.db")));
    EXPECT_TRUE(QFile::exists(aside + QStringLiteral("/plan.db")));
    EXPECT_TRUE(QFile::exists(aside + QStringLiteral("/.marker")));
    // Hidden entries have to be asked for, or a .marker left behind would go unnoticed.
    EXPECT_TRUE(QDir(folder.filePath(QStringLiteral("DB"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Catalogs live in a folder of their own; those of older versions are moved there once, and an
// id that named one of the daemon's own databases moves nothing.
TEST_F(Downgrade, CatalogsInTheirOwnFolderAreCheckedAndOlderOnesMoveThere)
{
    const QString dbFolder = folder.filePath(QStringLiteral("DB"));
    catalog(QStringLiteral("old-plan.db"));
    // The running marker sits beside the catalog and has to move with it, otherwise the plan's
    // state would be lost by the migration.
    QFile(db(QStringLiteral("old-plan.running"))).open(QIODevice::WriteOnly);
    master();
    RVCatalogLocation::migrateLegacyCatalog(QStringLiteral("old-plan"), dbFolder);
    // "MasterDB" is tried as if it were a plan id. Its file does exist in the old place, so only a
    // check of the name keeps the daemon's own database where it is.
    RVCatalogLocation::migrateLegacyCatalog(QStringLiteral("MasterDB"), dbFolder);
    EXPECT_FALSE(QFile::exists(db(QStringLiteral("old-plan.db"))));
    EXPECT_TRUE(QFile::exists(RVCatalogLocation::catalogPath(QStringLiteral("old-plan"), dbFolder)));
    EXPECT_TRUE(QFile::exists(RVCatalogLocation::runningMarkerPath(QStringLiteral("old-plan"), dbFolder)));
    EXPECT_TRUE(QFile::exists(db(QStringLiteral("MasterDB.db"))));
    EXPECT_FALSE(QFile::exists(RVCatalogLocation::catalogPath(QStringLiteral("MasterDB"), dbFolder)));

    RVDowngradeController controller(dbFolder);
    EXPECT_TRUE(controller.compatibleDBs());
    sql(QStringLiteral("Catalogs/old-plan.db"), QStringLiteral("DROP TABLE AuxFiles"));
    // A catalog in the subfolder is reported with that subfolder in its name, while the plan name
    // below is the bare id. The subfolder is also kept under the target.
    EXPECT_EQ(controller.incompatibleDBs(), QStringList{QStringLiteral("Catalogs/old-plan.db")});
    QStringList plans;
    EXPECT_TRUE(controller.moveIncompatibleDBsToPath(folder.filePath(QStringLiteral("aside")), &plans));
    EXPECT_EQ(plans, QStringList{QStringLiteral("old-plan")});
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("aside/Catalogs/old-plan.db"))));

    // The catalog file itself has already been moved aside, and removal still succeeds. It also
    // takes away the marker that was left behind.
    EXPECT_TRUE(RVCatalogLocation::removeCatalog(QStringLiteral("old-plan"), dbFolder));
    EXPECT_FALSE(QFile::exists(RVCatalogLocation::runningMarkerPath(QStringLiteral("old-plan"), dbFolder)));
}
