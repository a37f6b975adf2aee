// A plan's life end to end: changes written into the source reach the destination on their own;
// a destination disk unplugged and plugged in again (at its old place or elsewhere); events the
// watcher lost make every plan rescan; a plan reattached to an existing destination rebuilds its
// catalog without uploading anything again; calls made while the daemon starts are refused as
// "starting" or waited out, never answered as done and lost.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"

#include "kit/info/RVPlanError.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/DaemonClient.h"

#include <QDirIterator>
#include <QMap>

#include <fcntl.h>
#include <sys/stat.h>

using namespace EndToEnd;

static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

struct FileStamp {
    quint64 inode = 0;
    qint64 mtimeNs = 0;
    qint64 size = 0;
    bool operator==(const FileStamp &) const = default;
};

void PrintTo(const FileStamp &stamp, std::ostream *os)
{
    *os << "inode " << stamp.inode << ", mtime " << stamp.mtimeNs << ", " << stamp.size << " bytes";
}

// What identifies each version of a version list.
QStringList versionSignature(const std::vector<std::shared_ptr<RVVersionInfo>> &versions)
{
    QStringList signature;
    for (const auto &version : versions)
        signature << version->checksum() + QLatin1Char('@') + version->backupDate().toString(Qt::ISODateWithMs);
    return signature;
}

} // namespace

class PlanLifeEndToEnd : public BackupEndToEnd {
protected:
    void TearDown() override
    {
        BackupEndToEnd::TearDown();
        // Never leave a volume mounted inside the folder about to be removed.
        for (const QString &mountPoint : std::as_const(m_mounted))
            if (run(QStringLiteral("umount"), {mountPoint}) != 0)
                run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
    }

