// What an ordinary user can make the daemon (in user mode, as root) do outside her own files:
// nothing. Restores never leave files where she may not write, plans never name files or
// folders outside the daemon's own by their id or name, destinations must be folders she may
// write and not inside another user's plan folder, another user's destination is read with her
// rights; oversized arguments are refused while every plan goes on, a restore of paths that are
// not in the backup never holds up the plan's backups, and restored folders keep their modes.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"
#include "kit/info/RVPlanError.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <QDirIterator>
#include <QJsonArray>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

const char kOtherUser[] = "ravlotest2";
const QString kInvalid = QStringLiteral("com.ravlo.KXRavlod.Error.InvalidArguments");
const QString kRefused = QStringLiteral("com.ravlo.KXRavlod.Error.Refused");

// Every entry below a folder with its owner, mode and size: what "nothing changed" compares.
QStringList snapshot(const QString &folder)
{
    QStringList entries;
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) == 0)
        entries << QStringLiteral(". %1 %2").arg(st.st_uid).arg(st.st_mode, 0, 8);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::lstat(QFile::encodeName(path).constData(), &st);
        entries << QStringLiteral("%1 %2 %3 %4").arg(path.mid(folder.size())).arg(st.st_uid).arg(st.st_mode, 0, 8).arg(st.st_size);
    }
    entries.sort();
    return entries;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ClientRights : public BackupEndToEnd {
protected:
    void SetUp() override
    {
        BackupEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto bob = TestSupport::testAccount(kOtherUser);
        ASSERT_TRUE(bob);
        m_bob = *bob;
        ASSERT_EQ(call(QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Autodelete\":false}")}).status, 0);
    }

    // A folder of `uid` with `mode`.
    QString folder(const QString &name, uid_t uid, gid_t gid, mode_t mode) const
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    QJsonObject planDefinition(const QString &id, const QString &name, const QString &destinationFolder,
                               const QString &sourceFolder = QString()) const
    {
        const QString from = sourceFolder.isEmpty() ? source() : sourceFolder;
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("Name"), name},
                           {QStringLiteral("DeviceInfo"),
                            QJsonObject{{QStringLiteral("classId"), kInternalDisk},
                                        {QStringLiteral("mountPath"), QStringLiteral("/")},
                                        {QStringLiteral("destinationDirectory"), destinationFolder},
                                        {QStringLiteral("keepUpVersions"), true},
                                        {QStringLiteral("numberOfVersions"), 2}}},
                           {QStringLiteral("InclusionFilters"),
                            QJsonArray{toJson(RVDirectoryFilter::directoryFilterWithDirectory(from)->toDictionary(false))}},
                           {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    }

    static bool added(Client &client, const QJsonObject &definition)
    {
        const QString id = definition.value(QStringLiteral("id")).toString();
        if (!client.call({QStringLiteral("AddBackupPlan"), definition}).contains(QStringLiteral("$reply")))
            return false;
        return client.waitFor([&](const QJsonObject &o) {
            return o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("addBackupPlanNotification"))
                   && o.value(QStringLiteral("param1")).toString() == id;
        });
    }

    QStringList planIds(Client &client)
    {
        QStringList ids;
        for (const QJsonValue &plan : client.call({QStringLiteral("RegisteredBackupPlans")}).value(QStringLiteral("$reply")).toArray())
            ids << plan.toObject().value(QStringLiteral("id")).toString();
        ids.sort();
        return ids;
    }

    QString dbFolder() const { return m_session.root() + QStringLiteral("/var/lib/ravlo/DB"); }

    static QJsonArray restore(Client &client, const QJsonArray &line, int timeoutMs = 60000)
    {
        const QString id = line.at(1).toString();
        EXPECT_TRUE(client.call(line).contains(QStringLiteral("$reply")));
        QJsonObject done;
        EXPECT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done, timeoutMs))
            << id.toStdString() << " did not complete";
        return done.value(QStringLiteral("param4")).toArray();
    }

    TestSupport::Account m_bob;
};

} // namespace

TEST_F(ClientRights, RestoresLeaveNothingWhereTheUserMayNotWrite)
{
    const QString docs = source() + QStringLiteral("/docs");
    write(docs + QStringLiteral("/a.txt"), "alpha\n");
    addPlan(QStringLiteral("Rights"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));

    // Folders of root that anybody may enter and read, as /etc and /usr/local/bin are.
    const QString system = folder(QStringLiteral("system"), 0, 0, 0755);
    const QString bin = folder(QStringLiteral("system/bin"), 0, 0, 0755);
    const QStringList before = snapshot(system);
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    int n = 0;
    for (const QString &to : {system, bin, bin + QStringLiteral("/new")}) {
        const QJsonArray failed = restore(ann, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"),
                                                QStringLiteral("R-%1").arg(++n), QJsonArray{docs + QStringLiteral("/a.txt")}, to,
                                                m_planId});
        EXPECT_EQ(failed.size(), 1) << to.toStdString();
    }
    // In place, through her own folder turned into a link to the system folder.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    ASSERT_TRUE(QFile::link(system, docs));
    ::lchown(QFile::encodeName(docs).constData(), m_uid, m_gid);
    EXPECT_EQ(restore(ann, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-link"),
                            QJsonArray{docs + QStringLiteral("/a.txt")}, QJsonValue(), m_planId})
                  .size(),
              1);
    EXPECT_EQ(snapshot(system), before);
}

