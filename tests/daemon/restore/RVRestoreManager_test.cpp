#include "tests/daemon/restore/RestoreFixture.h"

#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "daemon/BackupPlan/FileTransfer/RVRestoreOperation.h"

#include <QSet>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace RestoreTest;

namespace {

class Restores : public RestoreFixture {
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        a = src() + QStringLiteral("/Docs/a.txt");
        b = src() + QStringLiteral("/Docs/sub/b.txt");
        gone = src() + QStringLiteral("/Docs/gone.txt");
        store(a, {{"a-v1", at("2024-01-01T09:00:00Z")}, {"a-v2", at("2024-02-01T09:00:00Z")}, {"a-v3", at("2024-03-01T09:00:00Z")}});
        store(b, {{"b-only", at("2024-01-15T10:00:00Z")}});
        store(gone, {{"gone-data", at("2024-01-20T10:00:00Z")}}, 2);
    }
    QString a, b, gone;
};

TEST_F(Restores, FileVersionTreeAndDeletedFilesComeBackByteForByte)
{
    // The current version into another folder.
    auto p = request(RVRestoreLastVersionOfFile, a);
    p.restorePath = out();
    manager.queueRestore(requester, p);
    // An older version into its own folder: it becomes the current one on the destination.
    RVFileMetaContent list;
    list.setDeviceFileManager(plans.plan->fm);
    list.setPath(a);
    list.read();
    const QString v1 = list.versions().front()->id();
    auto v = request(RVRestoreVersion, a);
    v.versionId = v1;
    manager.queueRestore(requester, v);
    // The folder tree into the target folder, keeping the folder's own name.
    auto t = request(RVRestoreRecursive, src() + QStringLiteral("/Docs"));
    t.restorePath = out() + QStringLiteral("/tree");
    t.options = 10;
    manager.queueRestore(requester, t);
    // Everything deleted, back to its own folder.
    manager.queueRestore(requester, request(RVRestoreAllDeleted));

    const auto notices = drainRestores();
    ASSERT_EQ(notices.size(), 4u);
    for (const auto &notice : notices)
        EXPECT_TRUE(failedFilesOf(notice).isEmpty()) << PlistValue::describe(notice).toStdString();

    EXPECT_EQ(readAll(out() + QStringLiteral("/a.txt")), "a-v3");
    EXPECT_EQ(readAll(a), "a-v1");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, at("2024-01-01T08:59:00Z").toSecsSinceEpoch());
    // The version restore ran first (high priority) and made the first version current.
    EXPECT_EQ(readAll(out() + QStringLiteral("/tree/Docs/a.txt")), "a-v1");
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("/tree/Docs/gone.txt")));
    EXPECT_EQ(readAll(gone), "gone-data");

    // The destination now holds the restored version under the plain name, last in its list.
    list.read();
    EXPECT_EQ(list.lastVersion()->id(), v1);
    EXPECT_EQ(readAll(dest() + a), "a-v1");
    EXPECT_EQ(readAll(dest() + parentOf(a) + QLatin1Char('/') + RVFileMetaContent::fileNameWithDate(at("2024-03-01T09:00:00Z"), QStringLiteral("a.txt"))),
              "a-v3");
    // The deleted file went back into the current files of the catalog.
    EXPECT_TRUE(plans.plan->db->getFSItemFromTable(plans.plan->db->filesTable(), crc_64(parentOf(gone).toUtf8()), QStringLiteral("gone.txt")));
    EXPECT_EQ(plans.plan->held, 0);
    // Every request announced the files it restored to the requester, and only to it.
    EXPECT_GE(sink.withSelector(QStringLiteral("restoringNotification")).size(), 4u);
    for (const auto &entry : sink.sent)
        EXPECT_EQ(entry.first.connection, requester.connection);
}

// A target folder deeper than the kernel takes in one path: existing levels are entered and
// missing ones made one component at a time, and the file lands there.
TEST_F(Restores, ATargetFolderDeeperThanOnePathTakes)
{
    const std::string name(200, 'n');
    QString deep = out();
    int fd = open(QFile::encodeName(out()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth < 25; ++depth) { // about 5,000 bytes of path
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        deep += QLatin1Char('/') + QString::fromStdString(name);
    }
    auto p = request(RVRestoreLastVersionOfFile, a);
    p.restorePath = deep + QStringLiteral("/made");
    manager.queueRestore(requester, p);
    const auto notices = drainRestores();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(failedFilesOf(notices.front()).isEmpty()) << PlistValue::describe(notices.front()).toStdString();
    const int file = openat(fd, "made/a.txt", O_RDONLY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(file, 0);
    char buffer[16] = {};
    EXPECT_EQ(read(file, buffer, sizeof buffer), 4);
    close(file);
    EXPECT_EQ(QByteArray(buffer), "a-v3");
}

TEST_F(Restores, SnapshotDateAndOtherVersionsChooseTheVersionPerFile)
{
    auto t = request(RVRestoreRecursive, src() + QStringLiteral("/Docs"));
    t.restorePath = out();
    t.snapshotDate = at("2024-02-01T09:00:00Z"); // equal to a's second version
    t.dontRestore = {src() + QStringLiteral("/Docs/sub/")};
    manager.queueRestore(requester, t);
    drainRestores();
    EXPECT_EQ(readAll(out() + QStringLiteral("/Docs/a.txt")), "a-v2");
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("/Docs/sub/b.txt")));

    auto early = request(RVRestoreLastVersionOfFile, a);
    early.restorePath = out() + QStringLiteral("/early");
    manager.queueRestore(requester, early);
    drainRestores();
    EXPECT_EQ(readAll(out() + QStringLiteral("/early/a.txt")), "a-v3");
}