    static int run(const QString &program, const QStringList &args, QString *output = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Mounts the disk image at `mountPoint`; empty on success, else what went wrong.
    QString mountImage(const QString &image, const QString &mountPoint)
    {
        QDir().mkpath(mountPoint);
        QString output;
        if (run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}, &output) != 0)
            return output.isEmpty() ? QStringLiteral("mount failed") : output;
        m_mounted.append(mountPoint);
        return {};
    }

    // Unmounts, lazily when something still uses the volume.
    bool unmount(const QString &mountPoint)
    {
        if (run(QStringLiteral("umount"), {mountPoint}) != 0 && run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint}) != 0)
            return false;
        m_mounted.removeAll(mountPoint);
        return true;
    }

    QJsonObject propertiesOf(const QString &planId)
    {
        const Result r = call(QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(planId)});
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
    }

    bool upToDate(const QString &planId, qint64 stored)
    {
        const QJsonObject p = propertiesOf(planId);
        return p.value(QStringLiteral("BackupState")).toInteger() == 2 && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
               && p.value(QStringLiteral("ScanState")).toInteger() == 0 && p.value(QStringLiteral("StoredFilesCount")).toInteger() == stored
               && !p.value(QStringLiteral("ReattachInProgress")).toBool();
    }

    // A plan of the owner's backing up `folder` into `target`, as the set-up assistant defines one.
    QJsonObject planDefinition(const QString &id, const QString &folder, const QString &target) const
    {
        const QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                                 {QStringLiteral("mountPath"), QStringLiteral("/")},
                                 {QStringLiteral("destinationDirectory"), target},
                                 {QStringLiteral("doNotUseRavloPathComponent"), true},
                                 {QStringLiteral("keepUpVersions"), true},
                                 {QStringLiteral("numberOfVersions"), 5}};
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("Name"), id},
                           {QStringLiteral("DeviceInfo"), device},
                           {QStringLiteral("InclusionFilters"),
                            QJsonArray{toJson(RVDirectoryFilter::directoryFilterWithDirectory(folder)->toDictionary(false))}},
                           {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    }

    Result addPlanDefinition(const QJsonObject &plan)
    {
        return call(QStringLiteral("AddBackupPlan"), {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
    }

    // Every file below `folder` but the plan settings file, with what changes when it is written again.
    static QMap<QString, FileStamp> stamps(const QString &folder)
    {
        QMap<QString, FileStamp> all;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName() == QLatin1String(".RavloBackupPlanSettings.plist"))
                continue;
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            all.insert(path.mid(folder.size()),
                       FileStamp{quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size)});
        }
        return all;
    }

    // The plan's catalog as a user's restore would see it: each file row's name with its backup
    // marks, for the current and the deleted files (the operation bits of the last transfer,
    // which stay behind once it is done, left out).
    QMap<QString, qint64> catalogRows(const QString &planId) const
    {
        QMap<QString, qint64> rows;
        QDirIterator it(m_session.root(), {planId + QStringLiteral(".db")}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return rows;
        RVSQLDatabase db(it.next());
        if (!db.open(RVSQLDatabase::OpenMode::ExistingOnly))
            return rows;
        for (const QString &table : {QStringLiteral("Files"), QStringLiteral("DeletedFiles")}) {
            RVSQLCursor cursor = db.query(QStringLiteral("SELECT Name, BackupFlags FROM %1").arg(table));
            while (cursor.next())
                rows.insert(table + QLatin1Char('/') + cursor.row().value(QStringLiteral("Name")).toString(),
                            cursor.row().int64Value(QStringLiteral("BackupFlags")) & ~qint64(0x30));
        }
        return rows;
    }

    // The size a file's row of the plan's catalog records; -1 when there is no such row.
    qint64 catalogSize(const QString &planId, const QString &name) const
    {
        QDirIterator it(m_session.root(), {planId + QStringLiteral(".db")}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return -1;
        RVSQLDatabase db(it.next());
        if (!db.open(RVSQLDatabase::OpenMode::ExistingOnly))
            return -1;
        RVSQLCursor cursor = db.query(QStringLiteral("SELECT SizeLo, SizeHi FROM Files WHERE Name = ?"), {name});
        if (!cursor.next())
            return -1;
        return (cursor.row().int64Value(QStringLiteral("SizeHi")) << 32) | cursor.row().int64Value(QStringLiteral("SizeLo"));
    }

    QStringList m_mounted;
};

TEST_F(PlanLifeEndToEnd, ChangesWrittenIntoTheSourceReachTheDestinationOnTheirOwn)
{
    addPlan(QStringLiteral("Life"));
    ASSERT_TRUE(poll([&] { return BackupEndToEnd::upToDate() && property("StoredFilesCount") == 0; }, 30000));

    // Files made after the plan started: at the top, in folders made now, large and empty ones.
    QMap<QString, QByteArray> files{{source() + QStringLiteral("/new.txt"), randomBytes(40 * 1024)},
                                    {source() + QStringLiteral("/fresh/deeper/n.bin"), randomBytes(1024 * 1024 + 3)},
                                    {source() + QStringLiteral("/fresh/empty"), QByteArray()}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(it.key(), it.value());
    ASSERT_TRUE(poll([&] { return BackupEndToEnd::upToDate() && property("StoredFilesCount") == files.size(); }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(readAll(copyOf(it.key())), it.value()) << it.key().toStdString();

    // An edit, a rename and a file moved into a new folder.
    const QString edited = source() + QStringLiteral("/fresh/deeper/n.bin");
    files[edited] = randomBytes(300 * 1024);
    write(edited, files[edited]);
    const QString renamed = source() + QStringLiteral("/renamed.txt");
    ASSERT_TRUE(QFile::rename(source() + QStringLiteral("/new.txt"), renamed));
    const QString moved = source() + QStringLiteral("/later/empty");
    QDir().mkpath(QFileInfo(moved).path());
    giveToUser(QFileInfo(moved).path());
    ASSERT_TRUE(QFile::rename(source() + QStringLiteral("/fresh/empty"), moved));
    EXPECT_TRUE(poll([&] {
        return readAll(copyOf(edited)) == files[edited] && readAll(copyOf(renamed)) == files[source() + QStringLiteral("/new.txt")]
               && QFile::exists(copyOf(moved));
    }, 30000)) << QJsonDocument(properties()).toJson().toStdString();
    ASSERT_TRUE(poll([&] { return BackupEndToEnd::upToDate(); }, 30000));
    EXPECT_EQ(versions(edited).size(), 2u);
    EXPECT_EQ(property("BackupPlanErrors"), 0);

    // The end of a long write the file was scanned in the middle of: more bytes under the same
    // modification date (the kernel dates a write when it starts).
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(edited).constData(), &before), 0);
    const QByteArray tail = randomBytes(64 * 1024);
    {
        QFile grown(edited);
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write(tail);
    }
    const struct timespec dates[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(edited).constData(), dates, 0), 0);
    files[edited] += tail;
    EXPECT_TRUE(poll([&] { return readAll(copyOf(edited)) == files[edited]; }, 30000))
        << "the copy holds " << readAll(copyOf(edited)).size() << " bytes of " << files[edited].size();
}

TEST_F(PlanLifeEndToEnd, AnUnpluggedDiskStopsUploadsAndTheSameDiskPluggedInAgainCatchesUp)
{
    // A real disk as far as the daemon can tell: an ext4 file system in an image, mounted through
    // a loop device, which keeps its content and its UUID from one mount to the next.
    const QString image = m_folder.filePath(QStringLiteral("disk.img"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64 * 1024 * 1024));
    }
    QString output;
    if (run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}, &output) != 0)
        GTEST_SKIP() << "cannot make a file system: " << output.toStdString();
    if (const QString refused = mountImage(image, destination()); !refused.isEmpty())
        GTEST_SKIP() << "mounting is refused here: " << refused.toStdString();
    giveToUser(destination());

    const QString first = source() + QStringLiteral("/first.txt");
    write(first, randomBytes(64 * 1024));
    addPlan(QStringLiteral("Unplug"), QJsonObject{{QStringLiteral("mountPath"), destination()}});
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 1) && properties().value(QStringLiteral("Connected")).toBool(); }))
        << QJsonDocument(properties()).toJson().toStdString();

    // Unplugged: the plan sees its destination gone; what changes meanwhile waits.
    ASSERT_TRUE(unmount(destination()));
    ASSERT_TRUE(poll([&] { return !properties().value(QStringLiteral("Connected")).toBool(); }, 20000))
        << QJsonDocument(properties()).toJson().toStdString();
    const QString late = source() + QStringLiteral("/late.txt");
    const QByteArray lateData = randomBytes(50 * 1024);
    write(late, lateData);
    ASSERT_TRUE(poll([&] { return property("PendingFilesCount") == 1; }, 30000)) << QJsonDocument(properties()).toJson().toStdString();
    QThread::msleep(3000); // ten connection checks
    const QJsonObject unplugged = properties();
    EXPECT_FALSE(unplugged.value(QStringLiteral("Connected")).toBool());
    EXPECT_EQ(unplugged.value(QStringLiteral("StoredFilesCount")).toInteger(), 1);
    EXPECT_NE(unplugged.value(QStringLiteral("BackupState")).toInteger(), 2) << "up to date without its destination";
    // Nothing went onto the disk below the empty mount point.
    EXPECT_EQ(QDir(destination()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // Plugged in again at the same place: the plan reconnects and uploads what waited.
    ASSERT_EQ(mountImage(image, destination()), QString());
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 2) && readAll(copyOf(late)) == lateData; }))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_TRUE(properties().value(QStringLiteral("Connected")).toBool());
    EXPECT_EQ(property("BackupPlanErrors"), 0);

    // Unplugged again and mounted somewhere else, as a desktop does with the same disk: the plan
    // finds its folder there by its settings file.
    ASSERT_TRUE(unmount(destination()));
    ASSERT_TRUE(poll([&] { return !properties().value(QStringLiteral("Connected")).toBool(); }, 20000));
    const QString elsewhere = m_folder.filePath(QStringLiteral("media/disk"));
    const QString third = source() + QStringLiteral("/third.txt");
    const QByteArray thirdData = randomBytes(10 * 1024);
    write(third, thirdData);
    ASSERT_EQ(mountImage(image, elsewhere), QString());
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 3); })) << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(readAll(elsewhere + QLatin1Char('/') + m_planName + third), thirdData);
    EXPECT_EQ(readAll(elsewhere + QLatin1Char('/') + m_planName + late), lateData);
    EXPECT_EQ(QDir(destination()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(PlanLifeEndToEnd, LostEventsMakeEveryPlanRescanItsFolders)
{
    // Every event below the test's folder is lost, as in a kernel queue overflow: only full
    // rescans can find what changes there.
    ASSERT_TRUE(m_session.stopDaemon());
    m_session.setEnvironment(QStringLiteral("RAVLO_LOSE_EVENTS_BELOW"), m_folder.path());
    ASSERT_EQ(m_session.startDaemon(), QString());

    const QString otherSource = m_folder.filePath(QStringLiteral("src2"));
    const QString otherTarget = m_folder.filePath(QStringLiteral("dest2"));
    ASSERT_TRUE(QDir().mkpath(otherSource));
    ASSERT_TRUE(QDir().mkpath(otherTarget));
    giveToUser(otherSource);
    giveToUser(otherTarget);
    write(source() + QStringLiteral("/a.txt"), "first plan");
    write(otherSource + QStringLiteral("/b.txt"), "second plan");
    const Result firstAdded = addPlanDefinition(planDefinition(QStringLiteral("LostA"), source(), destination()));
    ASSERT_EQ(firstAdded.status, 0) << firstAdded.err.toStdString();
    const Result secondAdded = addPlanDefinition(planDefinition(QStringLiteral("LostB"), otherSource, otherTarget));
    ASSERT_EQ(secondAdded.status, 0) << secondAdded.err.toStdString();
    ASSERT_TRUE(poll([&] { return upToDate(QStringLiteral("LostA"), 1) && upToDate(QStringLiteral("LostB"), 1); }))
        << QJsonDocument(propertiesOf(QStringLiteral("LostA"))).toJson().toStdString()
        << QJsonDocument(propertiesOf(QStringLiteral("LostB"))).toJson().toStdString();

    // A change in each plan's folders, in a folder made now and in one that existed.
    const QString firstChange = source() + QStringLiteral("/made/now.txt");
    const QString secondChange = otherSource + QStringLiteral("/b.txt");
    write(firstChange, "found by the rescan");
    write(secondChange, "second plan, edited");
    EXPECT_TRUE(poll([&] {
        return upToDate(QStringLiteral("LostA"), 2) && readAll(destination() + QStringLiteral("/LostA") + firstChange) == "found by the rescan";
    })) << QJsonDocument(propertiesOf(QStringLiteral("LostA"))).toJson().toStdString();
    EXPECT_TRUE(poll([&] {
        return upToDate(QStringLiteral("LostB"), 1) && readAll(otherTarget + QStringLiteral("/LostB") + secondChange) == "second plan, edited";
    })) << QJsonDocument(propertiesOf(QStringLiteral("LostB"))).toJson().toStdString();
    EXPECT_TRUE(daemonLog().contains(QLatin1String("File-system events were lost; every backup plan rescans its folders")));
}

TEST_F(PlanLifeEndToEnd, AReattachedPlanRebuildsItsCatalogFromTheDestinationWithoutUploadingAgain)
{
    const QString edited = source() + QStringLiteral("/a.txt");
    const QString single = source() + QStringLiteral("/sub/deeper/b.bin");
    const QString empty = source() + QStringLiteral("/sub/empty");
    write(edited, randomBytes(30 * 1024));
    write(single, randomBytes(700 * 1024));
    write(empty, QByteArray());
    const QJsonObject definition = planDefinition(QStringLiteral("Reattach"), source(), destination());
    m_planId = m_planName = QStringLiteral("Reattach");
    const Result added = addPlanDefinition(definition);
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 3); })) << QJsonDocument(properties()).toJson().toStdString();
    QByteArray last;
    for (int edit = 1; edit <= 2; ++edit) {
        QThread::msleep(1100); // older copies are named after the second they were made
        last = randomBytes(20 * 1024 + edit);
        write(edited, last);
        ASSERT_TRUE(poll([&] { return readAll(copyOf(edited)) == last; })) << "edit " << edit;
    }
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 3); }));
    ASSERT_EQ(versions(edited).size(), 3u);

    const QJsonObject before = properties();
    const QMap<QString, QStringList> versionsBefore{{edited, versionSignature(versions(edited))},
                                                    {single, versionSignature(versions(single))},
                                                    {empty, versionSignature(versions(empty))}};
    const QString planFolder = destination() + QLatin1Char('/') + m_planName;
    const QMap<QString, FileStamp> stampsBefore = stamps(planFolder);
    ASSERT_FALSE(stampsBefore.isEmpty());
    const QMap<QString, qint64> catalogBefore = catalogRows(m_planId);
    ASSERT_EQ(catalogBefore.size(), 3);

    // The plan is removed (its catalog goes, its destination stays) and set up again on the same
    // destination, as the application does for a backup it finds there.
    const QJsonObject info =
        QJsonDocument::fromJson("[" + call(QStringLiteral("BackupPlanInfoForId"), {QStringLiteral("\"%1\"").arg(m_planId)}).out.toUtf8() + "]")
            .array()
            .at(0)
            .toObject();
    ASSERT_FALSE(info.value(QStringLiteral("DeviceInfo")).toObject().isEmpty()) << "no plan definition over the bus";
    ASSERT_EQ(call(QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"%1\"").arg(m_planId)}).status, 0);
    ASSERT_TRUE(poll([&] { return propertiesOf(m_planId).isEmpty(); }, 20000));
    EXPECT_EQ(stamps(planFolder), stampsBefore) << "removing a plan changed its destination";

    QJsonObject reattached = definition;
    reattached.insert(QStringLiteral("DeviceInfo"), info.value(QStringLiteral("DeviceInfo")));
    reattached.insert(QStringLiteral("NeedsReattach"), true);
    const Result readded = addPlanDefinition(reattached);
    ASSERT_EQ(readded.status, 0) << readded.err.toStdString();
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 3); })) << QJsonDocument(properties()).toJson().toStdString();
    QThread::msleep(2000); // a late upload would show now
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 3); }));

    const QJsonObject after = properties();
    EXPECT_EQ(after.value(QStringLiteral("StoredFilesCount")).toInteger(), before.value(QStringLiteral("StoredFilesCount")).toInteger());
    EXPECT_EQ(after.value(QStringLiteral("StoredFilesBytes")).toInteger(), before.value(QStringLiteral("StoredFilesBytes")).toInteger());
    EXPECT_EQ(after.value(QStringLiteral("BackupPlanErrors")).toInteger(), 0);
    for (auto it = versionsBefore.cbegin(); it != versionsBefore.cend(); ++it)
        EXPECT_EQ(versionSignature(versions(it.key())), it.value()) << it.key().toStdString();
    EXPECT_EQ(stamps(planFolder), stampsBefore) << "the reattach uploaded again what the destination held";
    // The same rows: each file stored, the edited one with several versions, nothing left deleted.
    EXPECT_EQ(catalogRows(m_planId), catalogBefore);

    // The rebuilt catalog carries the version list on.
    QThread::msleep(1100);
    const QByteArray next = randomBytes(25 * 1024);
    write(edited, next);
    ASSERT_TRUE(poll([&] { return readAll(copyOf(edited)) == next && upToDate(m_planId, 3); }))
        << QJsonDocument(properties()).toJson().toStdString();
    const QStringList carriedOn = versionSignature(versions(edited));
    EXPECT_EQ(carriedOn.size(), 4);
    EXPECT_EQ(carriedOn.mid(0, 3), versionsBefore.value(edited));
    EXPECT_EQ(readAll(copyOf(single)), readAll(single));
}