TEST_F(ClientRights, PlanIdsNamesAndDestinationsCannotReachOutside)
{
    Client ann(m_session, m_owner);
    Client bob(m_session, m_bob);
    ASSERT_TRUE(ann.isReady() && bob.isReady());
    const QString annDestination = folder(QStringLiteral("ann-dest"), m_uid, m_gid, 0755);
    const QString bobPrivate = folder(QStringLiteral("bob-private"), m_bob.uid, m_bob.gid, 0700);
    const QString bobOpen = folder(QStringLiteral("bob-open"), m_bob.uid, m_bob.gid, 0777);
    const QString system = folder(QStringLiteral("system"), 0, 0, 0755);
    const QString sentinel = folder(QStringLiteral("sentinel"), 0, 0, 0755);

    // Bob's plans: one in his private folder, one in a folder open to everybody.
    for (const auto &[id, destination] : {std::pair{QStringLiteral("bob-private"), bobPrivate},
                                          std::pair{QStringLiteral("bob-open"), bobOpen}}) {
        const QJsonObject added = bob.call({QStringLiteral("AddBackupPlan"), planDefinition(id, id, destination)});
        ASSERT_TRUE(added.contains(QStringLiteral("$reply"))) << QJsonDocument(added).toJson().toStdString();
        ASSERT_TRUE(bob.waitFor([&](const QJsonObject &o) {
            return o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("addBackupPlanNotification"))
                   && o.value(QStringLiteral("param1")).toString() == id;
        }));
    }
    const QString bobPlanFolder = bobOpen + QStringLiteral("/Ravlo/bob-open");
    ASSERT_TRUE(poll([&] { return QFileInfo(bobPlanFolder).isDir(); })) << bob.heard().toStdString();

    // The catalog folder, as the daemon's root in user mode keeps it.
    const QString catalogs = m_session.root() + QStringLiteral("/var/lib/ravlo/DB");
    const QString escape = QStringLiteral("../../../../../..") + sentinel;
    const QStringList sentinelBefore = snapshot(sentinel);
    const QStringList systemBefore = snapshot(system);
    const QStringList bobBefore = snapshot(bobPrivate) + snapshot(bobOpen);
    const struct {
        QString id;
        QString name;
        QString destination;
        QString error;
    } refused[] = {
        {escape + QStringLiteral("/x"), QStringLiteral("Escape"), annDestination, kInvalid},
        {QStringLiteral(".."), QStringLiteral("Dots"), annDestination, kInvalid},
        {QString(300, QLatin1Char('i')), QStringLiteral("Long"), annDestination, kInvalid},
        {QStringLiteral("name-escape"), QStringLiteral("../../system/x"), annDestination, kInvalid},
        {QStringLiteral("in-system"), QStringLiteral("InSystem"), system, kRefused},
        {QStringLiteral("in-bob-private"), QStringLiteral("InBob"), bobPrivate, kRefused},
        {QStringLiteral("in-bob-plan"), QStringLiteral("InBobPlan"), bobPlanFolder, kRefused},
        {QStringLiteral("through-link"), QStringLiteral("Link"), annDestination + QStringLiteral("/link"), kRefused},
    };
    ASSERT_TRUE(QFile::link(system, annDestination + QStringLiteral("/link")));
    for (const auto &r : refused) {
        const QJsonObject answer = ann.call({QStringLiteral("AddBackupPlan"), planDefinition(r.id, r.name, r.destination)});
        EXPECT_EQ(answer.value(QStringLiteral("$error")).toString(), r.error) << r.id.left(40).toStdString();
    }
    // A 10 MB id: refused as a whole, like every oversized argument.
    const QJsonObject huge = ann.call({QStringLiteral("AddBackupPlan"),
                                       planDefinition(QString(10 * 1024 * 1024, QLatin1Char('h')), QStringLiteral("Huge"), annDestination)});
    EXPECT_EQ(huge.value(QStringLiteral("$error")).toString(), kInvalid);
    EXPECT_TRUE(ann.call({QStringLiteral("RegisteredBackupPlans")}).value(QStringLiteral("$reply")).toArray().isEmpty());
    EXPECT_EQ(snapshot(sentinel), sentinelBefore);
    EXPECT_EQ(snapshot(system), systemBefore);
    EXPECT_EQ(snapshot(bobPrivate) + snapshot(bobOpen), bobBefore);
    EXPECT_FALSE(QFileInfo::exists(QDir::cleanPath(catalogs + QLatin1Char('/') + escape + QStringLiteral("/x.db"))));

    // Her own folder is fine. The plan's name, which the daemon's log shows, makes no line of
    // its own there whatever it holds.
    const QString forging = QStringLiteral("Ann\n2026-01-01T00:00:00.000Z [1] ERROR FORGED\r\u2028FORGED");
    const QJsonObject mine = ann.call({QStringLiteral("AddBackupPlan"), planDefinition(QStringLiteral("ann"), forging, annDestination)});
    EXPECT_TRUE(mine.contains(QStringLiteral("$reply"))) << QJsonDocument(mine).toJson().toStdString();
    ASSERT_TRUE(ann.waitFor([&](const QJsonObject &o) {
        return o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("addBackupPlanNotification"))
               && o.value(QStringLiteral("param1")).toString() == QLatin1String("ann");
    }));
    const QString log = daemonLog();
    EXPECT_TRUE(log.contains(QLatin1String("Ann\\n2026-01-01T00:00:00.000Z [1] ERROR FORGED\\r\\u2028FORGED")));
    for (const QString &line : log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.contains(QLatin1String("FORGED")) && !line.contains(QLatin1String("Ann\\n"))) << line.toStdString();

    // Reading another user's private destination with her own rights shows none of his plans.
    const QJsonObject settings{{QStringLiteral("classId"), kInternalDisk},
                               {QStringLiteral("mountPath"), QStringLiteral("/")},
                               {QStringLiteral("destinationDirectory"), bobPrivate}};
    const QJsonObject seenByAnn = ann.call({QStringLiteral("QueryBackupDestinationForBackupPlan"), settings, QJsonValue()});
    EXPECT_TRUE(seenByAnn.value(QStringLiteral("$reply")).toObject().value(QStringLiteral("BackupPlans")).toArray().isEmpty())
        << QJsonDocument(seenByAnn).toJson().toStdString();
    EXPECT_FALSE(QJsonDocument(seenByAnn).toJson().contains("bob-private"));
    const QJsonObject seenByBob = bob.call({QStringLiteral("QueryBackupDestinationForBackupPlan"), settings, QJsonValue()});
    EXPECT_EQ(seenByBob.value(QStringLiteral("$reply")).toObject().value(QStringLiteral("BackupPlans")).toArray().size(), 1)
        << QJsonDocument(seenByBob).toJson().toStdString();
    EXPECT_FALSE(seenByAnn.value(QStringLiteral("$reply")).toObject().contains(QStringLiteral("UnreadableBackupPlans")))
        << "a folder she cannot list tells her nothing";

    // A plan folder she can see in an open folder but may not read: she is told that a backup
    // is there, and nothing of it.
    ASSERT_EQ(::chmod(QFile::encodeName(bobOpen + QStringLiteral("/Ravlo")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(bobPlanFolder).constData(), 0700), 0);
    const QJsonObject openSettings{{QStringLiteral("classId"), kInternalDisk},
                                   {QStringLiteral("mountPath"), QStringLiteral("/")},
                                   {QStringLiteral("destinationDirectory"), bobOpen},
                                   {QStringLiteral("doNotUseRavloPathComponent"), true}};
    const QJsonObject closedToAnn = ann.call({QStringLiteral("QueryBackupDestinationForBackupPlan"), openSettings, QJsonValue()});
    const QJsonObject closedReply = closedToAnn.value(QStringLiteral("$reply")).toObject();
    EXPECT_TRUE(closedReply.value(QStringLiteral("BackupPlans")).toArray().isEmpty()) << QJsonDocument(closedToAnn).toJson().toStdString();
    EXPECT_EQ(closedReply.value(QStringLiteral("UnreadableBackupPlans")).toArray(), QJsonArray{QStringLiteral("/Ravlo/bob-open")})
        << QJsonDocument(closedToAnn).toJson().toStdString();
    const QJsonObject openToBob = bob.call({QStringLiteral("QueryBackupDestinationForBackupPlan"), openSettings, QJsonValue()});
    EXPECT_EQ(openToBob.value(QStringLiteral("$reply")).toObject().value(QStringLiteral("BackupPlans")).toArray().size(), 1);
    EXPECT_FALSE(openToBob.value(QStringLiteral("$reply")).toObject().contains(QStringLiteral("UnreadableBackupPlans")));

    // Removing a plan that does not exist says it failed.
    ASSERT_TRUE(ann.call({QStringLiteral("RemoveBackupPlan"), QStringLiteral("no-such-plan")}).contains(QStringLiteral("$reply")));
    QJsonObject removed;
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("removeBackupPlanNotification"), QStringLiteral("no-such-plan"), &removed));
    EXPECT_EQ(removed.value(QStringLiteral("param2")).toInt(-1), 0);
}

