// The file manager of the first photo service against its stand-in: posts, replacements,
// photosets, tokens, and every failure the service or the network can cause.
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/filemanagers/RVFlickrTargetFileManager.h"
#include "kit/info/RVException.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "tests/kit/Utils/TestEnvironment.h"
#include "tests/support/PhotoPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using TestSupport::PhotoPeer;

// Both mappings are stored under this name, so a second manager given the same name finds what the
// first one recorded.
const QString kInstance = QStringLiteral("5E2B1D5C-1F0A-4C9B-8E2F-6A7B8C9D0E1F");

// Gives each test its own root folder, photo folder and peer. The usual path is photo() to write a
// file, scanned() to record its times, uploads() to post it, and then a look at both the peer's
// state and the manager's mappings, which have to agree.
class FlickrFileManager : public ::testing::Test {
protected:
    // The order matters: the peer must be running before its settings are written, and makeManager
    // reads the key and secret from those settings. A failed assertion here keeps the test body
    // from running.
    void SetUp() override
    {
        ASSERT_EQ(m_peer.start(), QString());
        ASSERT_TRUE(m_peer.writeSettings(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder()));
        m_fm = makeManager();
    }

    // Builds a fresh manager on the same mapping names, so calling it again in a test acts as a
    // restart. The visibility values differ from one another where possible, so that a mix-up
    // shows in the posted fields.
    std::shared_ptr<RVFlickrTargetFileManager> makeManager() const
    {
        auto fm = std::make_shared<RVFlickrTargetFileManager>();
        fm->setContext(RVFlickrContext::flickrContextWithAPIKey(RVPhotoServicesSettings::flickrAPIKey(),
                                                               RVPhotoServicesSettings::flickrSharedSecret()));
        fm->setToken(QLatin1String(PhotoPeer::kToken));
        fm->setFlickrMappingPlistName(kInstance);
        fm->setiPhotoMappingPlistName(kInstance);
        fm->setIsPublic(QStringLiteral("0"));
        fm->setVisibleToFamily(QStringLiteral("1"));
        fm->setVisibleToFriends(QStringLiteral("0"));
        fm->setSafetyLevel(QStringLiteral("2"));
        return fm;
    }

    // Writes a file below the photo folder, creating the folders on the way. Calling it again for
    // the same path truncates the file in place, which is how the tests edit a photo; tags set
    // earlier stay on it.
    QString photo(const QString &relative, const QByteArray &content, const char *tags = nullptr)
    {
        const QString path = m_files.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        // The result is ignored because some file systems refuse user attributes. The photo then
        // simply has no tags, and a test that looks at tags must accept both outcomes.
        if (tags)
            ::setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", tags, strlen(tags), 0);
        return path;
    }

    // What a scan records before the daemon asks for the upload.
    void scanned(const QString &path, double fileTime)
    {
        // A later fileTime than the one already posted marks the file as edited: the tests use 100
        // for the first scan and 200 for the edit. Changing the content alone does not record
        // this, so scanned() must follow photo() before an edited file is uploaded.
        m_fm->iPhotoMapping().setNewModifiedFileDate(fileTime, path);
        m_fm->iPhotoMapping().setNewModifiedMetadataDate(-1, path);
        m_fm->iPhotoMapping().setNewAlbumIds(QList<qint64>{}, path);
    }

    // Turns the outcome of an upload into a bool. Only RVException counts as a failed upload;
    // another exception would escape and fail the test. On success error is left untouched.
    bool uploads(const QString &path, QString *error = nullptr)
    {
        try {
            m_fm->upload(path, QStringLiteral("/ignored"), nullptr);
            return true;
        } catch (const RVException &e) {
            // The message in the error info is preferred when there is one, and the exception's
            // reason is the fallback.
            if (error)
                *error = e.errorInfo() ? e.errorInfo()->message() : e.reason();
            return false;
        }
    }