// A daemon stopped and started again with its plan up to date stores again only what changed
// while it was down: every other copy and version list stays the very file it was.
// A daemon killed in the middle of a new plan's first scan (files handed over and stored, the
// listing not over, the catalog without the index it builds at the scan's end): the next start
// completes the catalog and its index, and every file is stored once.
TEST_F(PlanLifeEndToEnd, AFirstScanKilledInItsMiddleIsCompletedByTheNextStart)
{
    constexpr int kFolders = 6, kPerFolder = 40, kFiles = kFolders * kPerFolder;
    QStringList names;
    for (int d = 0; d < kFolders; ++d)
        for (int i = 0; i < kPerFolder; ++i) {
            const QString name = QStringLiteral("d%1-f%2.txt").arg(d).arg(i);
            write(source() + QStringLiteral("/d%1/").arg(d) + name, name.toUtf8());
            names.append(name);
        }
    names.sort();
    // The scan hands over every 100 files and waits after that while the hold file exists.
    const QString hold = m_folder.filePath(QStringLiteral("hold"));
    write(hold, QByteArray());
    ASSERT_TRUE(m_session.stopDaemon());
    m_session.setEnvironment(QStringLiteral("RAVLO_SCAN_HANDOVER_EVERY"), QStringLiteral("100"));
    m_session.setEnvironment(QStringLiteral("RAVLO_SCAN_HANDOVER_HOLD"), hold);
    ASSERT_EQ(m_session.startDaemon(), QString());
    addPlan(QStringLiteral("Killed"));
    ASSERT_TRUE(poll([&] {
        const QJsonObject p = properties();
        return p.value(QStringLiteral("StoredFilesCount")).toInteger() >= 100 && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0;
    })) << QJsonDocument(properties()).toJson().toStdString();
    ASSERT_NE(property("ScanState"), 0) << "the listing ended before the kill";
    m_session.killDaemon();

    const QString planFolder = destination() + QLatin1Char('/') + m_planName;
    const QMap<QString, FileStamp> stampsBefore = stamps(planFolder);
    ASSERT_FALSE(stampsBefore.isEmpty());
    QDirIterator found(m_session.root(), {m_planId + QStringLiteral(".db")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(found.hasNext());
    const QString catalog = found.next();
    const auto indexes = [&] {
        QStringList present;
        RVSQLDatabase db(catalog);
        if (db.open(RVSQLDatabase::OpenMode::ExistingOnly))
            for (const char *index : {"Files_ParentIdLo_IDX", "Files_ParentIdHi_IDX", "Files_Name_IDX", "Files_Composite_IDX",
                                      "Files_Pending_IDX"})
                if (db.indexExists(QLatin1String(index)))
                    present.append(QLatin1String(index));
        return present;
    };
    EXPECT_EQ(indexes(), QStringList({QStringLiteral("Files_Composite_IDX"), QStringLiteral("Files_Pending_IDX")}));

    QFile::remove(hold);
    ASSERT_EQ(m_session.startDaemon(), QString());
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, kFiles); }, 120000)) << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(indexes(), QStringList({QStringLiteral("Files_ParentIdLo_IDX"), QStringLiteral("Files_Composite_IDX"),
                                      QStringLiteral("Files_Pending_IDX")}));
    const QMap<QString, FileStamp> stampsAfter = stamps(planFolder);
    for (auto it = stampsBefore.cbegin(); it != stampsBefore.cend(); ++it)
        EXPECT_EQ(stampsAfter.value(it.key()), it.value()) << "stored again after the restart: " << it.key().toStdString();
    for (int d = 0; d < kFolders; ++d)
        for (int i = 0; i < kPerFolder; ++i) {
            const QString path = source() + QStringLiteral("/d%1/d%1-f%2.txt").arg(d).arg(i);
            EXPECT_EQ(versions(path).size(), 1u) << path.toStdString();
            EXPECT_EQ(readAll(copyOf(path)), QFileInfo(path).fileName().toUtf8()) << path.toStdString();
        }
    QStringList rows = catalogRows(m_planId).keys();
    QStringList expected;
    for (const QString &name : std::as_const(names))
        expected.append(QStringLiteral("Files/") + name);
    expected.sort();
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