TEST_F(Restores, ListsRestoreEachPathOnceAndReportEveryFailure)
{
    // The same path current and deleted: only its current version comes back.
    store(a, {{"stale-deleted", at("2023-01-01T00:00:00Z")}}, 2);
    store(a, {{"a-v1", at("2024-01-01T09:00:00Z")}, {"a-v3", at("2024-03-01T09:00:00Z")}}, 0);
    auto l = request(RVRestoreLastVersionOfFiles);
    l.paths = {a, src() + QStringLiteral("/Docs/missing.txt"), b};
    l.restorePath = out();
    manager.queueRestore(requester, l);
    // A name already taken in another folder fails without touching what is there.
    writeFile(out() + QStringLiteral("/taken/b.txt"), "mine");
    auto taken = request(RVRestoreLastVersionOfFile, b);
    taken.restorePath = out() + QStringLiteral("/taken");
    manager.queueRestore(requester, taken);

    ASSERT_EQ(drainRestores().size(), 2u);
    EXPECT_EQ(readAll(out() + QStringLiteral("/a.txt")), "a-v3");
    EXPECT_EQ(readAll(out() + QStringLiteral("/b.txt")), "b-only");
    const RVArray listFailures = failedFilesOf(noticeFor(l.id));
    ASSERT_EQ(listFailures.size(), 1);
    EXPECT_EQ(listFailures[0].toMap().value(QStringLiteral("Path")).toString(), src() + QStringLiteral("/Docs/missing.txt"));
    ASSERT_EQ(failedFilesOf(noticeFor(taken.id)).size(), 1);
    EXPECT_EQ(readAll(out() + QStringLiteral("/taken/b.txt")), "mine");
    EXPECT_EQ(QDir(out() + QStringLiteral("/taken")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(Restores, AFolderAtTheOriginalPlaceIsNeverReplacedAndBadNamesAreRefused)
{
    QDir().mkpath(b);
    writeFile(b + QStringLiteral("/inside"), "keep");
    manager.queueRestore(requester, request(RVRestoreLastVersionOfFile, b));
    // A version list whose original path climbs out of its folder.
    const QString evil = src() + QStringLiteral("/Docs/evil.txt");
    store(evil, {{"x", at("2024-01-01T00:00:00Z")}});
    {
        RVFileMetaContent list;
        list.setDeviceFileManager(plans.plan->fm);
        list.setPath(evil);
        list.read();
        list.lastVersion()->setOriginalPath(src() + QStringLiteral("/Docs/.."));
        list.write();
    }
    manager.queueRestore(requester, request(RVRestoreLastVersionOfFile, evil));
    ASSERT_EQ(drainRestores().size(), 2u);
    EXPECT_EQ(failedFilesOf(noticeFor(QStringLiteral("R1"))).size(), 1);
    EXPECT_EQ(readAll(b + QStringLiteral("/inside")), "keep");
    EXPECT_EQ(failedFilesOf(noticeFor(QStringLiteral("R2"))).size(), 1);
}

TEST_F(Restores, AbortsPausesAndQueueOrder)
{
    // A paused plan does not hold up the thread, and an abort still completes the request.
    plans.plan->held = 0;
    manager.pause(QStringLiteral("PLAN"));
    auto first = request(RVRestoreLastVersionOfFile, a);
    first.restorePath = out();
    manager.queueRestore(requester, first);
    EXPECT_TRUE(manager.runRestoreTurn());
    EXPECT_TRUE(manager.hasRestoreRequests());
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("/a.txt")));
    manager.abortRestoreRequest(requester, first.id);
    const auto notices = drainRestores();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value(QStringLiteral("param1")).toString(), first.id);
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("/a.txt")));
    manager.resume(QStringLiteral("PLAN"));

    // A tree of 120 files goes in steps of 50 while a single file overtakes it.
    for (int i = 0; i < 120; ++i)
        store(src() + QStringLiteral("/Big/f%1").arg(i), {{QByteArray::number(i), at("2024-01-01T00:00:00Z")}});
    auto tree = request(RVRestoreRecursive, src() + QStringLiteral("/Big"));
    tree.restorePath = out();
    manager.queueRestore(requester, tree);
    EXPECT_TRUE(manager.runRestoreTurn());
    // The tree keeps the plan's uploads held between its steps, and lets them go while the plan
    // is paused.
    EXPECT_EQ(plans.plan->held, 1);
    manager.pause(QStringLiteral("PLAN"));
    EXPECT_TRUE(manager.runRestoreTurn());
    EXPECT_EQ(plans.plan->held, 0);
    manager.resume(QStringLiteral("PLAN"));
    auto single = request(RVRestoreLastVersionOfFile, b);
    single.restorePath = out();
    manager.queueRestore(requester, single);
    EXPECT_TRUE(manager.runRestoreTurn());
    auto done = sink.withSelector(QStringLiteral("restoreCompletedNotification"));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done.back().value(QStringLiteral("param1")).toString(), single.id);
    drainRestores();
    EXPECT_EQ(QDir(out() + QStringLiteral("/Big")).entryList(QDir::Files).size(), 120);
    EXPECT_EQ(plans.plan->held, 0);
}