    // Member order is significant: m_env is built from m_root's path and m_peer from
    // m_peerFolder's. Destruction runs in reverse, so the manager goes first, while the peer and
    // the folders still exist.
    TestSupport::TemporaryFolder m_root;
    ScopedEnvironment m_env{"RAVLO_ROOT", m_root.path().toUtf8()};
    TestSupport::TemporaryFolder m_files;
    TestSupport::TemporaryFolder m_peerFolder;
    PhotoPeer m_peer{PhotoPeer::Service::Flickr, m_peerFolder.path()};
    std::shared_ptr<RVFlickrTargetFileManager> m_fm;
};

} // namespace

// Follows one path through a first post, an unchanged upload, an edit and a restart. After each
// step one live photo must remain, and at the end the mapping must name that photo.
TEST_F(FlickrFileManager, PostsAPhotoOnceAndAnEditedPhotoReplacesTheOldOneAfterItIsRecorded)
{
    const QString path = photo(QStringLiteral("Library/Originals/2008/a.jpg"), "first version", "beach,sunset & sea");
    EXPECT_EQ(m_fm->versionsCountForPath(path), 0u);
    scanned(path, 100);
    ASSERT_TRUE(uploads(path));
    QJsonObject live = m_peer.livePhotos();
    ASSERT_EQ(live.size(), 1);
    const QString firstId = live.keys().first();
    const QJsonObject posted = live.value(firstId).toObject();
    EXPECT_EQ(posted.value(QStringLiteral("filename")).toString(), QStringLiteral("a.jpg"));
    EXPECT_EQ(posted.value(QStringLiteral("contentType")).toString(), QStringLiteral("image/jpeg"));
    // "first version" is 13 bytes long; the edited text below is 22, which proves that the new
    // content was sent and not the old.
    EXPECT_EQ(posted.value(QStringLiteral("size")).toInt(), 13);
    EXPECT_EQ(posted.value(QStringLiteral("is_public")).toString(), QStringLiteral("0"));
    EXPECT_EQ(posted.value(QStringLiteral("is_family")).toString(), QStringLiteral("1"));
    EXPECT_EQ(posted.value(QStringLiteral("safety_level")).toString(), QStringLiteral("2"));
    // The file's own tags come first and Stashwell is added after them. Where attributes could not
    // be set, Stashwell is the single tag, so the size tells which list to expect.
    const QJsonArray tags = posted.value(QStringLiteral("tags")).toArray();
    if (tags.size() > 1) // extended attributes held
        EXPECT_EQ(tags, (QJsonArray{QStringLiteral("beach"), QStringLiteral("sunset & sea"), QStringLiteral("Stashwell")}));
    else
        EXPECT_EQ(tags, (QJsonArray{QStringLiteral("Stashwell")}));
    EXPECT_EQ(m_fm->versionsCountForPath(path), 1u);
    // The edited twin under "Modified" is known as a later version of the original.
    const QString twin = m_files.filePath(QStringLiteral("Library/Modified/2008/a.jpg"));
    EXPECT_EQ(m_fm->versionsCountForPath(twin), 1u);

    // Unchanged: nothing posted again.
    ASSERT_TRUE(uploads(path));
    EXPECT_EQ(m_peer.state().value(QStringLiteral("photos")).toObject().size(), 1);

    // Edited: the new photo is posted, recorded, then the old one deleted.
    photo(QStringLiteral("Library/Originals/2008/a.jpg"), "second, longer version");
    // The recorded time moves from 100 to 200, which makes the next upload a replacement. A
    // replacement gets a new photo id, not the old id with new content.
    scanned(path, 200);
    ASSERT_TRUE(uploads(path));
    live = m_peer.livePhotos();
    ASSERT_EQ(live.size(), 1);
    EXPECT_NE(live.keys().first(), firstId);
    EXPECT_EQ(live.value(live.keys().first()).toObject().value(QStringLiteral("size")).toInt(), 22);

    // A new manager (the daemon restarted) knows what was posted.
    auto restarted = makeManager();
    EXPECT_EQ(restarted->versionsCountForPath(path), 1u);
    // The new manager has posted nothing itself, so it can only know this id from the stored
    // mapping.
    EXPECT_EQ(restarted->flickrMapping().photoIdForPath(path), live.keys().first());
    EXPECT_TRUE(m_peer.state().value(QStringLiteral("errors")).toArray().isEmpty())
        << QJsonDocument(m_peer.state()).toJson().toStdString();
}

