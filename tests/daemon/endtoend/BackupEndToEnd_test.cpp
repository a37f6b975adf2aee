// Backups end to end: files and versions reach the destination; folders that cannot be read
// are never taken for deleted.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"

#include "kit/info/RVPlanError.h"

#include <QDirIterator>

using namespace EndToEnd;

TEST_F(BackupEndToEnd, FilesAreStoredWithTheirVersionsAndOlderOnesBeyondTheLimitGo)
{
    const QMap<QString, QByteArray> files{{source() + QStringLiteral("/a.txt"), randomBytes(200 * 1024)},
                                          {source() + QStringLiteral("/sub/b.bin"), randomBytes(1024 * 1024 + 5)},
                                          {source() + QStringLiteral("/sub/deeper/empty"), QByteArray()}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(it.key(), it.value());
    addPlan(QStringLiteral("EndToEnd"));

    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == files.size(); }))
        << QJsonDocument(properties()).toJson().toStdString();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        EXPECT_EQ(readAll(copyOf(it.key())), it.value()) << it.key().toStdString();
        EXPECT_EQ(versions(it.key()).size(), 1u) << it.key().toStdString();
    }
    EXPECT_EQ(property("BackupPlanErrors"), 0);

    // Four edits: the limit of 2 older versions keeps the last three copies.
    const QString edited = source() + QStringLiteral("/a.txt");
    QList<QByteArray> contents{files.value(edited)};
    for (int edit = 1; edit <= 4; ++edit) {
        QThread::msleep(1100); // the older copies are named after the second they were made
        contents.append(randomBytes(100 * 1024 + edit));
        write(edited, contents.last());
        ASSERT_TRUE(poll([&] { return readAll(copyOf(edited)) == contents.last(); })) << "edit " << edit;
    }
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    EXPECT_EQ(versions(edited).size(), 3u);
    EXPECT_EQ(olderCopies(edited), (QSet<QByteArray>{contents.at(2), contents.at(3)}));
    EXPECT_EQ(property("StoredFilesCount"), files.size());
}

TEST_F(BackupEndToEnd, AFolderItsOwnerCannotReadIsNotTakenForDeleted)
{
    ASSERT_EQ(call(QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Uid\":%1,\"Autodelete\":true}").arg(m_uid)}).status,
              0);
    const QString kept = source() + QStringLiteral("/private/p.txt");
    const QString removed = source() + QStringLiteral("/gone/g.txt");
    write(kept, "private data");
    write(removed, "removed data");
    addPlan(QStringLiteral("Unreadable"));
    ASSERT_TRUE(poll([&] { return upToDate() && QFile::exists(copyOf(kept)) && QFile::exists(copyOf(removed)); }));

    // A folder really deleted loses its copies (automatic deletion is on) ...
    ASSERT_TRUE(QDir(source() + QStringLiteral("/gone")).removeRecursively());
    ASSERT_TRUE(poll([&] { return !QFile::exists(copyOf(removed)); })) << "automatic deletion did not run\n" << daemonLog().toStdString();

    // ... one its owner can no longer list keeps them, through a full rescan too.
    const QByteArray folder = QFile::encodeName(source() + QStringLiteral("/private"));
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    ASSERT_TRUE(m_session.verifyPlan(m_owner, m_planId, m_planName)) << daemonLog().toStdString();
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    EXPECT_TRUE(QFile::exists(copyOf(kept)));
    EXPECT_EQ(versions(kept).size(), 1u);
}

// Files that could not be stored keep the plan from reading up to date: their count and an
// error bit tell it until a later try stores them.
TEST_F(BackupEndToEnd, FailedTransfersKeepThePlanFromReadingUpToDateUntilTheyAreStored)
{
    write(source() + QStringLiteral("/ok.txt"), "stored at once");
    addPlan(QStringLiteral("Failing"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));

    // A file where the destination folder of "blocked" belongs: its files cannot be stored.
    const QString blocker = copyOf(source() + QStringLiteral("/blocked"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    giveToUser(blocker);
    const QStringList blocked{source() + QStringLiteral("/blocked/one.txt"), source() + QStringLiteral("/blocked/two.txt"),
                              source() + QStringLiteral("/blocked/three.txt")};
    for (const QString &path : blocked)
        write(path, path.toUtf8());
    const auto failing = [&] {
        const QJsonObject p = properties();
        return p.value(QStringLiteral("FailedFilesCount")).toInteger() == blocked.size()
               && (p.value(QStringLiteral("BackupPlanErrors")).toInteger() & RVPlanError::TransfersFailed) != 0;
    };
    ASSERT_TRUE(poll(failing)) << QJsonDocument(properties()).toJson().toStdString();
    for (int reading = 0; reading < 10; ++reading) {
        EXPECT_NE(property("BackupState"), 2) << "reading " << reading;
        QThread::msleep(200);
    }

    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 4; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    const QJsonObject p = properties();
    EXPECT_FALSE(p.contains(QStringLiteral("FailedFilesCount")));
    EXPECT_EQ(p.value(QStringLiteral("BackupPlanErrors")).toInteger(), 0);
    for (const QString &path : blocked)
        EXPECT_EQ(readAll(copyOf(path)), path.toUtf8());
}

// A plan of the whole machine (here the daemon's root) stores its files, never the daemon's
// own state: its databases, the password store and its key file, its configuration and logs.
TEST_F(BackupEndToEnd, TheDaemonsOwnStateIsNeverBackedUp)
{
    const QString machine = m_session.root();
    const QString notes = machine + QStringLiteral("/home/ann/notes.txt");
    QDir().mkpath(QFileInfo(notes).path());
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("notes");
    }
    ASSERT_TRUE(QFileInfo::exists(machine + QStringLiteral("/var/lib/ravlo/DB/MasterDB.db")));
    ASSERT_TRUE(QFileInfo::exists(machine + QStringLiteral("/var/log/ravlo/Ravlod.log")));
    QJsonObject plan = QJsonDocument::fromJson(planJson(QStringLiteral("Machine")).toUtf8()).object();
    plan.insert(QStringLiteral("InclusionFilters"),
                QJsonArray{toJson(RVDirectoryFilter::directoryFilterWithDirectory(machine)->toDictionary(false))});
    // Root's plan: it may read every file there.
    const Result added = m_session.call(std::nullopt, QStringLiteral("AddBackupPlan"),
                                        {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    m_planName = QStringLiteral("Machine");
    ASSERT_TRUE(poll([&] { return QFileInfo::exists(copyOf(notes)); }));
    ASSERT_TRUE(m_session.waitForPlanUpToDate(QStringLiteral("Machine"), 60000));
    EXPECT_EQ(readAll(copyOf(notes)), QByteArray("notes"));
    for (const QString &own : {QStringLiteral("/var/lib/ravlo"), QStringLiteral("/var/log/ravlo"), QStringLiteral("/etc/ravlo")}) {
        QDirIterator it(copyOf(machine + own), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        EXPECT_FALSE(it.hasNext()) << "stored: " << it.next().toStdString();
    }
}