// A restore straight from a destination that names a plan of this machine holds the plan's
// uploads once for the whole request, not once per file or step, and lets them go when it ends.
TEST_F(Restores, ADestinationRestoreNamingAPlanHoldsItOncePerTurn)
{
    const int files = 12;
    for (int i = 0; i < files; ++i)
        store(QStringLiteral("/home/ann/Docs/f%1.txt").arg(i), {{QByteArray("data ") + QByteArray::number(i), at("2024-02-01T10:00:00Z")}}, 0);
    const QString handle = manager.registerFileManager(requester, plans.plan->fm, false);
    RVRestoreRequestParameters p;
    p.id = QStringLiteral("D-own");
    p.type = RVRestoreRecursive;
    p.destinationDevice = handle;
    RVBackupPlanInfo info;
    info.setId(plans.plan->id());
    p.backupPlan = info.toDictionary(false);
    p.path = QStringLiteral("/home/ann");
    p.restorePath = out() + QStringLiteral("/own");
    manager.queueRestore(requester, p);
    const auto notices = drainRestores();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(failedFilesOf(notices.back()).isEmpty());
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(readAll(out() + QStringLiteral("/own/ann/Docs/f%1.txt").arg(i)), QByteArray("data ") + QByteArray::number(i));
    EXPECT_EQ(plans.plan->held, 0);
    EXPECT_EQ(plans.plan->holds, 1);
}

TEST_F(Restores, ADestinationRestoreNeedsNoCatalogAndChecksTheKey)
{
    // A secure destination of a plan this machine does not have.
    TemporaryFolder other;
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(other.path());
    plans.plan->fm = fm;
    const QByteArray password = planPassword("s3cret");
    const QString x = QStringLiteral("/home/ann/Docs/x.bin");
    QByteArray big(300000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    // store() writes below dest(): point it at the other destination for this test.
    auto list = RVFileMetaContent::fileMetaContent();
    list->setDeviceFileManager(fm);
    list->setPath(x);
    auto version = RVVersionInfo::versionInfo();
    version->generateId();
    version->setOriginalPath(x);
    version->setVersionCreationDate(at("2024-05-01T12:00:00Z"));
    auto metadata = RVFileMetadataInfo::fileMetadataInfo();
    metadata->setPOSIXPermissions(PlistValue::fromUInt32(0600));
    version->setMetadata(RVFileMetadataList{metadata});
    const QByteArray iv = RVPasswordUtils::newInitializationVector();
    writeFile(other.path() + x, cipher(big, password, iv));
    list->addVersion(version, iv);
    list->write();
    RVPersistentBackupPlanInfo settings;
    QByteArray digest = password;
    RVPasswordUtils::hashPassword(&digest);
    settings.setPassword(digest);
    settings.store(*fm, QStringLiteral("/"));

    const QString handle = manager.registerFileManager(requester, fm, true);
    auto restoreWith = [&](const QByteArray &pw, const QString &target) {
        RVRestoreRequestParameters p;
        p.id = QStringLiteral("D%1").arg(++counter);
        p.type = RVRestoreRecursive;
        p.destinationDevice = handle;
        RVBackupPlanInfo info;
        info.setId(QStringLiteral("NOT-HERE"));
        info.setPassword(pw);
        p.backupPlan = info.toDictionary(false);
        p.path = QStringLiteral("/home/ann");
        p.restorePath = target;
        manager.queueRestore(requester, p);
        return drainRestores().back();
    };
    const auto wrong = restoreWith(planPassword("guess"), out() + QStringLiteral("/wrong"));
    EXPECT_EQ(failedFilesOf(wrong).size(), 1);
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("/wrong/ann/Docs/x.bin")));
    const auto right = restoreWith(password, out() + QStringLiteral("/right"));
    EXPECT_TRUE(failedFilesOf(right).isEmpty());
    EXPECT_EQ(readAll(out() + QStringLiteral("/right/ann/Docs/x.bin")), big);
    // Another user cannot use the handle.
    RVRestoreRequester stranger{requester.uid + 1, QStringLiteral(":1.99")};
    EXPECT_TRUE(manager.directoriesFromDirectory_forDestinationDevice(stranger, QStringLiteral("/home"), handle).isEmpty());
    EXPECT_EQ(manager.directoriesFromDirectory_forDestinationDevice(requester, QStringLiteral("/home"), handle),
              QStringList{QStringLiteral("ann")});
}

namespace {

// How a disk or a power cut damages a stored copy, keeping its name, size and date.
enum class Damage { HolesPunched, HoleInside, ZeroFilled };

void damageCopy(const QString &path, Damage damage)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    ASSERT_EQ(stat(local.constData(), &st), 0);
    const int fd = open(local.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (damage == Damage::ZeroFilled) {
        const QByteArray zeros(st.st_size, '\0');
        ASSERT_EQ(pwrite(fd, zeros.constData(), size_t(zeros.size()), 0), ssize_t(zeros.size()));
    } else {
        const off_t start = damage == Damage::HoleInside ? 64 * 1024 : 0;
        const off_t length = damage == Damage::HoleInside ? 64 * 1024 : st.st_size;
        if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, length) != 0) {
            close(fd);
            GTEST_SKIP() << "this file system punches no holes";
        }
    }
    fsync(fd);
    close(fd);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, local.constData(), times, 0), 0);
}

QByteArray patterned(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed) >> 3);
    return data;
}

} // namespace