TEST_F(PlanLifeEndToEnd, ARestartedDaemonStoresOnlyWhatChangedWhileItWasDown)
{
    const QString edited = source() + QStringLiteral("/edited.txt");
    const QStringList kept{source() + QStringLiteral("/kept.bin"), source() + QStringLiteral("/sub/deeper/kept.txt"),
                           source() + QStringLiteral("/sub/empty")};
    write(edited, randomBytes(8 * 1024));
    write(kept.at(0), randomBytes(300 * 1024));
    write(kept.at(1), "deeper");
    write(kept.at(2), QByteArray());
    addPlan(QStringLiteral("Restart"));
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 4); })) << QJsonDocument(properties()).toJson().toStdString();
    const QString planFolder = destination() + QLatin1Char('/') + m_planName;
    const QJsonObject before = properties();
    const QMap<QString, FileStamp> stampsBefore = stamps(planFolder);
    ASSERT_GE(stampsBefore.size(), 4);
    const QMap<QString, qint64> catalogBefore = catalogRows(m_planId);
    ASSERT_EQ(catalogBefore.size(), 4);

    ASSERT_TRUE(m_session.stopDaemon());
    QThread::msleep(1100); // the older copy is named after another second
    const QByteArray changed = randomBytes(9 * 1024);
    write(edited, changed);
    ASSERT_EQ(m_session.startDaemon(), QString());
    ASSERT_TRUE(poll([&] { return readAll(copyOf(edited)) == changed && upToDate(m_planId, 4); }))
        << QJsonDocument(properties()).toJson().toStdString();
    QThread::msleep(2000); // a late upload would show now
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, 4); }));

    const QMap<QString, FileStamp> stampsAfter = stamps(planFolder);
    const QString editedName = QFileInfo(edited).fileName();
    for (auto it = stampsBefore.cbegin(); it != stampsBefore.cend(); ++it) {
        if (it.key().contains(editedName))
            continue;
        EXPECT_EQ(stampsAfter.value(it.key()), it.value()) << "stored again after the restart: " << it.key().toStdString();
    }
    EXPECT_EQ(versions(edited).size(), 2u);
    for (const QString &path : kept)
        EXPECT_EQ(versions(path).size(), 1u) << path.toStdString();
    const QJsonObject after = properties();
    EXPECT_EQ(after.value(QStringLiteral("StoredFilesCount")).toInteger(), before.value(QStringLiteral("StoredFilesCount")).toInteger());
    EXPECT_EQ(after.value(QStringLiteral("BackupPlanErrors")).toInteger(), 0);
    const QMap<QString, qint64> catalogAfter = catalogRows(m_planId);
    EXPECT_EQ(catalogAfter.keys(), catalogBefore.keys());
    for (auto it = catalogBefore.cbegin(); it != catalogBefore.cend(); ++it)
        if (!it.key().contains(editedName))
            EXPECT_EQ(catalogAfter.value(it.key()), it.value()) << it.key().toStdString();
}