// Runs one pending edit into a series of failures. A replacement must not give up the old photo or
// its mapping until the new one is known to be posted.
TEST_F(FlickrFileManager, EveryFailedPostLeavesTheMappingsAsTheyWereAndTheNextTrySucceeds)
{
    const QString path = photo(QStringLiteral("p/a.jpg"), QByteArray(300 * 1024, 'x'));
    scanned(path, 100);
    ASSERT_TRUE(uploads(path));
    // The first post succeeds before any fault is set, so each failure below hits a replacement,
    // where there is an old photo to lose.
    const QString firstId = m_peer.livePhotos().keys().first();
    photo(QStringLiteral("p/a.jpg"), QByteArray(400 * 1024, 'y'));
    scanned(path, 200);

    // The target is either the upload itself or the name of a service method. The last two rows
    // fail while the token is being checked, and must end in the same error and the same unchanged
    // state as a failed post.
    struct Case {
        const char *target;
        const char *kind;
    } cases[] = {{"upload", "html"},    {"upload", "http500"}, {"upload", "noid"},    {"upload", "drop"},
                 {"upload", "stall"},   {"upload", "fail105"}, {"flickr.auth.checkToken", "fail105"},
                 {"flickr.auth.checkToken", "html"}};
    for (const Case &c : cases) {
        // A connection dropped while reused is retried once on a fresh one: drop that one too.
        ASSERT_TRUE(m_peer.fault(QLatin1String(c.target), QLatin1String(c.kind), 2));
        QString error;
        EXPECT_FALSE(uploads(path, &error)) << c.target << " " << c.kind;
        EXPECT_EQ(error, QStringLiteral("Unable to copy file to destination - upload interrupted")) << c.kind;
        // The old photo stays, and stays mapped; the edit is still to be sent.
        EXPECT_EQ(m_fm->flickrMapping().photoIdForPath(path), firstId) << c.kind;
        EXPECT_TRUE(m_peer.livePhotos().contains(firstId)) << c.kind;
        bool fileModified = false;
        // The return value says whether the question could be answered, and the answer itself
        // arrives through the pointer. Both are checked, so a missing record cannot pass as an
        // unmodified file.
        EXPECT_TRUE(m_fm->iPhotoMapping().fileWasModifiedAtPath(path, &fileModified, nullptr));
        EXPECT_TRUE(fileModified) << c.kind;
        // Two faults were set but an upload may have used just one. A leftover would otherwise hit
        // the next case, or the final upload that has to succeed.
        m_peer.clearFaults();
    }
    // There is no new scan here: the modification recorded before the loop must still be pending
    // and enough to send the edit.
    ASSERT_TRUE(uploads(path));
    const QJsonObject live = m_peer.livePhotos();
    EXPECT_EQ(live.size(), 1);
    EXPECT_FALSE(live.contains(firstId));
    EXPECT_EQ(m_fm->flickrMapping().photoIdForPath(path), live.keys().first());
}

// A deletion that fails after a successful replacement does not make the upload fail. The old id
// is kept in a list of pending deletions for a later attempt.
TEST_F(FlickrFileManager, AFailedDeletionIsKeptAndTriedAgain)
{
    const QString path = photo(QStringLiteral("p/a.jpg"), "one");
    scanned(path, 100);
    ASSERT_TRUE(uploads(path));
    const QString firstId = m_peer.livePhotos().keys().first();
    photo(QStringLiteral("p/a.jpg"), "two");
    scanned(path, 200);
    ASSERT_TRUE(m_peer.fault(QStringLiteral("flickr.photos.delete"), QStringLiteral("fail105")));
    ASSERT_TRUE(uploads(path));
    // Both versions are live for now: the new one is posted and mapped, while the old one waits
    // under its id in the pending list.
    EXPECT_EQ(m_peer.livePhotos().size(), 2);
    EXPECT_EQ(m_fm->flickrMapping().pendingDeletions(), QStringList{firstId});
    // The next post deletes it.
    const QString other = photo(QStringLiteral("p/b.jpg"), "b");
    scanned(other, 100);
    // The pending deletion is not tied to its own path; an upload of a different file is enough to
    // carry it out and empty the list.
    ASSERT_TRUE(uploads(other));
    EXPECT_FALSE(m_peer.livePhotos().contains(firstId));
    EXPECT_TRUE(m_fm->flickrMapping().pendingDeletions().isEmpty());
}

