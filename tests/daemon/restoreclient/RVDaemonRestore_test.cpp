// Restores and browsing through the daemon: a real daemon in user mode on a private bus, clients
// under two other uids, a destination folder laid out as a plan leaves it.
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVVersionInfo.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");
const QString kPlanName = QStringLiteral("DocsPlan");
const QString kFile = QStringLiteral("/home/ann/report.txt");

using TestSupport::Account;
using Client = TestSupport::DaemonClient;

// The seed fixes the sequence, so one size and seed give the same bytes in every run, and a
// restored file can be compared with the array it was written from.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// A file that cannot be opened yields the marker text instead of an empty array, so a missing file
// is not mistaken for an empty one and shows up plainly in a failed comparison.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class DaemonRestore : public ::testing::Test {
protected:
    // The checks for root and for the two accounts come first, so neither bus nor daemon is
    // started without them. GTEST_SKIP and the ASSERT macros return from here, and gtest then does
    // not run the test body.
    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root to run clients under other uids";
        const auto ann = TestSupport::testAccount("ravlotest");
        const auto bob = TestSupport::testAccount("ravlotest2");
        ASSERT_TRUE(ann && bob) << "cannot create the test users";
        m_ann = *ann;
        m_bob = *bob;
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        // The bus has to be up before the daemon, which serves its clients over it. Both calls
        // report trouble as text, so an empty string means success and anything else is printed by
        // the failed assertion.
        ASSERT_EQ(m_session.startBus(), QString());
        ASSERT_EQ(m_session.startDaemon(), QString());
    }

    // The destination as a plan leaves it: the current copy under its own name, the older one
    // under its dated name, and the version list naming both.
    void layOutDestination()
    {
        // The version list is written through RVFileMetaContent, while the file copies are placed
        // by hand in dest/DocsPlan/home/ann. Both rest on destination() and kPlanName and must
        // stay in agreement.
        auto fm = RVMountableDeviceFileManager::fileManager();
        fm->setRootPath(destination());
        fm->setDeviceRootPath(kPlanName);
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(kFile);
        const QString folder = destination() + QLatin1Char('/') + kPlanName + QStringLiteral("/home/ann");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QDateTime older = QDateTime::fromString(QStringLiteral("2024-03-01T10:00:00Z"), Qt::ISODate);
        const QDateTime newer = QDateTime::fromString(QStringLiteral("2024-04-01T10:00:00Z"), Qt::ISODate);
        // The older version goes first, which fixes the order of the id lists: index 0 is the copy
        // of 2024-03-01 and index 1 the one of 2024-04-01. The test takes first() to ask for the
        // older one, so swapping these entries would make it restore the wrong content.
        for (const auto &[data, created, name] :
             {std::tuple{m_older, older, RVFileMetaContent::fileNameWithDate(older, QStringLiteral("report.txt"))},
              std::tuple{m_current, newer, QStringLiteral("report.txt")}}) {
            QFile f(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(data);
            f.close();
            auto version = RVVersionInfo::versionInfo();
            version->generateId();
            version->setOriginalPath(kFile);
            version->setVersionCreationDate(created);
            version->setLastModifiedDate(created.addSecs(-60));
            version->setOriginalSize(PlistValue::fromUInt64(quint64(data.size())));
            auto metadata = RVFileMetadataInfo::fileMetadataInfo();
            metadata->generateId();
            metadata->setPOSIXPermissions(PlistValue::fromUInt32(0640));
            version->setMetadata(RVFileMetadataList{metadata});
            m_versionIds.append(version->id());
            m_metadataIds.append(metadata->id());
            list->addVersion(version);
        }
        list->write();
    }

    // A folder that only `account` may write in.
    QString targetFolder(const QString &name, const Account &account)
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        // The test runs as root, so a new folder belongs to root and must be handed to the account
        // before mode 0700 shuts out other users. EXPECT is used because the ASSERT macros need a
        // function that returns void.
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account.uid, account.gid), 0);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

    QString destination() const { return m_folder.filePath(QStringLiteral("dest")); }
    QJsonObject deviceSettings() const
    {
        return {{QStringLiteral("classId"), kInternalDisk},
                {QStringLiteral("mountPath"), QStringLiteral("/")},
                {QStringLiteral("destinationDirectory"), destination()},
                {QStringLiteral("doNotUseRavloPathComponent"), true}};
    }
    // Name has to equal the folder under the destination, because that is where the copies were
    // laid out. The test adds no plan to the daemon under this id, so the calls work from this
    // definition and the device handle.
    static QJsonObject planDefinition()
    {
        return {{QStringLiteral("id"), QStringLiteral("PLAN-ELSEWHERE")}, {QStringLiteral("Name"), kPlanName}};
    }
    // The member name comes first and its arguments follow in the order the command takes them.
    // The folder itself is recreated under the target: /home/ann restored to ann-tree gives
    // ann-tree/ann/report.txt. The caller's id comes back in the events, which is how the test
    // finds the restore it asked for.
    static QJsonArray treeRestore(const QString &id, const QString &target, const QString &handle)
    {
        return {QStringLiteral("RecursiveRestoreFromPathToPathForDestinationDeviceAndBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                id, QStringLiteral("/home/ann"), target, handle, planDefinition(), QJsonValue(), QJsonValue(), 15,
                QJsonObject(), QJsonObject()};
    }
    static QJsonArray directories(const QString &handle)
    {
        return {QStringLiteral("DirectoriesFromDirectoryForDestinationDeviceAndBackupPlanAndFilterOptions"),
                QStringLiteral("/home"), handle, planDefinition(), QJsonValue(), 0};
    }

    // Members are built in the order they are declared, and m_session takes its path from
    // m_folder, so the folder must stay first. Destruction runs the other way, and the session
    // goes before its folder.
    TestSupport::TemporaryFolder m_folder;
    TestSupport::DaemonSession m_session{m_folder.path()};
    Account m_ann;
    Account m_bob;
    QByteArray m_current = randomBytes(300000, 1);
    QByteArray m_older = randomBytes(120000, 2);
    QStringList m_versionIds;
    QStringList m_metadataIds;
};

} // namespace