namespace {

// A stored file as a power cut leaves it when its data never reached the disk: its name, size
// and date stay, its bytes are zeros (or it is empty).
void damage(const QString &path, bool empty)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    if (!empty)
        f.write(QByteArray(qsizetype(st.st_size), '\0'));
    f.close();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Its blocks punched out, as a failing disk or a power cut leaves a copy: size and date kept.
void punchHoles(const QString &path)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int punched = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size);
    ::close(fd);
    ASSERT_EQ(punched, 0) << "this file system punches no holes";
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// A destination as a power cut or a failing disk leaves it: current copies zero-filled, emptied
// or holed (of 3 and 12 MB as well, whole copies checked), a version list emptied with its
// copy, a first copy and its first list both emptied, a list zero-filled beside good copies,
// an older copy zero-filled. Reattached, the plan stores again every file whose current copy is
// damaged or unvouched for, none stays wedged, a damaged older copy is reported as such and one
// listed from its copy alone is given back said to be unverified; never restored as good.
TEST_F(PlanLifeEndToEnd, ADestinationTornByAPowerCutIsReattachedWithoutTakingDamagedCopiesForGood)
{
    const QString edited = source() + QStringLiteral("/a.txt");
    const QString zeroed = source() + QStringLiteral("/b.bin");
    const QString emptied = source() + QStringLiteral("/c.txt");
    const QString listLost = source() + QStringLiteral("/sub/d.txt");
    const QString holed = source() + QStringLiteral("/sub/e.bin");
    const QString holedLarge = source() + QStringLiteral("/sub/f.bin");
    const QString firstLost = source() + QStringLiteral("/g.txt");
    const QString listZeroed = source() + QStringLiteral("/h.txt");
    const QByteArray firstEdit = randomBytes(30 * 1024);
    const QByteArray firstOfZeroedList = randomBytes(7000);
    write(edited, firstEdit);
    write(zeroed, randomBytes(200 * 1024));
    write(emptied, randomBytes(3000));
    write(listLost, randomBytes(5000));
    write(holed, randomBytes(3 * 1024 * 1024));
    write(holedLarge, randomBytes(12 * 1024 * 1024));
    write(firstLost, randomBytes(4000));
    write(listZeroed, firstOfZeroedList);
    constexpr int kFiles = 8;
    const QJsonObject definition = planDefinition(QStringLiteral("PowerCut"), source(), destination());
    m_planId = m_planName = QStringLiteral("PowerCut");
    ASSERT_EQ(addPlanDefinition(definition).status, 0);
    ASSERT_TRUE(poll([&] { return upToDate(m_planId, kFiles); })) << QJsonDocument(properties()).toJson().toStdString();
    QThread::msleep(1100); // older copies are named after the second they were made
    write(edited, randomBytes(20 * 1024));
    write(listZeroed, randomBytes(8000));
    ASSERT_TRUE(poll([&] { return versions(edited).size() == 2 && versions(listZeroed).size() == 2 && upToDate(m_planId, kFiles); }));
    const auto editedVersions = versions(edited);
    const QString olderCopy = QFileInfo(copyOf(edited)).path() + QLatin1Char('/')
                              + RVFileMetaContent::fileNameWithDate(editedVersions.front()->versionCreationDate(), QStringLiteral("a.txt"));
    ASSERT_TRUE(QFile::exists(olderCopy)) << olderCopy.toStdString();

    const QJsonObject info =
        QJsonDocument::fromJson("[" + call(QStringLiteral("BackupPlanInfoForId"), {QStringLiteral("\"%1\"").arg(m_planId)}).out.toUtf8() + "]")
            .array()
            .at(0)
            .toObject();
    ASSERT_EQ(call(QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"%1\"").arg(m_planId)}).status, 0);
    ASSERT_TRUE(poll([&] { return propertiesOf(m_planId).isEmpty(); }, 20000));

    ASSERT_NO_FATAL_FAILURE(damage(copyOf(zeroed), false));
    ASSERT_NO_FATAL_FAILURE(damage(copyOf(emptied), true));
    ASSERT_NO_FATAL_FAILURE(damage(RVFileMetaContent::metaContentPathFromFilePath(copyOf(listLost)), true));
    ASSERT_NO_FATAL_FAILURE(damage(copyOf(listLost), false));
    ASSERT_NO_FATAL_FAILURE(damage(olderCopy, false));
    ASSERT_NO_FATAL_FAILURE(punchHoles(copyOf(holed)));
    ASSERT_NO_FATAL_FAILURE(punchHoles(copyOf(holedLarge)));
    ASSERT_NO_FATAL_FAILURE(damage(RVFileMetaContent::metaContentPathFromFilePath(copyOf(firstLost)), true));
    ASSERT_NO_FATAL_FAILURE(damage(copyOf(firstLost), true));
    ASSERT_NO_FATAL_FAILURE(damage(RVFileMetaContent::metaContentPathFromFilePath(copyOf(listZeroed)), false));

    QJsonObject reattached = definition;
    reattached.insert(QStringLiteral("DeviceInfo"), info.value(QStringLiteral("DeviceInfo")));
    reattached.insert(QStringLiteral("NeedsReattach"), true);
    ASSERT_EQ(addPlanDefinition(reattached).status, 0);
    const auto allGood = [&] {
        for (const QString &path : {edited, zeroed, emptied, listLost, holed, holedLarge, firstLost, listZeroed})
            if (readAll(copyOf(path)) != readAll(path))
                return false;
        return upToDate(m_planId, kFiles);
    };
    ASSERT_TRUE(poll(allGood, 120000)) << QJsonDocument(properties()).toJson().toStdString() << daemonLog().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);
    // Stored again: a damaged current copy stays as an older version (its restore refuses it),
    // one that nothing vouched for is no version; a first copy lost with its list is stored anew.
    const QMap<QString, size_t> versionCounts{{zeroed, 2}, {emptied, 2}, {holed, 2}, {holedLarge, 2},
                                              {listLost, 1}, {firstLost, 1}, {listZeroed, 2}};
    for (auto it = versionCounts.cbegin(); it != versionCounts.cend(); ++it)
        EXPECT_EQ(versions(it.key()).size(), it.value()) << it.key().toStdString();

    // The zero-filled older version is refused, the current one restored byte for byte.
    TestSupport::DaemonClient client(m_session, m_owner);
    ASSERT_TRUE(client.isReady());
    const QString target = m_folder.filePath(QStringLiteral("restored"));
    QDir().mkpath(target);
    giveToUser(target);
    const auto restore = [&](const QString &requestId, const std::shared_ptr<RVVersionInfo> &version) -> std::optional<QJsonArray> {
        const QJsonArray call{QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"), requestId,
                              version->id(), version->metadata()->last()->id(), edited, target, m_planId};
        if (!client.call(call).contains(QStringLiteral("$reply")))
            return std::nullopt;
        QJsonObject done;
        if (!client.waitForEvent(QStringLiteral("restoreCompletedNotification"), requestId, &done))
            return std::nullopt;
        return done.value(QStringLiteral("param4")).toArray();
    };
    const auto now = versions(edited);
    ASSERT_GE(now.size(), 2u);
    const auto refused = restore(QStringLiteral("R-older"), now.front());
    ASSERT_TRUE(refused) << client.heard().toStdString();
    EXPECT_EQ(refused->size(), 1) << client.heard().toStdString();
    EXPECT_NE(readAll(target + QStringLiteral("/a.txt")), QByteArray(firstEdit.size(), '\0'));
    QFile::remove(target + QStringLiteral("/a.txt"));
    const auto current = restore(QStringLiteral("R-current"), now.back());
    ASSERT_TRUE(current) << client.heard().toStdString();
    EXPECT_TRUE(current->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/a.txt")), readAll(edited));

    // The older copy of the file whose list was zero-filled is listed from the copy alone: it
    // comes back, and the restore says nothing vouches for it.
    const auto fromCopy = versions(listZeroed);
    ASSERT_EQ(fromCopy.size(), 2u);
    const QJsonArray older{QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                           QStringLiteral("R-unverified"), fromCopy.front()->id(), fromCopy.front()->metadata()->last()->id(),
                           listZeroed, target, m_planId};
    ASSERT_TRUE(client.call(older).contains(QStringLiteral("$reply")));
    QJsonObject done;
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-unverified"), &done));
    const QJsonArray failures = done.value(QStringLiteral("param4")).toArray();
    ASSERT_EQ(failures.size(), 1) << client.heard().toStdString();
    EXPECT_TRUE(QJsonDocument(failures.at(0).toObject()).toJson().contains("unverified")) << client.heard().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/h.txt")), firstOfZeroedList);
}

