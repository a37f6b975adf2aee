// Restores from a plan's catalog end to end: the real daemon backs a small tree up to a folder,
// then its owner browses and restores it over the bus as the restore window would; a second
// user can neither browse nor restore it and hears none of its answers.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"

#include <QDirIterator>
#include <QTimeZone>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

// Account behind the second client. It has to be a real user other than the owner, because the
// refusals checked further down depend on who is calling.
const char kOtherUser[] = "ravlotest2";
// Serves twice: as TZ of the daemon's session and as the zone in which the tests work out expected
// dates. The two must stay the same, or the day comparisons lose their meaning.
const char kTimeZone[] = "America/New_York";
// Compared for equality with the "$error" member of an answer, so a call refused for some other
// reason does not pass as denied.
const QString kAccessDenied = QStringLiteral("com.ravlo.KXRavlod.Error.AccessDenied");

// A time in the form the bus takes, for example {"$date": "2024-03-10T05:00:00.000Z"}.
// Milliseconds are kept so that a version's creation time can be sent back as a snapshot date
// without moving it.
QJsonObject date(const QDateTime &time)
{
    return {{QStringLiteral("$date"), time.toUTC().toString(Qt::ISODateWithMs)}};
}

// A flag of an event: the daemon sends a number.
bool isSet(const QJsonValue &value)
{
    // A missing value, or one that is neither a bool nor a number, counts as not set, because
    // toInt() then gives 0.
    return value.isBool() ? value.toBool() : value.toInt() != 0;
}

// Reverse of date(). A value without "$date" gives an invalid QDateTime instead of a failure, so
// callers have to notice that themselves.
QDateTime dateOf(const QJsonValue &value)
{
    return QDateTime::fromString(value.toObject().value(QStringLiteral("$date")).toString(), Qt::ISODateWithMs);
}

// Text to the second, in UTC, so that a failed comparison prints readable times and milliseconds
// play no part in it.
QStringList iso(const QList<QDateTime> &times)
{
    QStringList list;
    for (const QDateTime &time : times)
        list.append(time.toUTC().toString(Qt::ISODate));
    return list;
}

// Name -> properties of the items of a listing.
QMap<QString, int> byName(const QJsonArray &items)
{
    // Items of the same name collapse into one entry, so callers that must rule out duplicates
    // also check the size of the array. An item without a numeric "Properties" gets -1, which
    // matches none of the expected flags.
    QMap<QString, int> names;
    for (const QJsonValue &item : items)
        names.insert(item.toObject().value(QStringLiteral("Name")).toString(),
                     item.toObject().value(QStringLiteral("Properties")).toInt(-1));
    return names;
}