// Registering a device returns a handle, and the later listings and restores name the destination
// by it. The reply to a restore does not give its outcome, which arrives as an event carrying the
// request id. Ann goes through the whole path first, then Bob tries the same handle.
TEST_F(DaemonRestore, AClientRestoresStraightFromADestinationAndOnlyHeHearsAboutIt)
{
    ASSERT_NO_FATAL_FAILURE(layOutDestination());
    Client ann(m_session, m_ann);
    Client bob(m_session, m_bob);
    ASSERT_TRUE(ann.isReady() && bob.isReady()) << "the clients did not start";

    // A destination that does not connect gives no handle.
    QJsonObject missing = deviceSettings();
    missing.insert(QStringLiteral("mountPath"), m_folder.filePath(QStringLiteral("not-mounted")));
    // isNull() holds for a JSON null but not for a missing key, so the daemon has to answer with a
    // null handle; an answer without $reply would fail this check.
    EXPECT_TRUE(ann.call({QStringLiteral("RegisterDeviceForBackupPlan"), missing, planDefinition()})
                    .value(QStringLiteral("$reply")).isNull());

    const QJsonObject registered = ann.call({QStringLiteral("RegisterDeviceForBackupPlan"), deviceSettings(), planDefinition()});
    const QString handle = registered.value(QStringLiteral("$reply")).toString();
    ASSERT_FALSE(handle.isEmpty()) << ann.heard().toStdString();
    EXPECT_EQ(ann.call(directories(handle)).value(QStringLiteral("$reply")).toArray(), QJsonArray{QStringLiteral("ann")});

    // The folder tree, then the older version of the file.
    const QString tree = targetFolder(QStringLiteral("ann-tree"), m_ann);
    ASSERT_TRUE(ann.call(treeRestore(QStringLiteral("R-tree"), tree, handle)).contains(QStringLiteral("$reply")));
    QJsonObject done;
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-tree"), &done))
        << ann.heard().toStdString();
    // param4 lists what went wrong: it is empty after a full restore and has one entry when Bob's
    // attempt is turned down further on.
    EXPECT_TRUE(done.value(QStringLiteral("param4")).toArray().isEmpty()) << ann.heard().toStdString();
    EXPECT_TRUE(ann.waitForEvent(QStringLiteral("restoringNotification"), QStringLiteral("R-tree")));
    const QString restored = tree + QStringLiteral("/ann/report.txt");
    EXPECT_EQ(readAll(restored), m_current);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(restored).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, m_ann.uid); // written with the client's rights, not the daemon's

    ASSERT_TRUE(ann.call({QStringLiteral("RequestVersionsPathForDestinationDevice"), QStringLiteral("V1"), kFile, handle})
                    .contains(QStringLiteral("$reply")));
    QJsonObject versions;
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("versionsNotification"), QStringLiteral("V1"), &versions));
    EXPECT_EQ(versions.value(QStringLiteral("param2")).toArray().size(), 2) << ann.heard().toStdString();

    // Index 0 is the older version, whose copy in the destination bears a dated name. The restored
    // file must still be called report.txt, and a folder of its own keeps it apart from the tree
    // restore.
    const QString older = targetFolder(QStringLiteral("ann-older"), m_ann);
    ASSERT_TRUE(ann.call({QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForDestinationDeviceAndBackupPlan"),
                          QStringLiteral("R-old"), m_versionIds.first(), m_metadataIds.first(), kFile, older, handle,
                          planDefinition()})
                    .contains(QStringLiteral("$reply")));
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-old"), &done));
    EXPECT_TRUE(done.value(QStringLiteral("param4")).toArray().isEmpty()) << ann.heard().toStdString();
    EXPECT_EQ(readAll(older + QStringLiteral("/report.txt")), m_older);

    // Another user cannot use the handle: nothing listed, nothing restored, a failure reported
    // to him alone; and he heard none of the first user's answers.
    EXPECT_TRUE(bob.call(directories(handle)).value(QStringLiteral("$reply")).toArray().isEmpty());
    // Bob owns this folder and can write in it, so the failure expected below has to come from the
    // handle and not from the target.
    const QString bobs = targetFolder(QStringLiteral("bob-tree"), m_bob);
    ASSERT_TRUE(bob.call(treeRestore(QStringLiteral("R-bob"), bobs, handle)).contains(QStringLiteral("$reply")));
    ASSERT_TRUE(bob.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-bob"), &done));
    EXPECT_EQ(done.value(QStringLiteral("param4")).toArray().size(), 1);
    EXPECT_FALSE(QFile::exists(bobs + QStringLiteral("/ann")));
    bob.call({QStringLiteral("UnregisterDevice"), handle});
    // Request ids are matched as whole JSON strings: the temporary folder's random name is in
    // what each client hears and may hold any two letters.
    for (const char *id : {"\"R-tree\"", "\"R-old\"", "\"V1\""})
        EXPECT_FALSE(bob.heard().contains(QLatin1String(id))) << id << '\n' << bob.heard().toStdString();
    EXPECT_FALSE(ann.heard().contains(QLatin1String("\"R-bob\""))) << ann.heard().toStdString();
    // ... and his unregistering left the handle working for its owner.
    EXPECT_EQ(ann.call(directories(handle)).value(QStringLiteral("$reply")).toArray(), QJsonArray{QStringLiteral("ann")});

    // Bad arguments are refused by name; the daemon stops with its restore threads on SIGTERM.
    EXPECT_EQ(ann.call({QStringLiteral("RequestVersionsPathForDestinationDevice"), QStringLiteral("V2"), 42, handle})
                  .value(QStringLiteral("$error")).toString(),
              QStringLiteral("com.ravlo.KXRavlod.Error.InvalidArguments"));
    EXPECT_TRUE(m_session.stopDaemon());
}
