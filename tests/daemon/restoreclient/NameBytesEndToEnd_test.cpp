// Names that are not UTF-8 end to end: the daemon backs them up with their bytes, its owner lists
// and restores them over the bus, and what comes back has the same bytes as what was there.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"

#include "platform/files/RVFileName.h"

#include <dirent.h>
#include <fcntl.h>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

// A name's text as the bus tools write it (plain when it is UTF-8).
QJsonValue nameValue(const QByteArray &path)
{
    // Other names get a JSON form that RVJsonForms::fromJson turns back into the same QString,
    // which is how the answers are read below.
    return toJson(QVariant(RVFileName::decode(path)));
}

QByteArray pathBytes(const QString &path)
{
    // Undoes decode. toUtf8 would not do here, since a name that is not UTF-8 must give back its
    // original bytes.
    return RVFileName::encode(path);
}

QByteArray readRaw(const QByteArray &path)
{
    // Opening by raw bytes through POSIX keeps text conversion out of the check. A file that
    // cannot be opened gives a marker that differs from empty content.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray data;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

// The files below `folder`, by their path bytes relative to it, with their contents.
void collect(const QByteArray &folder, const QByteArray &relative, QMap<QByteArray, QByteArray> &files)
{
    DIR *dir = ::opendir((folder + relative).constData());
    // A folder that cannot be opened adds nothing, so a missing tree and an empty one look the
    // same. Empty folders leave no entry either.
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Following these two would recurse without end.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = relative + '/' + name;
        if (entry->d_type == DT_DIR)
            collect(folder, path, files);
        else
            files.insert(path, readRaw(folder + path));
    }
    ::closedir(dir);
}

QMap<QByteArray, QByteArray> rawTree(const QString &folder)
{
    QMap<QByteArray, QByteArray> files;
    collect(pathBytes(folder), QByteArray(), files);
    return files;
}

// Handles names as bytes from writing to comparison. What it creates is given to the plan's owner,
// which takes root unless the test already runs as that user.
class NameBytesEndToEnd : public BackupEndToEnd {
protected:
    // Writes a file below the source by its path bytes, folders made on the way, all the owner's.
    void writeRaw(const QByteArray &relative, const QByteArray &data) const
    {
        const QByteArray base = pathBytes(source());
        qsizetype slash = 0;
        // The search starts after the leading slash, so relative must begin with one. For
        // "/d/in.bin" the slash at 2 makes "/d" and the search ends; "/a.txt" makes no folder. The
        // result of mkdir is not looked at, because the folder may exist from an earlier file.
        while ((slash = relative.indexOf('/', slash + 1)) > 0) {
            const QByteArray folder = base + relative.left(slash);
            ::mkdir(folder.constData(), 0755);
            EXPECT_EQ(::chown(folder.constData(), m_uid, m_gid), 0);
        }
        const QByteArray path = base + relative;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
        EXPECT_EQ(::chown(path.constData(), m_uid, m_gid), 0);
    }

    QString targetFolder(const QString &name) const
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), m_uid, m_gid), 0);
        return path;
    }

    static QJsonArray restore(Client &client, const QJsonArray &line)
    {
        // The id after the method name ties the completion event to this call. The reply confirms
        // the call, while the files that failed come in the event's param4, so an empty array
        // means success. Without an event the array is empty too, but the EXPECT has then failed
        // the test.
        const QString id = line.at(1).toString();
        EXPECT_TRUE(client.call(line).contains(QStringLiteral("$reply")));
        QJsonObject done;
        EXPECT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done))
            << id.toStdString() << " did not complete: " << client.heard().toStdString();
        return done.value(QStringLiteral("param4")).toArray();
    }
};

} // namespace