namespace {

struct FullCase {
    const char *options; // of the small volume the destination is
    bool byNodes;        // filled by file nodes rather than by bytes
};

} // namespace

// A destination that fills up, by bytes or by file nodes: the plan says "no space left" (not
// "no rights"), keeps what waits counted as pending, never loses what it had stored, and catches
// up by itself within a minute of room being made. A file edited again while it waited is
// stored as it is last, and its catalog row says so (not the size of the edit that waited).
TEST_F(PlanLifeEndToEnd, AFullDestinationSaysSoAndCatchesUpOnceThereIsRoom)
{
    for (const FullCase &c : {FullCase{"size=4m", false}, FullCase{"size=32m,nr_inodes=200", true}}) {
        SCOPED_TRACE(c.options);
        const QString target = m_folder.filePath(QStringLiteral("full-%1").arg(c.byNodes));
        QDir().mkpath(target);
        QString output;
        if (run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QLatin1String(c.options), QStringLiteral("tmpfs"), target}, &output) != 0)
            GTEST_SKIP() << "mounting is refused here: " << output.toStdString();
        m_mounted.append(target);
        giveToUser(target);

        const QString planId = c.byNodes ? QStringLiteral("FullNodes") : QStringLiteral("FullBytes");
        const QString folder = source() + QLatin1Char('/') + planId;
        const QString first = folder + QStringLiteral("/first.txt");
        const QByteArray firstData = randomBytes(64 * 1024);
        write(first, firstData);
        QJsonObject definition = planDefinition(planId, folder, target);
        QJsonObject device = definition.value(QStringLiteral("DeviceInfo")).toObject();
        device.insert(QStringLiteral("mountPath"), target); // the volume whose space counts
        definition.insert(QStringLiteral("DeviceInfo"), device);
        const Result added = addPlanDefinition(definition);
        ASSERT_EQ(added.status, 0) << added.err.toStdString();
        ASSERT_TRUE(poll([&] { return upToDate(planId, 1); })) << QJsonDocument(propertiesOf(planId)).toJson().toStdString();

        // Filled by something else on the volume.
        const QString filler = target + QStringLiteral("/filler");
        QDir().mkpath(filler);
        for (int i = 0; i < 100000; ++i) {
            QFile file(filler + QStringLiteral("/%1").arg(i));
            if (!file.open(QIODevice::WriteOnly) || (!c.byNodes && (file.write(randomBytes(64 * 1024)) <= 0 || !file.flush())))
                break;
        }
        const QString late = folder + QStringLiteral("/late.txt");
        const QByteArray lateData = randomBytes(300 * 1024);
        write(late, lateData);
        ASSERT_TRUE(poll([&] {
            const QJsonObject p = propertiesOf(planId);
            return (p.value(QStringLiteral("BackupPlanErrors")).toInteger() & RVPlanError::NoSpaceLeft) != 0
                   && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 1;
        }, 30000)) << QJsonDocument(propertiesOf(planId)).toJson().toStdString();
        const QJsonObject full = propertiesOf(planId);
        EXPECT_EQ(full.value(QStringLiteral("BackupPlanErrors")).toInteger() & RVPlanError::NoRights, 0) << "a full volume is no matter of rights";
        EXPECT_NE(full.value(QStringLiteral("BackupState")).toInteger(), 2) << "up to date with a file waiting";
        EXPECT_EQ(readAll(target + QLatin1Char('/') + planId + first), firstData);
        // Edited again while it waits.
        const QByteArray lastData = randomBytes(200 * 1024);
        write(late, lastData);

        // Room again: the plan catches up by itself.
        ASSERT_TRUE(QDir(filler).removeRecursively());
        ASSERT_TRUE(poll([&] { return upToDate(planId, 2); }, 60000)) << QJsonDocument(propertiesOf(planId)).toJson().toStdString();
        EXPECT_EQ(readAll(target + QLatin1Char('/') + planId + late), lastData);
        EXPECT_EQ(catalogSize(planId, QStringLiteral("late.txt")), lastData.size());
        EXPECT_EQ(readAll(target + QLatin1Char('/') + planId + first), firstData);
        EXPECT_EQ(propertiesOf(planId).value(QStringLiteral("BackupPlanErrors")).toInteger(), 0);
    }
}