TEST_F(ClientRights, OversizedArgumentsAreRefusedAndMissingPathsNeverHoldUpBackups)
{
    const QString a = source() + QStringLiteral("/a.txt");
    write(a, "alpha\n");
    addPlan(QStringLiteral("Load"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    const QString to = folder(QStringLiteral("to"), m_uid, m_gid, 0700);

    QJsonArray tooMany;
    for (int i = 0; i <= 100000; ++i)
        tooMany.append(QStringLiteral("/p%1").arg(i));
    const struct {
        const char *what;
        QJsonArray line;
    } oversized[] = {
        {"too many paths", {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-many"), tooMany, to, m_planId}},
        {"a long path", {QStringLiteral("RequestVersionsPathForBackupPlan"), QStringLiteral("V-long"), QString(70000, QLatin1Char('p')), m_planId}},
        {"a long request id", {QStringLiteral("AbortRestoreRequest"), QString(70000, QLatin1Char('r'))}},
    };
    for (const auto &o : oversized)
        EXPECT_EQ(ann.call(o.line).value(QStringLiteral("$error")).toString(), kInvalid) << o.what;

    // Many paths that are not in the backup: the plan's backups go on meanwhile.
    QJsonArray missing;
    for (int i = 0; i < 30000; ++i)
        missing.append(source() + QStringLiteral("/missing/%1.txt").arg(i));
    ASSERT_TRUE(ann.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-missing"), missing,
                          to, m_planId})
                    .contains(QStringLiteral("$reply")));
    write(a, "alpha, edited during the restore\n");
    EXPECT_TRUE(poll([&] { return readAll(copyOf(a)) == "alpha, edited during the restore\n"; }, 60000));
    // It ends, listing the first failures one by one and counting the rest.
    QJsonObject done;
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-missing"), &done, 120000));
    const QJsonArray failed = done.value(QStringLiteral("param4")).toArray();
    ASSERT_EQ(failed.size(), 2001);
    EXPECT_EQ(failed.first().toObject().value(QStringLiteral("Path")).toString(), missing.first().toString());
    EXPECT_TRUE(failed.last().toObject().value(QStringLiteral("Message")).toString().startsWith(QStringLiteral("28000 ")))
        << QJsonDocument(failed.last().toObject()).toJson().toStdString();
    EXPECT_FALSE(ann.call({QStringLiteral("IsPaused")}).value(QStringLiteral("$reply")).toBool());
}

TEST_F(ClientRights, RestoredFoldersKeepTheirModesAndTimes)
{
    const QString docs = source() + QStringLiteral("/docs");
    write(docs + QStringLiteral("/sub/a.txt"), "alpha\n");
    // A second new folder beside the first: the restore makes it in the parent it made for the first.
    write(docs + QStringLiteral("/sub2/b.txt"), "beta\n");
    ASSERT_EQ(::chmod(QFile::encodeName(docs).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(docs + QStringLiteral("/sub")).constData(), 0750), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(docs + QStringLiteral("/sub2")).constData(), 0700), 0);
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(docs + QStringLiteral("/sub")).constData(), old, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(docs + QStringLiteral("/sub2")).constData(), old, 0), 0);
    addPlan(QStringLiteral("Modes"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }));
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());

    const QString elsewhere = folder(QStringLiteral("elsewhere"), m_uid, m_gid, 0700);
    EXPECT_TRUE(restore(ann, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                              QStringLiteral("T-elsewhere"), docs, elsewhere, m_planId, QJsonValue(), QJsonValue(), 10, QJsonObject(),
                              QJsonObject()})
                    .isEmpty());
    ASSERT_TRUE(QDir(docs).removeRecursively());
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    EXPECT_TRUE(restore(ann, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                              QStringLiteral("T-in-place"), docs, QJsonValue(), m_planId, QJsonValue(), QJsonValue(), 15,
                              QJsonObject(), QJsonObject()})
                    .isEmpty());
    for (const QString &restored : {elsewhere + QStringLiteral("/docs"), docs}) {
        EXPECT_EQ(modeOf(restored), 0755u) << restored.toStdString();
        EXPECT_EQ(modeOf(restored + QStringLiteral("/sub")), 0750u) << restored.toStdString();
        EXPECT_EQ(QFileInfo(restored + QStringLiteral("/sub")).lastModified().toSecsSinceEpoch(), 1500000000) << restored.toStdString();
        EXPECT_EQ(readAll(restored + QStringLiteral("/sub/a.txt")), "alpha\n");
        EXPECT_EQ(modeOf(restored + QStringLiteral("/sub2")), 0700u) << restored.toStdString();
        EXPECT_EQ(QFileInfo(restored + QStringLiteral("/sub2")).lastModified().toSecsSinceEpoch(), 1500000000) << restored.toStdString();
        EXPECT_EQ(readAll(restored + QStringLiteral("/sub2/b.txt")), "beta\n");
    }
}