// The parts run in order on one plan: back up, change a file, list, ask for versions, restore an
// older version, then the whole tree, then a deleted folder. Later parts depend on the two
// versions and the stored tree made by the earlier ones.
TEST_F(NameBytesEndToEnd, NamesThatAreNotUtf8AreStoredListedAndRestoredByteForByte)
{
    // A hex escape takes in every hex digit after it, so the next character must not be one: the
    // '.' here and the 's' in "side" end theirs.
    const QByteArray latin1 = "/caf\xe9.txt";              // a Latin-1 name
    const QByteArray folder = "/d\xff\xfe";                   // a folder whose name is no text at all
    const QByteArray inside = folder + "/in\x80side.bin";     // ... and a file in it
    const QByteArray plainInside = folder + "/ok \xc3\xa9.txt"; // a UTF-8 name below it
    const QList<QByteArray> latin1Versions{"first caf\xe9\n", randomBytes(20 * 1024)};
    // 65541 bytes is five more than readRaw's buffer holds, so reading that file takes more than
    // one round.
    const QMap<QByteArray, QByteArray> others{{inside, randomBytes(64 * 1024 + 5)}, {plainInside, "plain\n"}};
    writeRaw(latin1, latin1Versions.at(0));
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        writeRaw(it.key(), it.value());
    addPlan(QStringLiteral("NameBytes"));
    // Three files are expected; the folder around two of them is not counted.
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 3; }))
        << QJsonDocument(properties()).toJson().toStdString();

    // The destination keeps the original bytes of every name.
    const QByteArray stored = pathBytes(destination() + QLatin1Char('/') + m_planName + source());
    EXPECT_EQ(readRaw(stored + latin1), latin1Versions.at(0));
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        EXPECT_EQ(readRaw(stored + it.key()), it.value()) << it.key().toStdString();

    QThread::msleep(1100); // older copies are named after the second they were made
    writeRaw(latin1, latin1Versions.at(1));
    // The stored bytes are compared as well, because upToDate alone could still hold from the
    // first backup before the change is noticed.
    ASSERT_TRUE(poll([&] { return readRaw(stored + latin1) == latin1Versions.at(1) && upToDate(); }));

    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady()) << "the client did not start";

    // Listing: the names come back as the same bytes.
    QSet<QByteArray> listed;
    const QString listId = QStringLiteral("L-root");
    ASSERT_TRUE(ann.call({QStringLiteral("RequestDirectoryContentsPathForBackupPlanAndFilterOptions"), listId, source(), m_planId,
                          QJsonValue(), 15})
                    .contains(QStringLiteral("$reply")));
    bool last = false;
    // The contents may come in several notices, so names are gathered from those with this id
    // until param4 marks the last. Returning false keeps the wait going.
    ann.waitFor([&](const QJsonObject &o) {
        if (!o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("directoryContentsNotification"))
            || o.value(QStringLiteral("param1")).toString() != listId)
            return false;
        for (const QString param : {QStringLiteral("param2"), QStringLiteral("param3")})
            for (const QJsonValue &item : o.value(param).toArray())
                listed.insert(pathBytes(RVJsonForms::fromJson(item.toObject().value(QStringLiteral("Name"))).toString()));
        last = o.value(QStringLiteral("param4")).toVariant().toBool();
        return last;
    });
    // The listed names carry no slash, hence mid(1). The two files inside the folder are absent
    // because the listing covers one level.
    EXPECT_EQ(listed, (QSet<QByteArray>{latin1.mid(1), folder.mid(1)})) << ann.heard().toStdString();

    // Both versions, asked for by the name's bytes.
    const QString path = RVFileName::decode(pathBytes(source()) + latin1);
    ASSERT_TRUE(ann.call({QStringLiteral("RequestVersionsPathForBackupPlan"), QStringLiteral("V-1"), nameValue(pathBytes(path)),
                          m_planId})
                    .contains(QStringLiteral("$reply")));
    QJsonObject answer;
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("versionsNotification"), QStringLiteral("V-1"), &answer));
    const QJsonArray versions = answer.value(QStringLiteral("param2")).toArray();
    // ASSERT, because entry 0 is read below. It is the older version, as the restored content
    // confirms.
    ASSERT_EQ(versions.size(), 2) << ann.heard().toStdString();
    EXPECT_EQ(RVJsonForms::fromJson(versions.at(0).toObject().value(QStringLiteral("originalPath"))).toString(), path);

    // The first version into another folder, under its own name.
    const QString older = targetFolder(QStringLiteral("to-older"));
    EXPECT_TRUE(restore(ann, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                              QStringLiteral("R-older"), versions.at(0).toObject().value(QStringLiteral("id")), QJsonValue(),
                              nameValue(pathBytes(path)), older, m_planId})
                    .isEmpty())
        << ann.heard().toStdString();
    // The file comes back without the date that its stored older copy has in its name, and
    // comparing the whole tree shows that nothing else was written.
    EXPECT_EQ(rawTree(older), (QMap<QByteArray, QByteArray>{{latin1, latin1Versions.at(0)}}));

    // The whole tree elsewhere, then the folder put back in place after it was deleted.
    const QString whole = targetFolder(QStringLiteral("to-whole"));
    EXPECT_TRUE(restore(ann, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                              QStringLiteral("R-whole"), source(), whole, m_planId, QJsonValue(), QJsonValue(), 15, QJsonObject(),
                              QJsonObject()})
                    .isEmpty())
        << ann.heard().toStdString();
    QMap<QByteArray, QByteArray> expected;
    // The recursive restore puts the source folder itself into the target, so the expected paths
    // start with its name.
    const QByteArray top = '/' + QFileInfo(source()).fileName().toUtf8();
    expected.insert(top + latin1, latin1Versions.at(1));
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        expected.insert(top + it.key(), it.value());
    EXPECT_EQ(rawTree(whole), expected);

    const QByteArray base = pathBytes(source());
    // The files go first, since rmdir accepts only an empty folder.
    ASSERT_EQ(::unlink((base + inside).constData()), 0);
    ASSERT_EQ(::unlink((base + plainInside).constData()), 0);
    ASSERT_EQ(::rmdir((base + folder).constData()), 0);
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    // A null target instead of a path puts the folder back where it was.
    EXPECT_TRUE(restore(ann, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                              QStringLiteral("R-in-place"), nameValue(base + folder), QJsonValue(), m_planId, QJsonValue(),
                              QJsonValue(), 15, QJsonObject(), QJsonObject()})
                    .isEmpty())
        << ann.heard().toStdString();
    QMap<QByteArray, QByteArray> now = rawTree(source());
    // value() gives empty bytes for a missing file and neither expected content is empty, so a
    // file that was not restored fails here.
    EXPECT_EQ(now.value(inside), others.value(inside));
    EXPECT_EQ(now.value(plainInside), others.value(plainInside));
    // This file lies outside the restored folder and must keep its newest content.
    EXPECT_EQ(now.value(latin1), latin1Versions.at(1));
}