// A stored copy whose blocks a failing disk or a power cut punched out or zeroed (its size and
// date kept) is never restored as good, whatever road its bytes take (a sparse copy, the
// kernel's copy read back, the copy through the process), the newest version or an older one,
// from the catalog or straight from the destination: it is a failed file that says so, and
// nothing of it is left in the target. A copy whose digest was made of the zeros it holds
// comes back.
TEST_F(Restores, ADamagedCopyIsNeverRestoredAsGoodWhateverRoadItTakes)
{
    struct Case {
        const char *name;
        Damage damage;
        qsizetype size;
        bool older;
    };
    const Case cases[] = {
        {"holes, 200 KB, current", Damage::HolesPunched, 200 * 1024, false},
        {"holes, 5 MB, older", Damage::HolesPunched, 5 * 1024 * 1024, true},
        {"a hole inside, 3 MB, current", Damage::HoleInside, 3 * 1024 * 1024, false},
        {"zero-filled, 200 KB, older", Damage::ZeroFilled, 200 * 1024, true},
        {"zero-filled, 5 MB, current", Damage::ZeroFilled, 5 * 1024 * 1024, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = src() + QStringLiteral("/Damaged/f%1.bin").arg(++n);
        store(path, {{patterned(c.size, 1), at("2024-01-01T09:00:00Z")}, {patterned(c.size, 2), at("2024-02-01T09:00:00Z")}});
        RVFileMetaContent list;
        list.setDeviceFileManager(plans.plan->fm);
        list.setPath(path);
        list.read();
        const auto version = c.older ? list.versions().front() : list.versions().back();
        ASSERT_NO_FATAL_FAILURE(damageCopy(dest() + parentOf(path) + QLatin1Char('/') + list.fileNameForVersionId(version->id()), c.damage));
        if (HasFatalFailure() || IsSkipped())
            return;

        // From the catalog.
        auto fromCatalog = request(RVRestoreVersion, path);
        fromCatalog.versionId = version->id();
        fromCatalog.restorePath = out() + QStringLiteral("/catalog%1").arg(n);
        QDir().mkpath(fromCatalog.restorePath);
        manager.queueRestore(requester, fromCatalog);
        const auto notices = drainRestores();
        const RVArray failed = failedFilesOf(notices.back());
        ASSERT_EQ(failed.size(), 1) << PlistValue::describe(notices.back()).toStdString();
        EXPECT_TRUE(failed[0].toMap().value(QStringLiteral("Message")).toString().contains(QStringLiteral("damaged")))
            << PlistValue::describe(failed[0]).toStdString();
        EXPECT_TRUE(QDir(fromCatalog.restorePath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

        // Straight from the destination, as from a disk of a plan this machine does not have.
        const QString handle = manager.registerFileManager(requester, plans.plan->fm, false);
        RVRestoreRequestParameters straight;
        straight.id = QStringLiteral("D%1").arg(++counter);
        straight.type = RVRestoreRecursive;
        straight.destinationDevice = handle;
        straight.snapshotDate = c.older ? at("2024-01-15T00:00:00Z") : QDateTime();
        RVBackupPlanInfo info;
        info.setId(QStringLiteral("NOT-HERE"));
        straight.backupPlan = info.toDictionary(false);
        straight.path = parentOf(path);
        straight.restorePath = out() + QStringLiteral("/straight%1").arg(n);
        manager.queueRestore(requester, straight);
        const auto straightNotices = drainRestores();
        bool refused = false;
        for (const QVariant &failure : failedFilesOf(straightNotices.back()))
            refused = refused || failure.toMap().value(QStringLiteral("Path")).toString() == path;
        EXPECT_TRUE(refused) << PlistValue::describe(straightNotices.back()).toStdString();
        EXPECT_FALSE(QFile::exists(straight.restorePath + QStringLiteral("/Damaged/") + nameOf(path)));
    }

    // Zeros the digest was made of are the file's own: holes in them change nothing.
    const QString zeros = src() + QStringLiteral("/Damaged/zeros.bin");
    store(zeros, {{QByteArray(300 * 1024, '\0'), at("2024-03-01T09:00:00Z")}});
    ASSERT_NO_FATAL_FAILURE(damageCopy(dest() + zeros, Damage::HolesPunched));
    auto good = request(RVRestoreLastVersionOfFile, zeros);
    good.restorePath = out() + QStringLiteral("/zeros");
    QDir().mkpath(good.restorePath);
    manager.queueRestore(requester, good);
    const auto notices = drainRestores();
    EXPECT_TRUE(failedFilesOf(notices.back()).isEmpty()) << PlistValue::describe(notices.back()).toStdString();
    EXPECT_EQ(readAll(good.restorePath + QStringLiteral("/zeros.bin")), QByteArray(300 * 1024, '\0'));
}

TEST_F(Restores, OnlyTheOwnerRestoresAndFilesAreWrittenWithTheReceiversRights)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to act for other users";
    const uid_t nobody = 65534;
    // Root-only target folder; the plan belongs to nobody.
    const QString locked = folder.filePath(QStringLiteral("rootonly"));
    QDir().mkpath(locked);
    chmod(QFile::encodeName(locked).constData(), 0700);
    chmod(QFile::encodeName(folder.path()).constData(), 0755);
    chmod(QFile::encodeName(out()).constData(), 0777);
    plans.plan->owner = nobody;
    plans.plan->ownerGroup = 65534;
    RVRestoreRequester user{nobody, QStringLiteral(":1.50")};
    auto p = request(RVRestoreLastVersionOfFile, a);
    p.restorePath = locked;
    manager.queueRestore(user, p);
    auto ok = request(RVRestoreLastVersionOfFile, a);
    ok.restorePath = out() + QStringLiteral("/mine");
    manager.queueRestore(user, ok);
    // A stranger's request for the plan, and a restore into another account by a non-root user.
    RVRestoreRequester stranger{nobody - 1, QStringLiteral(":1.51")};
    auto theft = request(RVRestoreLastVersionOfFile, a);
    theft.restorePath = out() + QStringLiteral("/stolen");
    manager.queueRestore(stranger, theft);
    auto cross = request(RVRestoreLastVersionOfFileToUser, a);
    cross.srcUser = QStringLiteral("root");
    cross.user = QStringLiteral("nobody");
    manager.queueRestore(user, cross);

    ASSERT_EQ(drainRestores().size(), 4u);
    EXPECT_EQ(failedFilesOf(noticeFor(p.id)).size(), 1);
    EXPECT_TRUE(QDir(locked).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_TRUE(failedFilesOf(noticeFor(ok.id)).isEmpty()) << PlistValue::describe(noticeFor(ok.id)).toStdString();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(out() + QStringLiteral("/mine/a.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    ASSERT_EQ(stat(QFile::encodeName(out() + QStringLiteral("/mine")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(failedFilesOf(noticeFor(theft.id)).size(), 1);
    EXPECT_FALSE(QFile::exists(out() + QStringLiteral("/stolen")));
    EXPECT_EQ(failedFilesOf(noticeFor(cross.id)).size(), 1);

    // The rights stay with the restore thread: a forked child without privileges cannot
    // read what the restore wrote for another account either.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65533) != 0 || setuid(65533) != 0)
            _exit(2);
        _exit(access(QFile::encodeName(locked).constData(), W_OK) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The files of a tree step are restored side by side: each worker writes with the receiver's
// rights (a folder only root may write stays empty, and only its files fail, each once), every
// other file comes back whole and belongs to the receiver, from the catalog and straight from
// the destination alike; the requester hears of the files being restored without one message
// per file.
TEST_F(Restores, TreeFilesRestoredSideBySideKeepTheReceiversRightsAndAreEachAccountedFor)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to act for other users";
    const uid_t nobody = 65534;
    const int perFolder = 40;
    for (const char *sub : {"open", "shut"}) {
        for (int i = 0; i < perFolder; ++i)
            store(src() + QStringLiteral("/Side/%1/f%2").arg(QLatin1String(sub)).arg(i),
                  {{QByteArray(sub) + QByteArray(4000 + i, char('a' + i % 26)), at("2024-01-01T00:00:00Z")}});
        auto folderRow = RVDirectoryItem::directoryItem();
        folderRow->setParentId(crc_64((src() + QStringLiteral("/Side")).toUtf8()));
        folderRow->setName(QLatin1String(sub));
        plans.plan->db->insertFSItems({folderRow}, std::static_pointer_cast<RVFSItemTable>(plans.plan->db->directoriesTable()));
    }
    chmod(QFile::encodeName(folder.path()).constData(), 0755);
    chmod(QFile::encodeName(out()).constData(), 0777);
    plans.plan->owner = nobody;
    plans.plan->ownerGroup = 65534;
    RVRestoreRequester user{nobody, QStringLiteral(":1.50")};
    // Registered by the user: the destination is read with his rights too.
    const QString handle = manager.registerFileManager(user, plans.plan->fm, false);
    ASSERT_FALSE(handle.isEmpty());

    for (const bool fromDestination : {false, true}) {
        SCOPED_TRACE(fromDestination ? "straight from the destination" : "through the plan");
        const QString target = out() + (fromDestination ? QStringLiteral("/direct") : QStringLiteral("/planned"));
        const QString shut = target + QStringLiteral("/Side/shut");
        QDir().mkpath(shut);
        chmod(QFile::encodeName(target).constData(), 0777);
        chmod(QFile::encodeName(target + QStringLiteral("/Side")).constData(), 0777);
        chmod(QFile::encodeName(shut).constData(), 0700); // root's only
        auto p = request(RVRestoreRecursive, src() + QStringLiteral("/Side"));
        if (fromDestination) {
            p.backupPlanId.clear();
            p.destinationDevice = handle;
            RVBackupPlanInfo info;
            info.setId(QStringLiteral("NOT-HERE"));
            p.backupPlan = info.toDictionary(false);
        }
        p.restorePath = target;
        p.options = 10;
        const size_t toldBefore = sink.withSelector(QStringLiteral("restoringNotification")).size();
        manager.queueRestore(user, p);
        drainRestores();

        const RVArray failed = failedFilesOf(noticeFor(p.id));
        QSet<QString> failedPaths;
        for (const QVariant &entry : failed)
            failedPaths.insert(entry.toMap().value(QString::fromLatin1(ERRORINFO_PATH)).toString());
        EXPECT_EQ(failed.size(), perFolder) << PlistValue::describe(noticeFor(p.id)).toStdString();
        EXPECT_EQ(failedPaths.size(), perFolder);
        for (const QString &path : std::as_const(failedPaths))
            EXPECT_TRUE(path.contains(QStringLiteral("/Side/shut/"))) << path.toStdString();
        EXPECT_TRUE(QDir(shut).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());

        const QString open = target + QStringLiteral("/Side/open");
        for (int i = 0; i < perFolder; ++i) {
            const QString restored = open + QStringLiteral("/f%1").arg(i);
            EXPECT_EQ(readAll(restored), QByteArray("open") + QByteArray(4000 + i, char('a' + i % 26)));
            struct stat st {};
            ASSERT_EQ(stat(QFile::encodeName(restored).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, nobody);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        EXPECT_EQ(QDir(open).entryList(QDir::Hidden | QDir::System | QDir::Files).size(), perFolder)
            << "no temporary copy is left behind";
        const size_t told = sink.withSelector(QStringLiteral("restoringNotification")).size() - toldBefore;
        EXPECT_GE(told, 1u);
        EXPECT_LT(told, size_t(perFolder));
    }
    EXPECT_EQ(plans.plan->held, 0);
}

class Browse : public RestoreFixture {};

TEST_F(Browse, ListingSearchVersionsAndBatches)
{
    for (int i = 0; i < 1200; ++i)
        store(src() + QStringLiteral("/Many/n%1.txt").arg(i), {{"x", at("2024-01-01T00:00:00Z")}});
    store(src() + QStringLiteral("/Many/two.txt"), {{"1", at("2024-01-01T00:00:00Z")}, {"2", at("2024-01-02T00:00:00Z")}}, 2);
    manager.requestDirectoryContents(requester, QStringLiteral("L"), src() + QStringLiteral("/Many"), QStringLiteral("PLAN"), nullptr, 15);
    manager.search(requester, QStringLiteral("S"), QStringLiteral("two"), QStringLiteral("PLAN"), 15);
    manager.requestVersions(requester, QStringLiteral("V"), src() + QStringLiteral("/Many/two.txt"), QStringLiteral("PLAN"));
    drainBrowse();

    const auto listing = sink.withSelector(QStringLiteral("directoryContentsNotification"));
    ASSERT_EQ(listing.size(), 3u);
    int total = 0;
    for (size_t i = 0; i < listing.size(); ++i) {
        total += int(listing[i].value(QStringLiteral("param2")).toList().size());
        EXPECT_EQ(listing[i].value(QStringLiteral("param4")).toBool(), i + 1 == listing.size());
    }
    EXPECT_EQ(total, 1201);
    const auto found = sink.withSelector(QStringLiteral("searchResultsNotification"));
    ASSERT_EQ(found.size(), 1u);
    const RVArray files = found[0].value(QStringLiteral("param2")).toList();
    ASSERT_EQ(files.size(), 1);
    const RVDictionary two = files[0].toMap();
    EXPECT_EQ(two.value(QStringLiteral("Properties")).toInt(), 7);
    EXPECT_EQ(two.value(QStringLiteral("Path")).toString(), src() + QStringLiteral("/Many"));
    const auto versions = sink.withSelector(QStringLiteral("versionsNotification"));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].value(QStringLiteral("param2")).toList().size(), 2);

    // A stranger learns nothing.
    RVRestoreRequester stranger{requester.uid + 1, QStringLiteral(":1.77")};
    manager.requestVersions(stranger, QStringLiteral("V2"), src() + QStringLiteral("/Many/two.txt"), QStringLiteral("PLAN"));
    drainBrowse();
    const auto strangers = sink.withSelector(QStringLiteral("versionsNotification"));
    ASSERT_EQ(strangers.size(), 2u);
    EXPECT_TRUE(strangers[1].value(QStringLiteral("param2")).toList().isEmpty());
    EXPECT_TRUE(manager.directoriesFromDirectory(stranger, src(), QStringLiteral("PLAN")).isEmpty());
}

// A damaged version list does not hide what the destination holds: its stored copies are
// listed and restored, said to be unverified, and the list itself is left for the next upload.
TEST_F(Browse, ADamagedListShowsAndRestoresTheStoredCopies)
{
    const QString path = src() + QStringLiteral("/Docs/report.txt");
    store(path, {{"one", at("2024-01-01T09:00:00Z")}, {"two", at("2024-02-01T09:00:00Z")}, {"three", at("2024-03-01T09:00:00Z")}});
    const QString listPath = dest() + RVFileMetaContent::metaContentPathFromFilePath(path);
    const QByteArray damage("<?xml version=\"1.0\"?><plist><array><dict><key>id</key>");
    QFile listFile(listPath);
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    listFile.write(damage);
    listFile.close();

    manager.requestVersions(requester, QStringLiteral("V"), path, QStringLiteral("PLAN"));
    drainBrowse();
    const auto answers = sink.withSelector(QStringLiteral("versionsNotification"));
    ASSERT_EQ(answers.size(), 1u);
    const RVArray versions = answers[0].value(QStringLiteral("param2")).toList();
    ASSERT_EQ(versions.size(), 3);

    auto older = request(RVRestoreVersion, path);
    older.versionId = versions[0].toMap().value(QStringLiteral("id")).toString();
    older.restorePath = out();
    manager.queueRestore(requester, older);
    auto current = request(RVRestoreLastVersionOfFile, path);
    current.restorePath = out() + QStringLiteral("/current");
    QDir().mkpath(current.restorePath);
    manager.queueRestore(requester, current);
    // Nothing vouches for copies listed from the folder: each is given back, and said to be
    // unverified.
    for (const auto &notice : drainRestores()) {
        const RVArray failed = failedFilesOf(notice);
        ASSERT_EQ(failed.size(), 1) << PlistValue::describe(notice).toStdString();
        EXPECT_EQ(failed[0].toMap().value(QStringLiteral("Message")).toString(), QString::fromLatin1(kRVUnverifiedCopyMessage));
    }
    EXPECT_EQ(readAll(out() + QStringLiteral("/report.txt")), "one");
    EXPECT_EQ(readAll(out() + QStringLiteral("/current/report.txt")), "three");
    EXPECT_EQ(readAll(listPath), damage);

    // A secure plan's copies cannot be described without their list: nothing is made up.
    plans.plan->secure = true;
    manager.requestVersions(requester, QStringLiteral("V-secure"), path, QStringLiteral("PLAN"));
    drainBrowse();
    const auto secure = sink.withSelector(QStringLiteral("versionsNotification"));
    ASSERT_EQ(secure.size(), 2u);
    EXPECT_TRUE(secure[1].value(QStringLiteral("param2")).toList().isEmpty());
}

// Answers go out as soon as they are ready and follow each other closely, 500 files at most
// each: the engine's own threads, with the idle tick an hour away.
TEST_F(Browse, AnswersAreSentAsSoonAsReadyInChunksWithoutWaitingForTheTick)
{
    for (int i = 0; i < 1200; ++i)
        store(src() + QStringLiteral("/Many/n%1.txt").arg(i), {{"x", at("2024-01-01T00:00:00Z")}});
    manager.start();
    manager.startNotificationTimer(3600 * 1000);
    manager.search(requester, QStringLiteral("S"), QStringLiteral("n"), QStringLiteral("PLAN"), 15);
    manager.requestDirectoryContents(requester, QStringLiteral("L"), src() + QStringLiteral("/Many"), QStringLiteral("PLAN"), nullptr, 15);
    const auto ended = [&](const char *selector, int flag) {
        const auto notices = sink.withSelector(QString::fromLatin1(selector));
        return !notices.empty() && notices.back().value(QStringLiteral("param%1").arg(flag)).toBool();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ended("searchResultsNotification", 3) && ended("directoryContentsNotification", 4))
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager.stop();

    for (const auto &[selector, flag] : {std::pair{"searchResultsNotification", 3}, std::pair{"directoryContentsNotification", 4}}) {
        const auto notices = sink.withSelector(QString::fromLatin1(selector));
        std::vector<qsizetype> sizes;
        for (size_t i = 0; i < notices.size(); ++i) {
            sizes.push_back(notices[i].value(QStringLiteral("param2")).toList().size());
            EXPECT_EQ(notices[i].value(QStringLiteral("param%1").arg(flag)).toBool(), i + 1 == notices.size()) << selector << " " << i;
        }
        EXPECT_EQ(sizes, (std::vector<qsizetype>{500, 500, 200})) << selector;
    }
}

TEST_F(Browse, NotificationChunksFollowTheLimits)
{
    const std::vector<std::shared_ptr<RVFileItem>> none;
    // Search results of 1200 files marked last: 500, 500, 200, only the third last.
    std::vector<std::shared_ptr<RVFileItem>> many;
    for (int i = 0; i < 1200; ++i) {
        auto item = RVFileItem::fileItem();
        item->setName(QStringLiteral("f%1").arg(i));
        many.push_back(item);
    }
    EXPECT_EQ(RVRestoreManager::notifInfoFromFileItems(many, QStringLiteral("/"), nullptr).size(), 1200);
    auto item = RVFileItem::fileItem();
    item->setName(QStringLiteral("n"));
    const RVDictionary dict = RVRestoreManager::searchNotifInfoFromFileItem(*item, QString());
    EXPECT_FALSE(dict.contains(QStringLiteral("LastModifiedDate")));
    EXPECT_FALSE(dict.contains(QStringLiteral("Path")));
    EXPECT_EQ(dict.value(QStringLiteral("Properties")).toInt(), 4);
}

TEST_F(Browse, BackupDaysKeepTheLatestTimeOfEachLocalDay)
{
    qputenv("TZ", "America/New_York");
    tzset();
    // 09:00 and 17:30 on one local day; 03:30 UTC on the 3rd is still the 2nd in New York.
    store(src() + QStringLiteral("/d/1"), {{"1", at("2024-03-02T14:00:00Z")}});
    store(src() + QStringLiteral("/d/2"), {{"2", at("2024-03-02T22:30:00Z")}});
    store(src() + QStringLiteral("/d/3"), {{"3", at("2024-03-03T03:30:00Z")}});
    store(src() + QStringLiteral("/d/4"), {{"4", at("2024-03-03T05:30:00Z")}}, 2);
    manager.requestSnapshots(requester, QStringLiteral("B"), QStringLiteral("PLAN"), nullptr);
    drainBrowse();
    qunsetenv("TZ");
    tzset();
    const auto days = sink.withSelector(QStringLiteral("fetchSnapshotsResultsNotification"));
    ASSERT_EQ(days.size(), 1u);
    const RVArray dates = days[0].value(QStringLiteral("param2")).toList();
    ASSERT_EQ(dates.size(), 2);
    EXPECT_EQ(dates[0].toDateTime(), at("2024-03-03T03:30:00Z"));
    EXPECT_EQ(dates[1].toDateTime(), at("2024-03-03T05:30:00Z"));
    ASSERT_TRUE(plans.plan->days.has_value());
    EXPECT_EQ(plans.plan->days->size(), 2);
}

TEST_F(Browse, BackupDaysPageThroughFullBatchesWithoutSkippingRows)
{
    // 2000 current files fill the first batch; the one deleted file must still count.
    for (int i = 0; i < 2000; ++i)
        store(src() + QStringLiteral("/p/f%1").arg(i), {{"x", at("2024-01-01T12:00:00Z")}});
    store(src() + QStringLiteral("/p/del1"), {{"y", at("2024-06-01T12:00:00Z")}}, 2);
    // A filtered question does not use or replace the plan's list.
    plans.plan->days = RVArray{at("2020-01-01T00:00:00Z")};
    manager.requestSnapshots(requester, QStringLiteral("F"), QStringLiteral("PLAN"), RVBackupFilter::backupFilter());
    drainBrowse();
    const auto days = sink.withSelector(QStringLiteral("fetchSnapshotsResultsNotification"));
    ASSERT_FALSE(days.empty());
    EXPECT_TRUE(days.back().value(QStringLiteral("param3")).toBool());
    EXPECT_EQ(plans.plan->days->size(), 1);
}

// A backup opened from its destination on a computer that holds none of its files (a new
// computer, another account): every answer shows the files as the backup's current ones, never
// as deleted, and a restore to their original place brings them back there, folders made.
TEST_F(Browse, ADestinationWhoseSourcesAreMissingShowsItsFilesAsCurrentAndPutsThemBack)
{
    const QString docs = src() + QStringLiteral("/Docs");
    const QString report = docs + QStringLiteral("/report.txt"), photo = docs + QStringLiteral("/Photos/été.jpg");
    store(report, {{"draft", at("2024-01-01T09:00:00Z")}, {"final", at("2024-02-01T09:00:00Z")}}, 0);
    store(photo, {{"jpeg bytes", at("2024-01-15T10:00:00Z")}}, 0);
    ASSERT_FALSE(QFileInfo::exists(src()));
    const QString handle = manager.registerFileManager(requester, plans.plan->fm, false);
    ASSERT_FALSE(handle.isEmpty());

    manager.requestDirectoryContents_forDestinationDevice(requester, QStringLiteral("L"), docs, handle, nullptr, 15);
    manager.search_forDestinationDevice(requester, QStringLiteral("S"), QStringLiteral("é"), handle, 10);
    manager.requestVersions_forDestinationDevice(requester, QStringLiteral("V"), report, handle);
    manager.requestSnapshots_forDestinationDevice(requester, QStringLiteral("B"), handle, nullptr);
    drainBrowse();

    const auto listing = sink.withSelector(QStringLiteral("directoryContentsNotification"));
    ASSERT_EQ(listing.size(), 1u);
    const RVArray files = listing[0].value(QStringLiteral("param2")).toList();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toMap().value(QStringLiteral("Name")).toString(), QStringLiteral("report.txt"));
    EXPECT_EQ(files[0].toMap().value(QStringLiteral("Properties")).toInt(), 5) << "a current file with two versions";
    const RVArray folders = listing[0].value(QStringLiteral("param3")).toList();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].toMap().value(QStringLiteral("Name")).toString(), QStringLiteral("Photos"));
    EXPECT_EQ(folders[0].toMap().value(QStringLiteral("Properties")).toInt(), 0) << "a current folder";
    const auto found = sink.withSelector(QStringLiteral("searchResultsNotification"));
    ASSERT_FALSE(found.empty());
    RVArray hits;
    for (const auto &batch : found)
        hits += batch.value(QStringLiteral("param2")).toList();
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].toMap().value(QStringLiteral("Properties")).toInt(), 4);
    EXPECT_EQ(hits[0].toMap().value(QStringLiteral("Path")).toString(), docs + QStringLiteral("/Photos"));
    const auto versions = sink.withSelector(QStringLiteral("versionsNotification"));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].value(QStringLiteral("param2")).toList().size(), 2);
    const auto days = sink.withSelector(QStringLiteral("fetchSnapshotsResultsNotification"));
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days.back().value(QStringLiteral("param2")).toList().size(), 2);

    // To their original place: a plan this computer does not have, no target folder.
    RVRestoreRequestParameters p;
    p.id = QStringLiteral("D-in-place");
    p.type = RVRestoreRecursive;
    p.destinationDevice = handle;
    RVBackupPlanInfo info;
    info.setId(QStringLiteral("NOT-HERE"));
    p.backupPlan = info.toDictionary(false);
    p.path = docs;
    manager.queueRestore(requester, p);
    const auto notices = drainRestores();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(failedFilesOf(notices.back()).isEmpty()) << PlistValue::describe(notices.back()).toStdString();
    EXPECT_EQ(readAll(report), "final");
    EXPECT_EQ(readAll(photo), "jpeg bytes");
}

} // namespace

