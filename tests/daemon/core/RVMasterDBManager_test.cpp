/*
 * Checks what the master database keeps on disk by writing through one manager and reading through
 * a new one, or by opening the file directly with plain SQL. Direct access also plays the part of
 * an older table layout or a spoilt row. Between them the tests fix two rules: rows a store does
 * not mention stay until they are removed by id, and a damaged file is replaced from the copy made
 * at the last close.
 */
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVMasterDBManager.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

std::shared_ptr<RVBackupPlan> makePlan(const QString &id, quint32 uid = 1000)
{
    auto plan = RVBackupPlan::backupPlan();
    plan->setId(id);
    plan->setName(QStringLiteral("Plan ") + id);
    plan->setUID(uid);
    // The group differs from the user by one, so a mix-up of the two columns would show: plan A
    // has 1000 and 1001.
    plan->setGID(uid + 1);
    RVDictionary device;
    device.insert(QStringLiteral("classId"), QStringLiteral("none"));
    device.insert(QStringLiteral("destinationDirectory"), QStringLiteral("/media/backup"));
    plan->setDeviceSettings(device);
    plan->setCreationDate(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    return plan;
}

// Runs one statement on the file directly, as another program (or an older version) would.
void execute(const QString &path, const QString &sql, const QVariantList &values = {})
{
    // A connection of its own, gone when the helper returns. A failed assertion leaves this helper
    // alone; the calling test carries on.
    RVSQLDatabase db(path);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.execute(sql, values)) << db.lastError().toStdString();
}

} // namespace

TEST(RVMasterDBManager, PlansRoundTripWithFlagsAndPassword)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath("DB/MasterDB.db");
    {
        RVMasterDBManager db(path);
        EXPECT_TRUE(db.loadBackupPlans().isEmpty());
        auto a = makePlan(QStringLiteral("A"));
        a->setNeedsFullScan(true);
        a->setIsInconsistentBackup(true);
        a->setNeedsReattach(true);
        a->setHashedPassword(QByteArray(32, '\x5a'));
        // Above 2147483647, the largest signed 32-bit number, so the uid comes back right only if
        // it is stored and read without being cut to a signed int.
        auto b = makePlan(QStringLiteral("B"), 4000000000u);
        db.storeBackupPlans({{a->id(), a}, {b->id(), b}});
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RVMasterDBManager db(path);
    const auto plans = db.loadBackupPlans();
    ASSERT_EQ(plans.size(), 2);
    const auto a = plans.value(QStringLiteral("A"));
    EXPECT_EQ(a->name(), QStringLiteral("Plan A"));
    EXPECT_EQ(a->uid(), 1000u);
    EXPECT_EQ(a->gid(), 1001u);
    EXPECT_TRUE(a->needsFullScan());
    EXPECT_TRUE(a->isInconsistentBackup());
    EXPECT_TRUE(a->needsReattach());
    EXPECT_EQ(a->hashedPassword(), QByteArray(32, '\x5a'));
    EXPECT_EQ(a->creationDate(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(PlistValue::toString(a->deviceSettings().value(QStringLiteral("destinationDirectory"))),
              QStringLiteral("/media/backup"));
    const auto b = plans.value(QStringLiteral("B"));
    EXPECT_EQ(b->uid(), 4000000000u);
    EXPECT_FALSE(b->needsFullScan());
    EXPECT_TRUE(b->hashedPassword().isEmpty());

    // Read past the manager, because its getters cannot show whether an empty password was stored
    // as empty data or as NULL.
    RVSQLDatabase raw(path);
    ASSERT_TRUE(raw.open());
    RVSQLCursor cursor = raw.query(QStringLiteral("SELECT Flags, Password FROM BackupPlans WHERE ID = 'B'"), {},
                                   RVSQLCursor::Mode::CacheAll);
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(cursor.row().valueAt(0).toLongLong(), 0);
    EXPECT_TRUE(cursor.row().valueAt(1).isValid()); // empty data, not NULL
}

TEST(RVMasterDBManager, BadRowIsSkippedAndKeptAcrossStores)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath("MasterDB.db");
    {
        RVMasterDBManager db(path);
        db.storeBackupPlans({{"A", makePlan("A")}, {"B", makePlan("B")}, {"C", makePlan("C")}});
    }
    execute(path, QStringLiteral("UPDATE BackupPlans SET InclusionFilters = 'not a plist' WHERE ID = 'B'"));

    RVMasterDBManager db(path);
    auto plans = db.loadBackupPlans();
    EXPECT_EQ(plans.keys(), (QList<QString>{"A", "C"}));

    // The registry without B (and without C, as if C had failed to start) is stored: B and C stay.
    plans.remove(QStringLiteral("C"));
    // The new name proves that the store still updates the rows it is given, while B and C, which
    // it is not given, must be left alone.
    plans.value(QStringLiteral("A"))->setName(QStringLiteral("renamed"));
    db.storeBackupPlans(plans);
    // Gives B a readable filter list again by copying its other one. B can reappear in the next
    // load only if its row outlived the store.
    execute(path, QStringLiteral("UPDATE BackupPlans SET InclusionFilters = ExclusionFilters WHERE ID = 'B'"));
    const auto again = db.loadBackupPlans();
    EXPECT_EQ(again.keys(), (QList<QString>{"A", "B", "C"}));
    EXPECT_EQ(again.value(QStringLiteral("A"))->name(), QStringLiteral("renamed"));

    // Leaving a plan out of a store does not delete it; this call does, and it touches that one
    // row.
    db.removeBackupPlan(QStringLiteral("B"));
    EXPECT_EQ(db.loadBackupPlans().keys(), (QList<QString>{"A", "C"}));
}

TEST(RVMasterDBManager, OlderTableGainsFlags)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath("MasterDB.db");
    {
        QStringList names = RVMasterDBManager::columns();
        QStringList types = RVMasterDBManager::dataTypes();
        // Drops Flags, the last column, from both parallel lists; the values below must match the
        // remaining names in number and order.
        names.removeLast();
        types.removeLast();
        RVSQLDatabase raw(path);
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.createTable(QStringLiteral("BackupPlans"), names, types));
        QVariantList values = {QStringLiteral("OLD"), QStringLiteral("old"), 501, 20,
                               QStringLiteral("<plist version=\"1.0\"><dict/></plist>"),
                               QStringLiteral("<plist version=\"1.0\"><array/></plist>"),
                               QStringLiteral("<plist version=\"1.0\"><array/></plist>"), 0.0, 0, QByteArray(""),
                               QString(""), 0};
        ASSERT_TRUE(raw.insert(QStringLiteral("BackupPlans"), names, values));
    }
    RVMasterDBManager db(path);
    const auto plans = db.loadBackupPlans();
    ASSERT_EQ(plans.size(), 1);
    EXPECT_FALSE(plans.first()->needsFullScan());
    EXPECT_FALSE(plans.first()->isInconsistentBackup());
    // The plan's flags read as false either way, so the table itself is inspected to see that
    // loading really added the column.
    RVSQLDatabase raw(path);
    ASSERT_TRUE(raw.open());
    QStringList names, types;
    ASSERT_TRUE(raw.columnsOfTable(QStringLiteral("BackupPlans"), &names, &types));
    EXPECT_TRUE(names.contains(QStringLiteral("Flags")));
}