// The daemon writes her backup with her rights: every file and folder it makes on the
// destination is hers, and a folder of her plan that she may no longer write (root's, as an
// administrator may leave it, or another user's private one) gets nothing new, although root
// could write there: those files fail and she is told.
TEST_F(ClientRights, HerBackupIsWrittenWithHerRights)
{
    const QString docs = source() + QStringLiteral("/docs/a.txt");
    const QString roots = source() + QStringLiteral("/roots/b.txt");
    const QString bobs = source() + QStringLiteral("/bobs/c.txt");
    for (const QString &file : {docs, roots, bobs})
        write(file, "first\n");
    addPlan(QStringLiteral("Hers"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 3; }));
    const QString planFolder = destination() + QLatin1Char('/') + m_planName;
    int made = 0;
    QDirIterator it(planFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    for (QString path = planFolder; !path.isEmpty(); path = it.hasNext() ? it.next() : QString(), ++made) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, m_uid) << path.toStdString();
    }
    EXPECT_GT(made, 7);

    const QString rootsFolder = QFileInfo(copyOf(roots)).path();
    const QString bobsFolder = QFileInfo(copyOf(bobs)).path();
    ASSERT_EQ(::chown(QFile::encodeName(rootsFolder).constData(), 0, 0), 0);
    ASSERT_EQ(::chown(QFile::encodeName(bobsFolder).constData(), m_bob.uid, m_bob.gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(bobsFolder).constData(), 0700), 0);
    const QStringList rootsBefore = snapshot(rootsFolder);
    const QStringList bobsBefore = snapshot(bobsFolder);

    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    ann.call({QStringLiteral("IsPaused")});
    for (const QString &file : {docs, roots, bobs})
        write(file, "second\n");
    for (const QString &file : {roots, bobs})
        EXPECT_TRUE(ann.waitFor([&](const QJsonObject &o) {
            return o.value(QStringLiteral("selector")).toString() == QLatin1String("addedFailedTransferNotification:forBackupPlan:")
                   && o.value(QStringLiteral("param1")).toObject().value(QStringLiteral("Path")).toString() == file;
        })) << file.toStdString() << ": " << ann.heard().toStdString();
    EXPECT_TRUE(poll([&] { return readAll(copyOf(docs)) == "second\n"; }));
    EXPECT_EQ(snapshot(rootsFolder), rootsBefore);
    EXPECT_EQ(snapshot(bobsFolder), bobsBefore);
    EXPECT_EQ(readAll(copyOf(roots)), "first\n");
}