TEST_F(Browse, ARegisteredDestinationIsReadWithTheRightsOfTheUserWhoRegisteredIt)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to act for another user";
    // Any folder of the machine can be registered as a destination; a root-only folder in it
    // must stay closed to a user who is not root.
    const QString machine = folder.filePath(QStringLiteral("machine"));
    QDir().mkpath(machine + QStringLiteral("/secret/inner"));
    chmod(QFile::encodeName(folder.path()).constData(), 0755);
    chmod(QFile::encodeName(machine).constData(), 0755);
    chmod(QFile::encodeName(machine + QStringLiteral("/secret")).constData(), 0700);
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(machine);

    const RVRestoreRequester user{65534, QStringLiteral(":1.60")};
    const QString userHandle = manager.registerFileManager(user, fm, false);
    ASSERT_FALSE(userHandle.isEmpty());
    EXPECT_EQ(manager.directoriesFromDirectory_forDestinationDevice(user, QStringLiteral("/"), userHandle),
              QStringList{QStringLiteral("secret")});
    EXPECT_TRUE(manager.directoriesFromDirectory_forDestinationDevice(user, QStringLiteral("/secret"), userHandle).isEmpty());

    const QString rootHandle = manager.registerFileManager(requester, fm, false);
    EXPECT_EQ(manager.directoriesFromDirectory_forDestinationDevice(requester, QStringLiteral("/secret"), rootHandle),
              QStringList{QStringLiteral("inner")});
}