TEST(RVMasterDBManager, GlobalSettingsStoreAndLoad)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath("MasterDB.db");
    RVMasterDBManager db(path);
    RVGlobalSettings registry;
    db.loadGlobalSettings(registry); // no table yet: nothing, no failure
    EXPECT_TRUE(registry.allSettings().isEmpty());
    for (quint32 uid : {501u, 502u}) {
        auto s = RVGlobalSettingsInfo::globalSettingsInfo();
        s->setUid(uid);
        s->setAutodelete(uid == 502);
        registry.setUserSettings(s);
    }
    db.storeGlobalSettings(registry);
    // Changes the object the registry already holds, so the second store must overwrite the row of
    // user 501. Adding a row instead of replacing one would break the count of two below.
    registry.userSettings(501)->setAutodelete(true);
    db.storeGlobalSettings(registry);

    RVGlobalSettings loaded;
    db.loadGlobalSettings(loaded);
    ASSERT_EQ(loaded.allSettings().size(), 2);
    EXPECT_TRUE(loaded.userSettings(501)->autodelete());
    EXPECT_TRUE(loaded.userSettings(502)->autodelete());
}

// A clean stop leaves the database checkpointed and a copy beside it; a damaged or emptied
// database found at start is set aside and the plans come back from that copy.
TEST(RVMasterDBManager, DamagedDatabaseAtStartComesBackFromTheLastCleanCopy)
{
    const std::function<void(const QString &)> damages[] = {
        [](const QString &path) { QFile::resize(path, 0); },
        [](const QString &path) { QFile::resize(path, QFileInfo(path).size() / 2); },
        [](const QString &path) {
            // ReadWrite does not truncate, so the write covers the old bytes in place and the
            // length stays the same: this damage cannot be noticed by size, unlike the two before.
            // The file is closed when the lambda returns, before the database is opened again.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write(QByteArray(int(file.size()), '\xA5'));
        },
    };
    for (const auto &damage : damages) {
        // A new folder for each kind of damage, so that the count of files set aside starts from
        // zero and must end at one.
        TestSupport::TemporaryFolder folder;
        const QString path = folder.filePath("DB/MasterDB.db");
        {
            RVMasterDBManager db(path);
            db.storeBackupPlans({{QStringLiteral("A"), makePlan(QStringLiteral("A"))}, {QStringLiteral("B"), makePlan(QStringLiteral("B"))}});
            db.close();
        }
        // QFileInfo gives size 0 for a file that does not exist, so the check holds whether the
        // log was emptied or removed.
        EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0) << "the log is checkpointed into the file";
        ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral(".backup")));
        damage(path);

        RVMasterDBManager db(path);
        const auto plans = db.loadBackupPlans();
        EXPECT_EQ(plans.keys(), (QList<QString>{QStringLiteral("A"), QStringLiteral("B")}));
        EXPECT_TRUE(db.recoveredFromDamage());
        EXPECT_EQ(QDir(folder.filePath("DB")).entryList({QStringLiteral("MasterDB.db.damaged-*")}, QDir::Files).size(), 1);
    }
}