// Plan ids are chosen by clients: no id names a file the daemon keeps for itself, a removed
// plan's catalog goes with it, and a new plan never starts with what an earlier plan of the
// same id (here one that was lost with its record, not removed) left behind.
TEST_F(ClientRights, PlanIdsNeverNameTheDaemonsDatabasesNorAnEarlierPlansCatalog)
{
    write(source() + QStringLiteral("/docs/her-secret-name/a.txt"), "alpha\n");
    const QString bobSource = folder(QStringLiteral("bob-src"), m_bob.uid, m_bob.gid, 0700);
    const QString bobDestination = folder(QStringLiteral("bob-dest"), m_bob.uid, m_bob.gid, 0755);
    {
        Client ann(m_session, m_owner);
        ASSERT_TRUE(ann.isReady());
        for (const QString &id : {QStringLiteral("kept"), QStringLiteral("lost"), QStringLiteral("removed")})
            ASSERT_TRUE(added(ann, planDefinition(id, id, destination()))) << id.toStdString() << ann.heard().toStdString();
        m_planId = QStringLiteral("lost");
        ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));

        Client bob(m_session, m_bob);
        ASSERT_TRUE(bob.isReady());
        for (const QString &id : {QStringLiteral("MasterDB"), QStringLiteral("DirectoryMapping"), QStringLiteral("masterdb"),
                                  QStringLiteral("tab\there")}) {
            const QJsonObject answer = bob.call({QStringLiteral("AddBackupPlan"), planDefinition(id, QStringLiteral("Bob"), bobDestination, bobSource)});
            EXPECT_EQ(answer.value(QStringLiteral("$error")).toString(), kInvalid) << id.toStdString();
            // Had it been taken, its removal must still leave the daemon's own files alone.
            bob.call({QStringLiteral("RemoveBackupPlan"), id});
        }
        for (const QString &own : {QStringLiteral("MasterDB.db"), QStringLiteral("DirectoryMapping.db")})
            EXPECT_TRUE(QFileInfo::exists(dbFolder() + QLatin1Char('/') + own)) << own.toStdString();

        ASSERT_TRUE(ann.call({QStringLiteral("RemoveBackupPlan"), QStringLiteral("removed")}).contains(QStringLiteral("$reply")));
        ASSERT_TRUE(ann.waitForEvent(QStringLiteral("removeBackupPlanNotification"), QStringLiteral("removed")));
    }
    // Nothing of the removed plan is left in the daemon's folders.
    QDirIterator files(dbFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = QFileInfo(files.next()).fileName();
        EXPECT_FALSE(name.startsWith(QLatin1String("removed"))) << name.toStdString();
    }

    // The plan "lost" loses its record while the daemon is stopped (as a damaged master database
    // can lose it); its catalog is still there.
    ASSERT_TRUE(m_session.stopDaemon());
    {
        RVSQLDatabase master(dbFolder() + QStringLiteral("/MasterDB.db"));
        ASSERT_TRUE(master.open(RVSQLDatabase::OpenMode::ExistingOnly));
        ASSERT_TRUE(master.execute(QStringLiteral("DELETE FROM BackupPlans WHERE ID = ?"), {QStringLiteral("lost")}));
    }
    ASSERT_EQ(m_session.startDaemon(), QString());
    Client ann(m_session, m_owner);
    Client bob(m_session, m_bob);
    ASSERT_TRUE(ann.isReady() && bob.isReady());
    EXPECT_EQ(planIds(ann), QStringList{QStringLiteral("kept")});

    // Bob's new plan of that id knows nothing of her files.
    ASSERT_TRUE(added(bob, planDefinition(QStringLiteral("lost"), QStringLiteral("Bob"), bobDestination, bobSource)))
        << bob.heard().toStdString();
    const QJsonObject seen = bob.call({QStringLiteral("DirectoriesFromDirectoryForBackupPlanAndFilterOptions"),
                                       source() + QStringLiteral("/docs"), QStringLiteral("lost"), QJsonValue(), 15});
    EXPECT_TRUE(seen.value(QStringLiteral("$reply")).toArray().isEmpty()) << QJsonDocument(seen).toJson().toStdString();
    EXPECT_FALSE(QJsonDocument(seen).toJson().contains("her-secret-name"));
}