// tokenIsValid has three answers: 1 for valid, 0 for refused by the service, and -1 when the
// service gave no usable verdict. Treating -1 as 0 would announce a disconnection during a mere
// outage.
TEST_F(FlickrFileManager, TokensAreJudgedByTheServicesOwnAnswer)
{
    const QString path = photo(QStringLiteral("p/a.jpg"), "one");
    scanned(path, 100);
    // The counter is atomic and waited for at the end, so the test does not rely on a notification
    // arriving within the call that caused it, or on the same thread.
    std::atomic<int> disconnections{0};
    const auto token = RVNotificationCenter::defaultCenter().addObserver(
        QLatin1String(kFlickrTargetFileManagerDisconnected), m_fm.get(), [&](const RVNotification &) { ++disconnections; });

    EXPECT_EQ(m_fm->tokenIsValid(), 1);
    // An outage is not an invalid token.
    ASSERT_TRUE(m_peer.fault(QStringLiteral("flickr.auth.checkToken"), QStringLiteral("fail105")));
    EXPECT_EQ(m_fm->tokenIsValid(), -1);
    // A failure at the HTTP level gives the same -1 as a failure reported in the service's own
    // answer.
    ASSERT_TRUE(m_peer.fault(QStringLiteral("flickr.auth.checkToken"), QStringLiteral("http500")));
    EXPECT_EQ(m_fm->tokenIsValid(), -1);

    // Revoked: no post, a clear failure, the disconnection announced.
    ASSERT_TRUE(m_peer.revoke(QLatin1String(PhotoPeer::kToken)));
    EXPECT_EQ(m_fm->tokenIsValid(), 0);
    EXPECT_FALSE(uploads(path));
    // Without any token nothing is asked at all.
    m_fm->setToken(QString());
    // The peer's list of calls is counted before and after, which shows that the upload gave up
    // before sending a request, not after being refused.
    const qsizetype callsBefore = m_peer.state().value(QStringLiteral("calls")).toArray().size();
    QString error;
    EXPECT_FALSE(uploads(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not authorized"))) << error.toStdString();
    EXPECT_EQ(m_peer.state().value(QStringLiteral("calls")).toArray().size(), callsBefore);
    EXPECT_TRUE(m_peer.livePhotos().isEmpty());
    // At least two are expected, as the failures came once with a revoked token and once with
    // none. Further announcements are allowed.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return disconnections.load() >= 2; }));
    // The observer refers to a local counter, so it must be removed before the test returns.
    RVNotificationCenter::defaultCenter().removeObserver(token);
}

// Covers uploads without settings, downloads, and a manager whose mapping name is refused.
TEST_F(FlickrFileManager, AServiceNotConfiguredAndDownloadsFailClearly)
{
    const QString path = photo(QStringLiteral("p/a.jpg"), "one");
    scanned(path, 100);
    // The manager already holds its key and secret from SetUp, yet the upload must fail, so the
    // settings are consulted again at upload time and not just when the manager is built.
    QFile::remove(RVPhotoServicesSettings::settingsFilePath());
    QString error;
    EXPECT_FALSE(uploads(path, &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("service is not configured"))) << error.toStdString();
    EXPECT_THROW(m_fm->download(m_files.filePath(QStringLiteral("restored.jpg")), path, nullptr), RVException);
    // The refused download must not leave an empty or partial file at the destination.
    EXPECT_FALSE(QFile::exists(m_files.filePath(QStringLiteral("restored.jpg"))));
    // A manager without valid mapping names posts nothing.
    auto unnamed = std::make_shared<RVFlickrTargetFileManager>();
    // The name would climb out of the folder by its ../ parts, so the setter returns false.
    EXPECT_FALSE(unnamed->setFlickrMappingPlistName(QStringLiteral("../../DB/x")));
    EXPECT_THROW(unnamed->upload(path, QString(), nullptr), RVException);
}

// First files photos by folder, then asks for the names that albums would give.
TEST_F(FlickrFileManager, PhotosAreFiledIntoPhotosetsByAlbumOrFolder)
{
    m_fm->setCreatePhotoset(true);
    m_fm->setPhotosetName(QStringLiteral("Backup"));
    m_fm->setSelectedFolders(QStringList{m_files.filePath(QStringLiteral("Trips"))});
    const QString direct = photo(QStringLiteral("Trips/a.jpg"), "a");
    const QString deep = photo(QStringLiteral("Trips/Rome/day1/b.jpg"), "b");
    const QString outside = photo(QStringLiteral("Other/c.jpg"), "c");
    // The three paths cover the folder rule. Trips/a.jpg lies directly in the selected folder and
    // goes to Trips. Trips/Rome/day1/b.jpg goes to Rome, the first folder below the selected one,
    // not to day1. Other/c.jpg lies outside and falls back to the set name, Backup.
    for (const QString &path : {direct, deep, outside}) {
        scanned(path, 100);
        ASSERT_TRUE(uploads(path)) << path.toStdString();
    }
    QMap<QString, int> sizes;
    const QJsonObject sets = m_peer.state().value(QStringLiteral("photosets")).toObject();
    // Inserting into the map replaces an earlier entry with the same title, so duplicate photosets
    // would look like one here. The later count of the photosets themselves would reveal them.
    for (const auto &set : sets)
        sizes.insert(set.toObject().value(QStringLiteral("title")).toString(),
                     int(set.toObject().value(QStringLiteral("photos")).toArray().size()));
    EXPECT_EQ(sizes, (QMap<QString, int>{{QStringLiteral("Trips"), 1}, {QStringLiteral("Rome"), 1}, {QStringLiteral("Backup"), 1}}));
    // An existing photoset is reused (exact name).
    const QString second = photo(QStringLiteral("Trips/Rome/c.jpg"), "c2");
    scanned(second, 100);
    ASSERT_TRUE(uploads(second));
    // Rome already exists, so the count stays at three although another photo was filed.
    EXPECT_EQ(m_peer.state().value(QStringLiteral("photosets")).toObject().size(), 3);

    // Albums of the library name the photosets when picked by album.
    const auto provider = std::make_shared<RViPhotoAlbumProvider>(
        ::geteuid(), ::getegid(), TestSupport::fixturePath(QStringLiteral("iphoto/AlbumData.xml")),
        [](const QString &p) { return ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC); });
    m_fm->setAlbumProvider(provider);
    m_fm->setiPhotoSmartpickSelected(true);
    // Two albums are selected, but one entry is expected for this photo, with the album's title
    // and its description. The path is only looked up in the album data; no such file is created.
    m_fm->setSelectediPhotoAlbumIds(QList<qint64>{11, 12});
    const auto entries = m_fm->photosetNamesAndDescriptionsForFileAtPath(QStringLiteral("/photos/Library/Originals/2008/a.jpg"));
    // The result can be empty, so it is checked before it is dereferenced below.
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (RVArray{RVDictionary{{QStringLiteral("Name"), QStringLiteral("Trips")},
                                              {QStringLiteral("Description"), QStringLiteral("Summer trips")}}}));
}

// Uses no fixture: the manager has no context, token or mapping names, and these answers must not
// need them.
TEST(FlickrFileManagerPlain, AnswersWhatAPhotoServiceCanAndCannotDo)
{
    RVFlickrTargetFileManager fm;
    EXPECT_TRUE(fm.rootPath().isNull());
    EXPECT_FALSE(fm.existsFile(QStringLiteral("/a")));
    // A directory is reported as existing while a file at the same path is not, so a caller that
    // checks for the target folder first can go on.
    EXPECT_TRUE(fm.existsDirectory(QStringLiteral("/a")));
    EXPECT_FALSE(fm.removeFile(QStringLiteral("/a")));
    EXPECT_TRUE(fm.versionsFromFileManager());
    EXPECT_FALSE(fm.contentOfFile(QStringLiteral("/a")));
    EXPECT_FALSE(fm.transformsContent());
}