// A disk that fails to flush: an ext4 volume whose image lies on a small tmpfs, so that its
// writes go into memory and the flush that must write them back fails with I/O errors once the
// tmpfs is full (the file system then turns itself read-only). The plan says "write error", not
// "no rights"; no file is recorded as stored that the disk does not hold whole (as a copy of the
// disk taken afterwards shows); the files the disk refused stay pending.
TEST_F(PlanLifeEndToEnd, ADiskThatFailsToFlushRecordsNothingItDoesNotHoldAndSaysWriteError)
{
    const QString backing = m_folder.filePath(QStringLiteral("small-tmpfs"));
    QDir().mkpath(backing);
    QString output;
    if (run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=16m"),
                                       QStringLiteral("tmpfs"), backing}, &output) != 0)
        GTEST_SKIP() << "mounting is refused here: " << output.toStdString();
    m_mounted.append(backing);
    const QString image = backing + QStringLiteral("/volume.img");
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(256) << 20));
    }
    if (run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}, &output) != 0)
        GTEST_SKIP() << "cannot make a file system: " << output.toStdString();
    const QString target = m_folder.filePath(QStringLiteral("failing-disk"));
    const QString refused = mountImage(image, target);
    if (!refused.isEmpty())
        GTEST_SKIP() << "mounting is refused here: " << refused.toStdString();
    m_mounted.move(m_mounted.size() - 1, 0); // unmounted before the tmpfs under it
    giveToUser(target);

    const QString folder = source() + QStringLiteral("/flush");
    write(folder + QStringLiteral("/first.txt"), randomBytes(4096));
    const QString planId = QStringLiteral("FailingFlush");
    QJsonObject definition = planDefinition(planId, folder, target);
    QJsonObject device = definition.value(QStringLiteral("DeviceInfo")).toObject();
    device.insert(QStringLiteral("mountPath"), target);
    definition.insert(QStringLiteral("DeviceInfo"), device);
    ASSERT_EQ(addPlanDefinition(definition).status, 0);
    ASSERT_TRUE(poll([&] { return upToDate(planId, 1); })) << QJsonDocument(propertiesOf(planId)).toJson().toStdString();

    constexpr int kFiles = 40; // of 1 MB: more than the tmpfs holds
    QMap<QString, QByteArray> written;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = folder + QStringLiteral("/f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        written.insert(path, randomBytes(1024 * 1024));
        write(path, written.value(path));
    }
    ASSERT_TRUE(poll([&] { return (propertiesOf(planId).value(QStringLiteral("BackupPlanErrors")).toInteger() & 0x40) != 0; }, 90000))
        << QJsonDocument(propertiesOf(planId)).toJson().toStdString();
    QThread::msleep(1000); // a record that would follow the failed flush shows now
    const QJsonObject failing = propertiesOf(planId);
    EXPECT_EQ(failing.value(QStringLiteral("BackupPlanErrors")).toInteger() & 0x2, 0) << "a failing disk is no matter of rights";
    EXPECT_NE(failing.value(QStringLiteral("BackupState")).toInteger(), 2) << "up to date with files the disk refused";

    // What the catalog says is stored, the disk holds whole.
    const QMap<QString, qint64> rows = catalogRows(planId);
    const QString copyFolder = m_folder.filePath(QStringLiteral("disk-copy"));
    QDir().mkpath(copyFolder);
    ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), image, copyFolder + QStringLiteral("/volume.img")}, &output), 0)
        << output.toStdString();
    const QString copyMount = copyFolder + QStringLiteral("/mnt");
    const QString copyRefused = mountImage(copyFolder + QStringLiteral("/volume.img"), copyMount);
    ASSERT_TRUE(copyRefused.isEmpty()) << copyRefused.toStdString();
    m_mounted.move(m_mounted.size() - 1, 0);
    int stored = 0, pending = 0;
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const qint64 flags = rows.value(QStringLiteral("Files/") + QFileInfo(it.key()).fileName(), -1);
        if (flags >= 0 && !(flags & 0x2)) {
            ++stored;
            EXPECT_EQ(readAll(copyMount + QLatin1Char('/') + planId + it.key()), it.value())
                << it.key().toStdString() << " is recorded as stored; the disk does not hold it";
        } else {
            ++pending;
        }
    }
    EXPECT_GT(pending, 0) << "the disk refused nothing";
    RecordProperty("stored", stored);
}