// A set-id program comes back set-id only to its own owner, when she asks for it herself: not
// to root (a user's set-uid copy would run as root), and not because the version list on the
// destination, which its owner can write, says the file was root's.
TEST_F(ClientRights, RestoresMakeNoSetIdProgramForAnotherAccount)
{
    const QString tool = source() + QStringLiteral("/bin/tool");
    write(tool, "#!/bin/sh\nid -u\n");
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 06755), 0);
    addPlan(QStringLiteral("SetId"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));
    Client ann(m_session, m_owner);
    Client root(m_session, std::nullopt);
    ASSERT_TRUE(ann.isReady() && root.isReady());
    const QString rootsFolder = folder(QStringLiteral("roots"), 0, 0, 0700);
    const QString hers = folder(QStringLiteral("hers"), m_uid, m_gid, 0700);

    auto restoreTo = [&](Client &client, const QString &id, const QString &to) {
        EXPECT_TRUE(restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), id, QJsonArray{tool},
                                     to, m_planId})
                        .isEmpty())
            << id.toStdString() << ": " << client.heard().toStdString();
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(to + QStringLiteral("/tool")).constData(), &st), 0) << id.toStdString();
        return st;
    };
    // Hers, for her: as it was.
    const struct stat own = restoreTo(ann, QStringLiteral("R-hers"), hers);
    EXPECT_EQ(own.st_uid, m_uid);
    EXPECT_EQ(own.st_mode & 07777, 06755u);
    // Hers, for root: root's file, with no set-id bit.
    const struct stat forRoot = restoreTo(root, QStringLiteral("R-root"), rootsFolder);
    EXPECT_EQ(forRoot.st_uid, 0u);
    EXPECT_EQ(forRoot.st_mode & 07777, 0755u);

    // A version list that claims the file was root's, set-uid: root still gets no set-id file.
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(destination());
    fm->setDeviceRootPath(m_planName);
    auto list = RVFileMetaContent::fileMetaContent();
    list->setDeviceFileManager(fm);
    list->setPath(tool);
    ASSERT_NO_THROW(list->read());
    ASSERT_FALSE(list->versions().empty());
    const auto version = list->versions().back();
    ASSERT_TRUE(version->metadata() && !version->metadata()->isEmpty());
    for (const auto &metadata : *version->metadata()) {
        metadata->setPOSIXPermissions(quint64(04755));
        metadata->setOwnerUID(quint64(0));
        metadata->setOwnerGID(quint64(0));
    }
    ASSERT_NO_THROW(list->write());
    const QString forged = folder(QStringLiteral("forged"), 0, 0, 0700);
    EXPECT_TRUE(restore(root, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                               QStringLiteral("R-forged"), version->id(), QJsonValue(), tool, forged, m_planId})
                    .isEmpty())
        << root.heard().toStdString();
    EXPECT_EQ(modeOf(forged + QStringLiteral("/tool")), 0755u);
}