// Adds to the backup fixture what a bus client needs for browsing and restoring. The helpers share
// one pattern: send a request with an id chosen by the caller, expect a "$reply", then wait for
// the events that carry the same id, since the results come there and not in the reply. The
// helpers that return a value use EXPECT, because gtest's ASSERT macros work only in functions
// returning void; after a failure they hand back what they have so far.
class PlanRestoreEndToEnd : public BackupEndToEnd {
protected:
    void SetUp() override
    {
        // Backup days are calendar days of the daemon's time zone, whatever the machine's.
        m_session.setEnvironment(QStringLiteral("TZ"), QString::fromLatin1(kTimeZone));
        // Runs after TZ is set: a process gets its environment when it starts, so a later change
        // would not reach a daemon already running.
        BackupEndToEnd::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before the daemon is called.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Deleted items stay in the catalog, to be browsed and restored.
        ASSERT_EQ(call(QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Autodelete\":false}")}).status, 0);
    }

    // A folder that only `account` may write in.
    QString targetFolder(const QString &name, const TestSupport::Account &account) const
    {
        // The folder is first made as the user running the test, then handed over with chown,
        // which needs root rights when the account is another one. Mode 0700 then shuts out other
        // ordinary users.
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account.uid, account.gid), 0);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

    // The whole source folder as a filter, in the dictionary form used on the bus. It narrows
    // nothing within the source but makes a request a filtered one.
    QJsonObject sourceFilter() const
    {
        return toJson(RVDirectoryFilter::directoryFilterWithDirectory(source())->toDictionary(false)).toObject();
    }

    // Sends a restore call and waits for its completion notice; its list of failed files.
    static QJsonArray restore(Client &client, const QJsonArray &line)
    {
        // Each restore call carries its id as the first argument, right after the method name; the
        // completion notice repeats it as param1 or the like and is matched by it.
        const QString id = line.at(1).toString();
        const QJsonObject answer = client.call(line);
        EXPECT_TRUE(answer.contains(QStringLiteral("$reply"))) << QJsonDocument(answer).toJson().toStdString();
        QJsonObject done;
        EXPECT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done))
            << id.toStdString() << " did not complete: " << client.heard().toStdString();
        // Without a completion notice `done` stays empty and so does this list, which looks like
        // success to the caller. The expectation above is what fails the test then.
        return done.value(QStringLiteral("param4")).toArray();
    }

    // Every batch of a listing, gathered until the last one.
    static std::pair<QJsonArray, QJsonArray> listing(Client &client, const QString &id, const QString &path,
                                                     const QString &planId, int options)
    {
        // Filled by the lambda below as batches come in; if the last batch never arrives, the
        // partial lists are returned and the test has a recorded failure.
        QJsonArray files, folders;
        EXPECT_TRUE(client.call({QStringLiteral("RequestDirectoryContentsPathForBackupPlanAndFilterOptions"), id, path,
                                 planId, QJsonValue(), options})
                        .contains(QStringLiteral("$reply")));
        bool last = false;
        // The predicate collects as a side effect: it returns false for other events and for
        // batches that are not the last, which keeps waitFor going, and true once the last batch
        // is in.
        client.waitFor([&](const QJsonObject &o) {
            // The selector is matched by its beginning, since its full name goes on after this
            // part. The id keeps batches of another listing out.
            if (!o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("directoryContentsNotification"))
                || o.value(QStringLiteral("param1")).toString() != id)
                return false;
            for (const QJsonValue &f : o.value(QStringLiteral("param2")).toArray())
                files.append(f);
            for (const QJsonValue &d : o.value(QStringLiteral("param3")).toArray())
                folders.append(d);
            // Read after the items are appended, because the last batch may carry items of its
            // own.
            last = isSet(o.value(QStringLiteral("param4")));
            return last;
        });
        EXPECT_TRUE(last) << "no last batch for " << id.toStdString() << ": " << client.heard().toStdString();
        return {files, folders};
    }

    // The paths and folders of a search, gathered until the last batch.
    static QStringList search(Client &client, const QString &id, const QString &keyword, const QString &planId,
                              int options)
    {
        // Works as listing() does, but its events have no list of folders, so the last-batch flag
        // is param3 here and not param4.
        QStringList found;
        EXPECT_TRUE(client.call({QStringLiteral("SearchKeywordInBackupPlanOptions"), id, keyword, planId, options})
                        .contains(QStringLiteral("$reply")));
        bool last = false;
        client.waitFor([&](const QJsonObject &o) {
            if (!o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("searchResultsNotification"))
                || o.value(QStringLiteral("param1")).toString() != id)
                return false;
            // "Path" is the folder that holds the file, so the name has to be joined on to get the
            // full path.
            for (const QJsonValue &f : o.value(QStringLiteral("param2")).toArray())
                found.append(f.toObject().value(QStringLiteral("Path")).toString() + QLatin1Char('/')
                             + f.toObject().value(QStringLiteral("Name")).toString());
            last = isSet(o.value(QStringLiteral("param3")));
            return last;
        });
        EXPECT_TRUE(last) << "no last batch for " << id.toStdString();
        // Makes the result independent of the order in which batches and items arrive; expected
        // lists must therefore be sorted too.
        found.sort();
        return found;
    }

    // The backup days of the last batch of a request.
    static QList<QDateTime> backupDays(Client &client, const QString &id, const QString &planId,
                                       const QJsonValue &filter = QJsonValue())
    {
        // Each day is returned as a point in time, not a bare date. Its calendar day depends on
        // the zone it is converted to.
        QList<QDateTime> days;
        EXPECT_TRUE(client.call({QStringLiteral("RequestSnapshotsForBackupPlanAndFilter"), id, planId, filter})
                        .contains(QStringLiteral("$reply")));
        const bool heard = client.waitFor([&](const QJsonObject &o) {
            // Earlier batches are passed over whole, unlike in listing(), which adds them up. Only
            // the batch flagged as last supplies the days.
            if (!o.value(QStringLiteral("selector")).toString().startsWith(QLatin1String("fetchSnapshotsResultsNotification"))
                || o.value(QStringLiteral("param1")).toString() != id || !isSet(o.value(QStringLiteral("param3"))))
                return false;
            for (const QJsonValue &d : o.value(QStringLiteral("param2")).toArray())
                days.append(dateOf(d));
            return true;
        });
        EXPECT_TRUE(heard) << "no last batch for " << id.toStdString() << ": " << client.heard().toStdString();
        return days;
    }

    // The answer is a single event with no batches. An empty array is a valid answer for a path
    // that has no versions; a missing event also yields one, but fails the expectation.
    static QJsonArray versionsOf(Client &client, const QString &id, const QString &path, const QString &planId)
    {
        EXPECT_TRUE(client.call({QStringLiteral("RequestVersionsPathForBackupPlan"), id, path, planId})
                        .contains(QStringLiteral("$reply")));
        QJsonObject answer;
        EXPECT_TRUE(client.waitForEvent(QStringLiteral("versionsNotification"), id, &answer));
        return answer.value(QStringLiteral("param2")).toArray();
    }

    // The files below `folder`, by path relative to it, with their contents.
    static QMap<QString, QByteArray> tree(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        // Hidden files are included so that a stray dot file left by a restore breaks the
        // comparison. Folders are not listed, so an empty folder goes unnoticed.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Cutting off the folder leaves the leading slash: "/t/to-files/a.txt" below
            // "/t/to-files" becomes "/a.txt". The test's maps use the same form of key.
            files.insert(path.mid(folder.size()), readAll(path));
        }
        return files;
    }

    // Looks at the path itself without following a symbolic link. A path that cannot be read gives
    // uid_t(-1), which is no user's id, so the comparison with an owner fails.
    static uid_t ownerOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    // Keys start with a slash and are relative to the source, as tree(source()) returns them, so a
    // written map can later be compared with it.
    void writeAll(const QMap<QString, QByteArray> &files) const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            write(source() + it.key(), it.value());
    }
};

} // namespace