TEST_F(PlanLifeEndToEnd, CallsMadeWhileTheDaemonStartsAreRefusedOrWaitedOutNeverLost)
{
    write(source() + QStringLiteral("/a.txt"), "alpha\n");
    addPlan(QStringLiteral("Early"));
    ASSERT_TRUE(poll([&] { return BackupEndToEnd::upToDate() && property("StoredFilesCount") == 1; }, 30000));
    ASSERT_TRUE(m_session.stopDaemon());

    // Started by hand, held in its start-up for a while: it serves, its plans are not loaded yet.
    m_session.setEnvironment(QStringLiteral("RAVLO_START_DELAY_MS"), QStringLiteral("10000"));
    QProcess &daemon = m_session.daemon();
    daemon.setProcessEnvironment(m_session.environment());
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(TestSupport::DaemonSession::daemonForTests(), {});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(poll([&] {
        const Result r = call(QStringLiteral("IsInitializationDone"));
        return r.status == 0 && r.out.trimmed() == QLatin1String("false");
    }, 20000));

    // A client that sends the same add again while the daemon is starting (ravloctl does so
    // within its timeout) ...
    QProcess adding;
    adding.setProcessEnvironment(m_session.environment());
    const QStringList command = TestSupport::DaemonSession::asAccount(
        m_owner, QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl"),
        {QStringLiteral("--daemon-uid"), QString::number(::getuid()), QStringLiteral("call"), QStringLiteral("AddBackupPlan"),
         planJson(QStringLiteral("Second"))});
    adding.start(command.first(), command.mid(1));
    ASSERT_TRUE(adding.waitForStarted());

    // ... while one that does not wait hears that the daemon is starting: nothing was done. On a
    // busy machine the answer may come after such a client stopped listening: it asks again
    // then, the daemon still held in its start-up.
    Result refused;
    for (int attempt = 0; attempt < 10; ++attempt) {
        refused = m_session.ravloctl(m_owner, {QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("call"),
                                               QStringLiteral("AddBackupPlan"), planJson(QStringLiteral("Third"))});
        if (!refused.err.contains(QLatin1String("org.freedesktop.DBus.Error.NoReply")))
            break;
    }
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains(QLatin1String("com.ravlo.KXRavlod.Error.Starting"))) << refused.err.toStdString();

    // ravloctl wait returns once the plans are loaded: the stored plan is there at once.
    ASSERT_EQ(m_session.ctl({QStringLiteral("wait"), QStringLiteral("30")}).status, 0);
    const Result plans = call(QStringLiteral("RegisteredBackupPlans"));
    EXPECT_TRUE(plans.out.contains(QLatin1String("\"Early\""))) << plans.out.toStdString();

    // The add that was sent again was done, and its plan backs up.
    ASSERT_TRUE(adding.waitForFinished(30000));
    EXPECT_EQ(adding.exitCode(), 0) << adding.readAllStandardError().toStdString();
    m_planId = m_planName = QStringLiteral("Second");
    EXPECT_TRUE(poll([&] { return BackupEndToEnd::upToDate() && property("StoredFilesCount") == 1; }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(readAll(copyOf(source() + QStringLiteral("/a.txt"))), "alpha\n");
    EXPECT_FALSE(call(QStringLiteral("RegisteredBackupPlans")).out.contains(QLatin1String("\"Third\"")));
}