// In a folder everybody may write (a 1777 share), another user can make a plan's folders before
// the plan does: the plan refuses them, with the reason, and writes nothing there; a plan folder
// that becomes another user's later gets nothing more either.
TEST_F(ClientRights, PlanFoldersMadeByAnotherUserAreRefused)
{
    write(source() + QStringLiteral("/docs/a.txt"), "alpha\n");
    const QString share = folder(QStringLiteral("share"), 0, 0, 01777);
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());

    // Bob's folders, made as Bob, where her plans would keep their files.
    auto asBob = [&](const QStringList &args) {
        const QStringList command = TestSupport::DaemonSession::asAccount(m_bob, QStringLiteral("mkdir"), args);
        return QProcess::execute(command.first(), command.mid(1)) == 0;
    };
    const QString planned = share + QStringLiteral("/Ravlo/Planned") + source() + QStringLiteral("/docs");
    ASSERT_TRUE(asBob({QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("777"), planned}));
    const QStringList before = snapshot(share);
    for (const QString &name : {QStringLiteral("Planned"), QStringLiteral("Other")}) {
        const Result r = call(QStringLiteral("AddBackupPlan"),
                              {QString::fromUtf8(QJsonDocument(planDefinition(name, name, share)).toJson(QJsonDocument::Compact))});
        EXPECT_NE(r.status, 0) << name.toStdString();
        EXPECT_TRUE(r.err.contains(kRefused) && r.err.contains(QStringLiteral("belongs to another user"))) << r.err.toStdString();
    }
    EXPECT_EQ(snapshot(share), before);

    // Her own folder in the share; then it becomes Bob's (as an administrator could leave it).
    const QString open = share + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 01777), 0);
    m_planName = QStringLiteral("Hers");
    ASSERT_TRUE(added(ann, planDefinition(m_planName, m_planName, open))) << ann.heard().toStdString();
    m_planId = m_planName;
    const QString copy = open + QStringLiteral("/Ravlo/Hers") + source() + QStringLiteral("/docs/a.txt");
    ASSERT_TRUE(poll([&] { return upToDate() && readAll(copy) == "alpha\n"; }));
    const QString planFolder = open + QStringLiteral("/Ravlo/Hers");
    ASSERT_EQ(::chown(QFile::encodeName(planFolder).constData(), m_bob.uid, m_bob.gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(planFolder).constData(), 0777), 0);
    EXPECT_TRUE(poll([&] { return (property("BackupPlanErrors") & RVPlanError::NoRights) != 0; }));
    // The edit is seen and held back.
    write(source() + QStringLiteral("/docs/a.txt"), "second\n");
    EXPECT_TRUE(poll([&] { return property("PendingFilesCount") >= 1; }));
    EXPECT_EQ(readAll(copy), "alpha\n");
    EXPECT_TRUE(daemonLog().contains(QStringLiteral("belongs to another user")));
}

// What a destination allows is answered with the caller's rights, not the daemon's.
TEST_F(ClientRights, DestinationRightsAreTheCallersOwn)
{
    Client ann(m_session, m_owner);
    Client root(m_session, std::nullopt);
    ASSERT_TRUE(ann.isReady() && root.isReady());
    const QString rootPrivate = folder(QStringLiteral("root-private"), 0, 0, 0700);
    const QString rootReadable = folder(QStringLiteral("root-readable"), 0, 0, 0755);
    const QString hers = folder(QStringLiteral("hers"), m_uid, m_gid, 0755);
    const struct {
        Client *client;
        QString folder;
        int permissions;
    } cases[] = {
        {&ann, rootPrivate, 0},
        {&ann, rootReadable, 4 | 1},
        {&ann, hers, 7},
        {&ann, hers + QStringLiteral("/not/yet"), 7},
        {&root, rootPrivate, 7},
    };
    for (const auto &c : cases) {
        const QJsonObject settings{{QStringLiteral("classId"), kInternalDisk},
                                   {QStringLiteral("mountPath"), QStringLiteral("/")},
                                   {QStringLiteral("destinationDirectory"), c.folder}};
        const QJsonObject answer = c.client->call({QStringLiteral("QueryBackupDestinationForBackupPlan"), settings, QJsonValue()});
        EXPECT_EQ(answer.value(QStringLiteral("$reply")).toObject().value(QStringLiteral("Permissions")).toInt(-1), c.permissions)
            << c.folder.toStdString() << ": " << QJsonDocument(answer).toJson().toStdString();
    }
}