// The order of the sections matters. Browsing and the restores into other folders need the deleted
// items still deleted and notes.txt at its third version; the restores to the original place come
// last because they change both the source and the catalog.
TEST_F(PlanRestoreEndToEnd, TheOwnerBrowsesAndRestoresFilesVersionsFoldersAndDeletedItems)
{
    // The tree as it was before anything was deleted; notes.txt gets three versions.
    const QMap<QString, QByteArray> kept{{QStringLiteral("/docs/a.txt"), "alpha\n"},
                                         {QStringLiteral("/docs/sub/b.bin"), randomBytes(300 * 1024)},
                                         {QStringLiteral("/docs/sub/empty"), QByteArray()}};
    // Two files go from a folder that stays and two along with their whole folder, so both a
    // deleted file in a current folder and a deleted folder tree are covered.
    const QMap<QString, QByteArray> deleted{{QStringLiteral("/docs/gone.txt"), "gone\n"},
                                            {QStringLiteral("/docs/gone2.bin"), randomBytes(70 * 1024 + 3)},
                                            {QStringLiteral("/old/x.txt"), "old x\n"},
                                            {QStringLiteral("/old/deep/y.txt"), randomBytes(40 * 1024)}};
    const QString notes = source() + QStringLiteral("/notes.txt");
    const QList<QByteArray> notesVersions{"first notes\n", randomBytes(50 * 1024), "third notes, the current ones\n"};
    // The tree is written before the plan is added, so the first backup takes all of it: 3 kept
    // files, 4 deleted later and notes.txt make the 8 stored files waited for below.
    writeAll(kept);
    writeAll(deleted);
    write(notes, notesVersions.at(0));
    addPlan(QStringLiteral("PlanRestore"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == kept.size() + deleted.size() + 1; }))
        << QJsonDocument(properties()).toJson().toStdString();
    // Starts at 1 because version 0 went in with the first backup.
    for (int v = 1; v < notesVersions.size(); ++v) {
        QThread::msleep(1100); // older copies are named after the second they were made
        write(notes, notesVersions.at(v));
        // Each version must reach the destination before the next write. Otherwise two writes
        // could be taken up as one and there would be fewer than three versions.
        ASSERT_TRUE(poll([&] { return readAll(copyOf(notes)) == notesVersions.at(v); })) << "version " << v;
    }
    for (const QString &path : deleted.keys())
        ASSERT_TRUE(QFile::remove(source() + path));
    // Removing the files has left "old" and "old/deep" behind as empty folders; they must go as
    // well for "old" to be listed as deleted.
    ASSERT_TRUE(QDir(source() + QStringLiteral("/old")).removeRecursively());

    Client ann(m_session, m_owner);
    const auto bobAccount = TestSupport::testAccount(kOtherUser);
    ASSERT_TRUE(bobAccount) << "cannot create the second test user";
    // Connected before the owner's first request, so that the check at the end covers the owner's
    // answers from the start.
    Client bob(m_session, bobAccount);
    ASSERT_TRUE(ann.isReady() && bob.isReady()) << "the clients did not start";

    // ---- browsing: folders, files, deleted items flagged, several versions flagged
    ASSERT_TRUE(poll([&] {
        // Each try asks under a fresh id, so that batches answering an earlier try are not mixed
        // into this one.
        const auto [files, folders] = listing(ann, QStringLiteral("L-wait-") + QString::number(QRandomGenerator::global()->generate()),
                                              source() + QStringLiteral("/docs"), m_planId, 15);
        // 6 is 4 | 2, a file flagged as deleted. While the name is absent value() gives 0, so the
        // poll goes on.
        return byName(files).value(QStringLiteral("gone2.bin")) == 6 && upToDate();
    })) << "the deletions did not reach the catalog";
    // This call gives its result directly in "$reply", without an event, which is why listing() is
    // not used.
    QStringList folderNames = ann.call({QStringLiteral("DirectoriesFromDirectoryForBackupPlanAndFilterOptions"), source(),
                                        m_planId, QJsonValue(), 15})
                                  .value(QStringLiteral("$reply"))
                                  .toVariant()
                                  .toStringList();
    folderNames.sort();
    EXPECT_EQ(folderNames, (QStringList{QStringLiteral("docs"), QStringLiteral("old")}));

    {
        const auto [files, folders] = listing(ann, QStringLiteral("L-root"), source(), m_planId, 15);
        // As the expectations below show, 4 is set on listed files and not on folders, 2 marks a
        // deleted item and 1 a file with several versions. notes.txt has three versions and is
        // current, hence 5.
        EXPECT_EQ(byName(files), (QMap<QString, int>{{QStringLiteral("notes.txt"), 4 | 1}}));
        // "docs" stays 0 although it holds deleted files: the flag speaks of the folder itself,
        // not of its contents.
        EXPECT_EQ(byName(folders), (QMap<QString, int>{{QStringLiteral("docs"), 0}, {QStringLiteral("old"), 2}}));
        // Guards the access to the first item below and catches a second entry named notes.txt,
        // which byName() would hide.
        ASSERT_EQ(files.size(), 1);
        // The size belongs to the newest version: 30 bytes, not the 51200 of the second one.
        EXPECT_EQ(files.at(0).toObject().value(QStringLiteral("Size")).toInteger(), notesVersions.last().size());
        EXPECT_TRUE(dateOf(files.at(0).toObject().value(QStringLiteral("LastModifiedDate"))).isValid());
    }
    {
        const auto [files, folders] = listing(ann, QStringLiteral("L-docs"), source() + QStringLiteral("/docs"), m_planId, 15);
        EXPECT_EQ(byName(files), (QMap<QString, int>{{QStringLiteral("a.txt"), 4},
                                                      {QStringLiteral("gone.txt"), 4 | 2},
                                                      {QStringLiteral("gone2.bin"), 4 | 2}}));
        EXPECT_EQ(byName(folders), (QMap<QString, int>{{QStringLiteral("sub"), 0}}));
        // Only current items.
        const auto [current, currentFolders] = listing(ann, QStringLiteral("L-docs-current"), source() + QStringLiteral("/docs"),
                                                       m_planId, 10);
        // 10 is 8 + 2, so the bit 1 for deleted files is off and both "gone" files drop out; 15
        // has all four bits set.
        EXPECT_EQ(byName(current).keys(), QStringList{QStringLiteral("a.txt")});
        const auto [none, oldFolders] = listing(ann, QStringLiteral("L-old-current"), source(), m_planId, 10);
        EXPECT_EQ(byName(oldFolders).keys(), QStringList{QStringLiteral("docs")});
    }

    // Options: 2 current files, 1 deleted files.
    const struct {
        const char *keyword;
        int options;
        // Relative to the source and in sorted order, because search() sorts what it returns. The
        // prefix added below is the same for every path and does not change the order.
        QStringList found;
    } searches[] = {{".txt", 15, {QStringLiteral("/docs/a.txt"), QStringLiteral("/docs/gone.txt"), QStringLiteral("/notes.txt"),
                                  QStringLiteral("/old/deep/y.txt"), QStringLiteral("/old/x.txt")}},
                    {".txt", 10, {QStringLiteral("/docs/a.txt"), QStringLiteral("/notes.txt")}},
                    {"gone", 10, {}},
                    {"gone", 1, {QStringLiteral("/docs/gone.txt"), QStringLiteral("/docs/gone2.bin")}},
                    {"txt", 1, {QStringLiteral("/docs/gone.txt"), QStringLiteral("/old/deep/y.txt"), QStringLiteral("/old/x.txt")}}};
    // The ids run from S-1 to S-5; S-1 is named again at the end, where the second user must not
    // have heard it.
    int searchId = 0;
    for (const auto &s : searches) {
        QStringList expected;
        for (const QString &path : s.found)
            expected.append(source() + path);
        EXPECT_EQ(search(ann, QStringLiteral("S-%1").arg(++searchId), QString::fromLatin1(s.keyword), m_planId, s.options), expected)
            << s.keyword << " " << s.options;
    }

    const QJsonArray versions = versionsOf(ann, QStringLiteral("V-notes"), notes, m_planId);
    // Fatal on a mismatch, because the code below takes versions by index up to 2.
    ASSERT_EQ(versions.size(), 3) << ann.heard().toStdString();
    QList<QDateTime> created;
    QStringList versionIds;
    for (const QJsonValue &v : versions) {
        created.append(dateOf(v.toObject().value(QStringLiteral("creationDate"))));
        versionIds.append(v.toObject().value(QStringLiteral("id")).toString());
        EXPECT_EQ(v.toObject().value(QStringLiteral("originalPath")).toString(), notes);
    }
    // Versions come oldest first, and later steps depend on it: index 0 is "first notes", 1 the 50
    // KiB content and 2 the current one.
    EXPECT_TRUE(created.at(0) < created.at(1) && created.at(1) < created.at(2)) << ann.heard().toStdString();
    // A path that was never backed up is answered with an empty list, not with an error:
    // versionsOf() still expects a reply and an event.
    EXPECT_TRUE(versionsOf(ann, QStringLiteral("V-none"), source() + QStringLiteral("/never.txt"), m_planId).isEmpty());

    // All of it was backed up today, as the daemon's clock and time zone count days.
    const QList<QDateTime> days = backupDays(ann, QStringLiteral("D-all"), m_planId);
    ASSERT_EQ(days.size(), 1) << ann.heard().toStdString();
    const QTimeZone zone(kTimeZone);
    // Both times are converted to the daemon's zone before their dates are compared. In the New
    // York evening the UTC date is already the next one.
    EXPECT_EQ(days.first().toTimeZone(zone).date(), QDateTime::currentDateTimeUtc().toTimeZone(zone).date());

    // ---- restores into another folder, compared byte for byte
    const QString files = targetFolder(QStringLiteral("to-files"), m_owner);
    EXPECT_TRUE(restore(ann, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-files"),
                              QJsonArray{source() + QStringLiteral("/docs/a.txt"), source() + QStringLiteral("/docs/gone2.bin"),
                                         notes},
                              files, m_planId})
                    .isEmpty())
        << ann.heard().toStdString();
    // Files picked one by one land directly in the target without their folders: "/docs/a.txt"
    // becomes "/a.txt". Comparing the whole tree also rules out extra files.
    EXPECT_EQ(tree(files), (QMap<QString, QByteArray>{{QStringLiteral("/a.txt"), kept.value(QStringLiteral("/docs/a.txt"))},
                                                      {QStringLiteral("/gone2.bin"), deleted.value(QStringLiteral("/docs/gone2.bin"))},
                                                      {QStringLiteral("/notes.txt"), notesVersions.last()}}));
    // The restored file must belong to the plan's owner, whichever account wrote it.
    EXPECT_EQ(ownerOf(files + QStringLiteral("/gone2.bin")), m_uid);
    EXPECT_TRUE(ann.waitForEvent(QStringLiteral("restoringNotification"), QStringLiteral("R-files")));

    const QString older = targetFolder(QStringLiteral("to-older"), m_owner);
    EXPECT_TRUE(restore(ann, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                              QStringLiteral("R-older"), versionIds.at(0), QJsonValue(), notes, older, m_planId})
                    .isEmpty());
    // The version id alone picks the version, with null as metadata id: the oldest content comes
    // back although the file has two newer versions.
    EXPECT_EQ(readAll(older + QStringLiteral("/notes.txt")), notesVersions.at(0));
    // A file already there is not overwritten: the restore fails for it and says so.
    const QJsonArray again = restore(ann, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                                           QStringLiteral("R-older-again"), versionIds.at(1), QJsonValue(), notes, older, m_planId});
    // The call itself is still accepted and completes; the refusal to overwrite shows only as one
    // entry in the list of failed files.
    EXPECT_EQ(again.size(), 1) << ann.heard().toStdString();
    EXPECT_EQ(tree(older), (QMap<QString, QByteArray>{{QStringLiteral("/notes.txt"), notesVersions.at(0)}}));

    // Folder trees keep the paths from the folder's own name down; options 15 bring deleted
    // files too, 10 only current ones; a snapshot date picks each file's version of that moment.
    auto treeRestore = [&](const QString &id, const QString &from, const QJsonValue &to, const QJsonValue &snapshot, int options,
                           const QJsonObject &dontRestore = {}) {
        // A null `to` means the original place and a null `snapshot` the latest version of each
        // file. The filter stays null and the last object empty in every call made here.
        return restore(ann, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                             id, from, to, m_planId, QJsonValue(), snapshot, options, dontRestore, QJsonObject()});
    };
    const QString docsAll = targetFolder(QStringLiteral("to-docs-all"), m_owner);
    EXPECT_TRUE(treeRestore(QStringLiteral("R-docs-all"), source() + QStringLiteral("/docs"), docsAll, QJsonValue(), 15).isEmpty());
    QMap<QString, QByteArray> docs;
    // Expected are the five files below "/docs/", kept and deleted alike. Their keys already begin
    // with the folder's name, as the restored paths do.
    for (const auto &set : {kept, deleted})
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            if (it.key().startsWith(QLatin1String("/docs/")))
                docs.insert(it.key(), it.value());
    EXPECT_EQ(tree(docsAll), docs);

    const QString docsCurrent = targetFolder(QStringLiteral("to-docs-current"), m_owner);
    // Two things narrow this restore: options 10 leave out the deleted files, and the entry for
    // "/docs/sub/", a full path with a closing slash, leaves out that folder. Of the five files
    // a.txt remains.
    EXPECT_TRUE(treeRestore(QStringLiteral("R-docs-current"), source() + QStringLiteral("/docs"), docsCurrent, QJsonValue(), 10,
                            QJsonObject{{source() + QStringLiteral("/docs/sub/"), true}})
                    .isEmpty());
    EXPECT_EQ(tree(docsCurrent),
              (QMap<QString, QByteArray>{{QStringLiteral("/docs/a.txt"), kept.value(QStringLiteral("/docs/a.txt"))}}));

    // The whole plan as it was when the second version of notes.txt was made.
    const QString asOf = targetFolder(QStringLiteral("to-snapshot"), m_owner);
    // The files deleted later belong to the result, since at that moment they still existed: the
    // deletions came after the third version of notes.txt.
    EXPECT_TRUE(treeRestore(QStringLiteral("R-snapshot"), source(), asOf, date(created.at(1)), 15).isEmpty());
    QMap<QString, QByteArray> whole;
    // The source folder itself is restored, so its own name becomes the first part of each path in
    // the target.
    const QString top = QLatin1Char('/') + QFileInfo(source()).fileName();
    for (const auto &set : {kept, deleted})
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            whole.insert(top + it.key(), it.value());
    whole.insert(top + QStringLiteral("/notes.txt"), notesVersions.at(1));
    EXPECT_EQ(tree(asOf), whole);
    // ... and as it was on the backup day.
    const QString onDay = targetFolder(QStringLiteral("to-day"), m_owner);
    // The day's time is sent back just as the daemon gave it. It stands for the end of that day's
    // backups, so notes.txt comes in its third version.
    EXPECT_TRUE(treeRestore(QStringLiteral("R-day"), source(), onDay, date(days.first()), 15).isEmpty());
    whole.insert(top + QStringLiteral("/notes.txt"), notesVersions.last());
    EXPECT_EQ(tree(onDay), whole);

    // ---- the second user: no browsing, no restoring, nothing heard
    const QString bobs = targetFolder(QStringLiteral("bob"), *bobAccount);
    // The requests the owner made, plus restoring everything deleted. Each must be refused in the
    // answer to the call itself; the ids start with "B-" so that the last check can look for them
    // in what the owner heard.
    for (const QJsonArray &line :
         {QJsonArray{QStringLiteral("DirectoriesFromDirectoryForBackupPlanAndFilterOptions"), source(), m_planId, QJsonValue(), 15},
          QJsonArray{QStringLiteral("RequestDirectoryContentsPathForBackupPlanAndFilterOptions"), QStringLiteral("B-list"), source(),
                     m_planId, QJsonValue(), 15},
          QJsonArray{QStringLiteral("SearchKeywordInBackupPlanOptions"), QStringLiteral("B-search"), QStringLiteral("txt"), m_planId, 15},
          QJsonArray{QStringLiteral("RequestVersionsPathForBackupPlan"), QStringLiteral("B-versions"), notes, m_planId},
          QJsonArray{QStringLiteral("RequestSnapshotsForBackupPlanAndFilter"), QStringLiteral("B-days"), m_planId, QJsonValue()},
          QJsonArray{QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("B-files"),
                     QJsonArray{notes}, bobs, m_planId},
          QJsonArray{QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"), QStringLiteral("B-older"),
                     versionIds.at(0), QJsonValue(), notes, bobs, m_planId},
          QJsonArray{QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                     QStringLiteral("B-tree"), source(), bobs, m_planId, QJsonValue(), QJsonValue(), 15, QJsonObject(), QJsonObject()},
          QJsonArray{QStringLiteral("RestoreAllDeletedForBackupPlanAndFilter"), QStringLiteral("B-deleted"), m_planId, QJsonValue()}})
        EXPECT_EQ(bob.call(line).value(QStringLiteral("$error")).toString(), kAccessDenied) << line.at(0).toString().toStdString();
    EXPECT_TRUE(tree(bobs).isEmpty());

    // ---- restores to the original place
    // An older version goes back in place and becomes the current one on the destination too.
    EXPECT_TRUE(restore(ann, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                              QStringLiteral("R-in-place"), versionIds.at(1), QJsonValue(), notes, QJsonValue(), m_planId})
                    .isEmpty())
        << ann.heard().toStdString();
    // With no target given the existing file is replaced, unlike in a restore into another folder,
    // where it is left alone and reported as failed.
    EXPECT_EQ(readAll(notes), notesVersions.at(1));
    EXPECT_EQ(ownerOf(notes), m_uid);
    // Read without polling: the destination's current copy must already be this version when the
    // completion notice arrives.
    EXPECT_EQ(readAll(copyOf(notes)), notesVersions.at(1));
    // The class name is needed because the local array `versions` hides the fixture's method.
    const auto stored = BackupEndToEnd::versions(notes);
    // Still three: restoring a version makes that same version the current one, known by its id,
    // and does not add a fourth.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.back()->id(), versionIds.at(1));
    // A deleted file, then a deleted folder tree, then everything still deleted.
    EXPECT_TRUE(restore(ann, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-gone"),
                              QJsonArray{source() + QStringLiteral("/docs/gone.txt")}, QJsonValue(), m_planId})
                    .isEmpty());
    EXPECT_EQ(readAll(source() + QStringLiteral("/docs/gone.txt")), deleted.value(QStringLiteral("/docs/gone.txt")));
    EXPECT_TRUE(treeRestore(QStringLiteral("R-old"), source() + QStringLiteral("/old"), QJsonValue(), QJsonValue(), 15).isEmpty());
    EXPECT_EQ(readAll(source() + QStringLiteral("/old/deep/y.txt")), deleted.value(QStringLiteral("/old/deep/y.txt")));
    EXPECT_EQ(ownerOf(source() + QStringLiteral("/old/deep")), m_uid);
    // By now gone.txt and the "old" tree are back, so gone2.bin is the one file left for this call
    // to restore.
    EXPECT_TRUE(restore(ann, {QStringLiteral("RestoreAllDeletedForBackupPlanAndFilter"), QStringLiteral("R-deleted"), m_planId,
                              QJsonValue()})
                    .isEmpty());
    QMap<QString, QByteArray> restored;
    for (const auto &set : {kept, deleted})
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            restored.insert(it.key(), it.value());
    // notes.txt is at its second version here, put back in place above, and not at the last one
    // written.
    restored.insert(QStringLiteral("/notes.txt"), notesVersions.at(1));
    EXPECT_EQ(tree(source()), restored);

    // The plan settles with what is on disk now; the destination's current copies agree.
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    EXPECT_EQ(readAll(copyOf(notes)), notesVersions.at(1));
    for (auto it = deleted.cbegin(); it != deleted.cend(); ++it)
        EXPECT_EQ(readAll(copyOf(source() + it.key())), it.value()) << it.key().toStdString();
    // Nothing restored is listed or found as deleted any more.
    {
        const auto [files, folders] = listing(ann, QStringLiteral("L-docs-after"), source() + QStringLiteral("/docs"), m_planId, 15);
        // byName() would merge a file listed both as current and as deleted into one entry, so the
        // number of items is checked as well.
        EXPECT_EQ(files.size(), 3) << QJsonDocument(files).toJson().toStdString();
        EXPECT_EQ(byName(files), (QMap<QString, int>{{QStringLiteral("a.txt"), 4},
                                                      {QStringLiteral("gone.txt"), 4},
                                                      {QStringLiteral("gone2.bin"), 4}}));
        // The folder comes back with the scan of what the restore wrote.
        int listings = 0;
        QJsonArray rootFolders;
        // The folder's flag may change later than those of the files, so the listing is repeated,
        // with a numbered id for each try.
        EXPECT_TRUE(poll([&] {
            rootFolders = listing(ann, QStringLiteral("L-root-after-%1").arg(++listings), source(), m_planId, 15).second;
            return byName(rootFolders) == QMap<QString, int>{{QStringLiteral("docs"), 0}, {QStringLiteral("old"), 0}};
        })) << QJsonDocument(rootFolders).toJson().toStdString();
        EXPECT_EQ(rootFolders.size(), 2) << QJsonDocument(rootFolders).toJson().toStdString();
        // "t" occurs in the names of gone.txt, x.txt and y.txt, so any of them still held as
        // deleted would be found; gone2.bin is covered by the listing above.
        EXPECT_EQ(search(ann, QStringLiteral("S-deleted-after"), QStringLiteral("t"), m_planId, 1), QStringList());
    }

    // What came back as it was stored is not stored again: no version was pushed out.
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    const auto settled = BackupEndToEnd::versions(notes);
    // Checked again after the plan has settled, because a scan that took the restored file for a
    // new change would have added a version or given the current one another id.
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_EQ(settled.back()->id(), versionIds.at(1));
    // The second version is now current, so the first and the third contents are the older copies.
    // A set is used since their order does not matter.
    EXPECT_EQ(olderCopies(notes), (QSet<QByteArray>{notesVersions.at(0), notesVersions.at(2)}));
    // One version each, as before the deletion: coming back has not made a second one.
    for (auto it = deleted.cbegin(); it != deleted.cend(); ++it)
        EXPECT_EQ(BackupEndToEnd::versions(source() + it.key()).size(), 1u) << it.key().toStdString();

    // The second user heard none of the owner's answers, and the owner none of his.
    for (const QString &id : {QStringLiteral("L-root"), QStringLiteral("S-1"), QStringLiteral("V-notes"), QStringLiteral("D-all"),
                              QStringLiteral("R-files"), QStringLiteral("R-snapshot"), QStringLiteral("R-deleted")})
        EXPECT_FALSE(bob.heard().contains(QLatin1Char('"') + id + QLatin1Char('"'))) << id.toStdString();
    // Only the opening quote is given here, so this one search covers every id that starts with
    // "B-".
    EXPECT_FALSE(ann.heard().contains(QLatin1String("\"B-")));
}

// Backup days are the calendar days of the daemon's time zone: versions made either side of
// midnight in New York are two days although they fall on one day in UTC, and two versions on
// one New York day that straddle midnight in UTC are one day, with the later time.
TEST_F(PlanRestoreEndToEnd, BackupDaysAreCalendarDaysOfTheDaemonsTimeZone)
{
    // Paired by index with the times below: file i gets creation time i. The contents are the
    // names themselves, so no two files are alike.
    const QStringList names{QStringLiteral("/d/before-midnight.txt"), QStringLiteral("/d/at-midnight.txt"),
                            QStringLiteral("/d/evening.txt"), QStringLiteral("/d/late-evening.txt")};
    for (const QString &name : names)
        write(source() + name, name.toUtf8());
    addPlan(QStringLiteral("PlanDays"));
    // All four files must be stored first, because their version lists on the destination are
    // rewritten next.
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == names.size(); }));

    // New York is UTC-5 until 2024-03-10 02:00, UTC-4 afterwards.
    const QList<QDateTime> times{QDateTime::fromString(QStringLiteral("2024-03-10T04:59:59Z"), Qt::ISODate),  // 9 Mar 23:59:59
                                 QDateTime::fromString(QStringLiteral("2024-03-10T05:00:00Z"), Qt::ISODate),  // 10 Mar 00:00
                                 QDateTime::fromString(QStringLiteral("2024-03-10T23:00:00Z"), Qt::ISODate),  // 10 Mar 19:00
                                 QDateTime::fromString(QStringLiteral("2024-03-11T03:30:00Z"), Qt::ISODate)}; // 10 Mar 23:30
    // The daemon reads the destination with the owner's rights: rewritten lists keep their owners.
    QHash<QString, std::pair<uid_t, gid_t>> owners;
    // Owners are noted before anything is rewritten, since a list written by the test may end up
    // belonging to the user running it.
    for (QDirIterator it(destination(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        struct stat st {};
        const QString path = it.next();
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            owners.insert(path, {st.st_uid, st.st_gid});
    }
    // Directs the version lists to this plan's folder on the destination, so it is set up before
    // any list is read.
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(destination());
    fm->setDeviceRootPath(m_planName);
    for (int i = 0; i < names.size(); ++i) {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(source() + names.at(i));
        // Read first, so that write() puts back the list as it was with nothing but the creation
        // date changed.
        ASSERT_NO_THROW(list->read());
        ASSERT_TRUE(list->lastVersion());
        list->lastVersion()->setVersionCreationDate(times.at(i));
        ASSERT_NO_THROW(list->write());
    }
    // Gives the files back to their noted owners before the daemon is asked; without that it might
    // be unable to read the lists with the owner's rights.
    for (auto it = owners.cbegin(); it != owners.cend(); ++it)
        ::chown(QFile::encodeName(it.key()).constData(), it.value().first, it.value().second);

    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    // A filtered question is answered from the catalog and the version lists.
    const QList<QDateTime> days = backupDays(ann, QStringLiteral("D-filtered"), m_planId, sourceFilter());
    // 04:59:59Z is still 9 March in New York; the other three fall on 10 March, whose latest time
    // is 03:30Z. Counting in UTC would also give two days, but with the times at index 2 and 3.
    // The oldest day comes first.
    EXPECT_EQ(iso(days), iso({times.at(0), times.at(3)})) << ann.heard().toStdString();
    // A filter that keeps one folder only keeps its days only.
    write(source() + QStringLiteral("/e/other.txt"), "other");
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == names.size() + 1; }));
    const QJsonObject onlyE =
        toJson(RVDirectoryFilter::directoryFilterWithDirectory(source() + QStringLiteral("/e"))->toDictionary(false)).toObject();
    const QList<QDateTime> eDays = backupDays(ann, QStringLiteral("D-e"), m_planId, onlyE);
    // The four files in "/d" lie outside this filter, so their days in March 2024 must not appear;
    // what remains is today, the day other.txt was stored.
    ASSERT_EQ(eDays.size(), 1) << ann.heard().toStdString();
    EXPECT_EQ(eDays.first().toTimeZone(QTimeZone(kTimeZone)).date(),
              QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(kTimeZone)).date());
}