// The plan folder swapped, while the daemon runs, for something else at its name: a link that
// another user plants where her folder was (to a folder of his), or another folder of hers. The
// daemon never writes through the link nor into the stranger folder: it says the folder is not
// the plan's and holds uploads. Once her own folder is back, it stores there whatever is not
// there (here the files written meanwhile, and one whose copy and list went missing while the
// folder was away), and only then says up to date.
TEST_F(ClientRights, APlanFolderSwappedForALinkOrAnotherFolderIsNeverWrittenIntoAndCatchesUpWhenBack)
{
    const QString share = folder(QStringLiteral("share"), m_uid, m_gid, 01777);
    const QString bobs = folder(QStringLiteral("bobs"), m_bob.uid, m_bob.gid, 0777);
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    m_planName = m_planId = QStringLiteral("Swapped");
    const QString docs = source() + QStringLiteral("/docs");
    write(docs + QStringLiteral("/a.txt"), "alpha\n");
    write(docs + QStringLiteral("/gone.txt"), "gone\n");
    // Her plan folder right in a folder open to everybody (sticky, as /tmp).
    QJsonObject definition = planDefinition(m_planId, m_planName, share);
    QJsonObject device = definition.value(QStringLiteral("DeviceInfo")).toObject();
    device.insert(QStringLiteral("doNotUseRavloPathComponent"), true);
    definition.insert(QStringLiteral("DeviceInfo"), device);
    ASSERT_TRUE(added(ann, definition)) << ann.heard().toStdString();
    const QString planFolder = share + QStringLiteral("/Swapped");
    const QString away = share + QStringLiteral("/Swapped.away");
    auto copy = [&](const QString &name) { return planFolder + docs + QLatin1Char('/') + name; };
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; })) << QJsonDocument(properties()).toJson().toStdString();

    struct Swap {
        const char *what;
        std::function<bool()> plant;
        QString written; // where a write through the swap would land
    };
    const Swap swaps[] = {
        {"a link planted by another user",
         [&] {
             const QStringList command =
                 TestSupport::DaemonSession::asAccount(m_bob, QStringLiteral("ln"), {QStringLiteral("-s"), bobs, planFolder});
             return QProcess::execute(command.first(), command.mid(1)) == 0;
         },
         bobs},
        {"another folder of hers",
         [&] {
             return QDir().mkdir(planFolder) && ::chown(QFile::encodeName(planFolder).constData(), m_uid, m_gid) == 0
                    && ::chmod(QFile::encodeName(planFolder).constData(), 0700) == 0;
         },
         planFolder},
    };
    int round = 0;
    for (const Swap &swap : swaps) {
        SCOPED_TRACE(swap.what);
        ++round;
        ASSERT_EQ(::rename(QFile::encodeName(planFolder).constData(), QFile::encodeName(away).constData()), 0);
        ASSERT_TRUE(swap.plant());
        // The folder in her plan's place is not her plan's: uploads stop with an error.
        ASSERT_TRUE(poll([&] { return (property("BackupPlanErrors") & (RVPlanError::NoRights | RVPlanError::BackupFolderMoved)) != 0; }, 20000))
            << QJsonDocument(properties()).toJson().toStdString();
        const QByteArray edit = QByteArray("edit ") + QByteArray::number(round) + '\n';
        write(docs + QStringLiteral("/a.txt"), edit);
        write(docs + QStringLiteral("/new%1.txt").arg(round), edit);
        ASSERT_TRUE(poll([&] { return property("PendingFilesCount") >= 2; })) << QJsonDocument(properties()).toJson().toStdString();
        QThread::msleep(1500); // a few connection checks and upload attempts
        EXPECT_FALSE(upToDate());
        QDirIterator written(swap.written, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        EXPECT_FALSE(written.hasNext()) << written.next().toStdString() << " was written through the swap";

        // While away, a file's copy and list went missing from her folder too.
        if (round == 2)
            for (const QString &name : QDir(away + docs).entryList({QStringLiteral("gone*")}, QDir::Files))
                ASSERT_TRUE(QFile::remove(away + docs + QLatin1Char('/') + name));
        // Her folder back: it gets the edits, and the lost file again.
        if (round == 1)
            ASSERT_EQ(::unlink(QFile::encodeName(planFolder).constData()), 0);
        else
            ASSERT_TRUE(QDir(planFolder).removeRecursively());
        ASSERT_EQ(::rename(QFile::encodeName(away).constData(), QFile::encodeName(planFolder).constData()), 0);
        ASSERT_TRUE(poll([&] { return upToDate() && property("BackupPlanErrors") == 0 && readAll(copy(QStringLiteral("a.txt"))) == edit; }))
            << QJsonDocument(properties()).toJson().toStdString();
        EXPECT_EQ(readAll(copy(QStringLiteral("new%1.txt").arg(round))), edit);
        EXPECT_EQ(readAll(copy(QStringLiteral("gone.txt"))), "gone\n");
        EXPECT_FALSE(versions(docs + QStringLiteral("/new%1.txt").arg(round), share, m_planName).empty());
        EXPECT_FALSE(versions(docs + QStringLiteral("/gone.txt"), share, m_planName).empty());
    }
    EXPECT_EQ(QDir(bobs).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}
