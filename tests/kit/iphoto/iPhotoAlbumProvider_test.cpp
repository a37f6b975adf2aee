// The album data of a photo library: albums, membership, metadata, changes, and a library of
// 100,000 photos.
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

using TestSupport::fixturePath;
using TestSupport::TemporaryFolder;

// Builds a provider directly instead of asking providerForOwner, so each test gets its own object.
// The opener returns a raw descriptor, or -1 when open fails; O_NOFOLLOW makes it fail if the last
// part of the path is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started
// later.
std::shared_ptr<RViPhotoAlbumProvider> fixtureProvider(const QString &path)
{
    return std::make_shared<RViPhotoAlbumProvider>(::geteuid(), ::getegid(), path,
                                                   [](const QString &p) { return ::open(QFile::encodeName(p).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
}

// Polls about every 20 ms until the condition holds or the time is up. A condition that already
// holds returns without sleeping. The calling thread sleeps and runs no event loop, so the
// condition has to be made true by work on another thread.
bool waitFor(const std::function<bool()> &condition, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST(iPhotoAlbumProvider, ReadsAlbumsPhotosAndKeywordsOfTheAlbumData)
{
    const auto provider = fixtureProvider(fixturePath(QStringLiteral("iphoto/AlbumData.xml")));
    ASSERT_TRUE(provider->hasAlbumData());
    EXPECT_EQ(provider->iPhotoApplicationVersion(), QStringLiteral("7.1.5 (474)"));
    // Special lists above 999000 are left out; 999000 itself is kept; file order.
    EXPECT_EQ(provider->allAlbumIds(), (QList<qint64>{999000, 11, 12}));
    const auto trips = provider->iPhotoAlbumForAlbumId(11);
    ASSERT_TRUE(trips);
    EXPECT_EQ(trips->albumName(), QStringLiteral("Trips"));
    EXPECT_EQ(trips->comments(), QStringLiteral("Summer trips"));
    EXPECT_EQ(trips->thumbnailPathForAlbum(), QStringLiteral("/photos/Library/Data/2008/a.jpg"));
    EXPECT_EQ(trips->keyToPhotoDictionary().size(), 3); // key 99 has no record
    // Three albums have the indexes 0 to 2, so 3 is the first index past the end and yields null.
    EXPECT_EQ(provider->iPhotoAlbumWithIndex(3), nullptr);
    // An id above 999000 finds nothing by direct lookup either, which matches the list of ids
    // above.
    EXPECT_EQ(provider->iPhotoAlbumForAlbumId(999001), nullptr);

    const QString a = QStringLiteral("/photos/Library/Originals/2008/a.jpg");
    EXPECT_EQ(provider->keyForPath(a), QStringLiteral("1"));
    EXPECT_EQ(provider->lastModificationDateOfPhotoMetadataForPath(a), 250000100);
    // Two answers have to be kept apart: -1 stands for a path the library does not know, while 0
    // comes back for B.jpg, which the membership test below shows to be a photo of the library.
    EXPECT_EQ(provider->lastModificationDateOfPhotoMetadataForPath(QStringLiteral("/elsewhere.jpg")), -1);
    EXPECT_EQ(provider->lastModificationDateOfPhotoMetadataForPath(QStringLiteral("/photos/Library/Originals/2008/B.jpg")), 0);
    const RVDictionary metadata = provider->metadataForPath(a);
    // Unknown keyword ids are skipped; texts are kept as written.
    EXPECT_EQ(PlistValue::toArray(metadata.value(QStringLiteral("keywords"))),
              (RVArray{QStringLiteral("beach"), QStringLiteral("sunset & sea")}));
    EXPECT_EQ(metadata.value(QStringLiteral("caption")).toString(), QStringLiteral("At the beach"));
    EXPECT_EQ(metadata.value(QStringLiteral("comment")).toString(), QStringLiteral("Hot day"));
    EXPECT_TRUE(provider->metadataForPath(QStringLiteral("/elsewhere.jpg")).isEmpty());
    // The result is dereferenced at once, so an unknown key still has to yield an object, one
    // whose size tests as false.
    EXPECT_FALSE(provider->fileInfoForPhotoWithKey(QStringLiteral("77"))->size());
}

TEST(iPhotoAlbumProvider, MembershipFollowsTheFirstPhotoOfTheAlbumAtThatPath)
{
    const auto provider = fixtureProvider(fixturePath(QStringLiteral("iphoto/AlbumData.xml")));
    const auto trips = provider->iPhotoAlbumForAlbumId(11);
    const auto family = provider->iPhotoAlbumForAlbumId(12);
    ASSERT_TRUE(trips && family);
    // Each row asks one album about one path and media type; held is the expected answer. The same
    // path appears with several types because the type takes part in the decision.
    struct Case {
        std::shared_ptr<const RViPhotoAlbum> album;
        const char *path;
        const char *type;
        bool held;
    } cases[] = {
        {trips, "/photos/Library/Originals/2008/a.jpg", RViPhotoMediaType_Image, true},
        {trips, "/photos/Library/Originals/2008/clip.mov", RViPhotoMediaType_Image, false},
        {trips, "/photos/Library/Originals/2008/clip.mov", RViPhotoMediaType_Movie, true},
        {trips, "/photos/Library/Originals/2008/clip.mov", RViPhotoMediaType_Any, true},
        // Letter case counts on a case-sensitive volume.
        {trips, "/photos/Library/Originals/2008/b.jpg", RViPhotoMediaType_Image, false},
        {trips, "/photos/Library/Originals/2008/B.jpg", RViPhotoMediaType_Image, true},
        // The movie record (first in album order) decides for the shared path.
        {family, "/photos/Library/Originals/2009/same.jpg", RViPhotoMediaType_Image, false},
        {family, "/photos/Library/Originals/2009/same.jpg", RViPhotoMediaType_Movie, true},
        {family, "/photos/Library/Originals/2008/a.jpg", RViPhotoMediaType_Any, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.album->containsImageWithPath(QLatin1String(c.path), QLatin1String(c.type)), c.held)
            << c.path << " " << c.type;
    // With no candidate list, all albums are considered and the ids come back in file order.
    EXPECT_EQ(provider->albumIdsContainingPath(QStringLiteral("/photos/Library/Originals/2008/a.jpg"),
                                               QLatin1String(RViPhotoMediaType_Image), std::nullopt),
              (QList<qint64>{999000, 11}));
    // A candidate list narrows the search. Of 12, 11 and 404, the first does not hold the photo
    // and the last is no album, so 11 alone remains and the unknown id causes no failure.
    EXPECT_EQ(provider->albumIdsContainingPath(QStringLiteral("/photos/Library/Originals/2008/a.jpg"),
                                               QLatin1String(RViPhotoMediaType_Image), QList<qint64>{12, 11, 404}),
              (QList<qint64>{11}));
}

TEST(iPhotoAlbumProvider, AChangedFileIsReadAgainAndAnnouncedWithNoLockHeld)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("AlbumData.xml"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("iphoto/AlbumData.xml")), path));
    // QFile::copy carries over the permissions of the fixture, which may be read-only. The copy
    // has to be writable because it is truncated and rewritten below.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const auto provider = RViPhotoAlbumProvider::providerForOwner(::geteuid(), ::getegid(), path);
    ASSERT_TRUE(provider && provider->hasAlbumData());
    // Asking again with the same owner and path returns the same object, while a relative path is
    // refused with null.
    EXPECT_EQ(RViPhotoAlbumProvider::providerForOwner(::geteuid(), ::getegid(), path), provider);
    EXPECT_EQ(RViPhotoAlbumProvider::providerForOwner(::geteuid(), ::getegid(), QStringLiteral("relative/AlbumData.xml")), nullptr);

    // Atomics are used because the test thread sleeps while it waits, so the observer runs on
    // another thread. The start value -1 cannot be mistaken for a real album count.
    std::atomic<int> notices{0};
    std::atomic<int> albumsSeen{-1};
    // The observer is limited to notices from this provider. Its lambda holds references to local
    // variables, so it is removed by its token before the test ends. It stores the album count
    // before it raises notices; once the wait below sees a notice, the count is already there.
    const auto token = RVNotificationCenter::defaultCenter().addObserver(
        QLatin1String(RViPhotoAlbumDataChangedNotification), provider.get(), [&](const RVNotification &) {
            // An observer may ask the provider at once.
            albumsSeen = provider->albumsCount();
            ++notices;
        });

    // A broken write keeps the albums read before, and is not announced.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<plist><dict><key>broken");
    }
    // Nothing can be waited for when no notice is expected, so a fixed pause gives the provider
    // time to look at the broken file before the old count of 3 and the missing notice are
    // checked.
    QThread::msleep(700);
    EXPECT_EQ(provider->albumsCount(), 3);
    EXPECT_EQ(notices.load(), 0);

    // The good file that follows is read (the failed read did not take its place).
    RVDictionary root = PlistValue::toDictionary(PropertyList::readFile(fixturePath(QStringLiteral("iphoto/AlbumData.xml"))));
    RVArray albums = PlistValue::toArray(root.value(QLatin1String(RViPhotoAlbumProviderNode_AlbumsList)));
    // The last entry is album 12, so the new file differs from the first by that one album.
    albums.removeLast();
    root.insert(QLatin1String(RViPhotoAlbumProviderNode_AlbumsList), albums);
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, root, 0600));
    EXPECT_TRUE(waitFor([&] { return notices.load() > 0; }));
    // The count was taken inside the observer. Seeing 2 there, not 3, shows that the new albums
    // were in place before the change was announced.
    EXPECT_EQ(albumsSeen.load(), 2);
    EXPECT_EQ(provider->iPhotoAlbumForAlbumId(12), nullptr);
    RVNotificationCenter::defaultCenter().removeObserver(token);
}

TEST(iPhotoAlbumProvider, ALibraryOfAHundredThousandPhotosIsReadWhole)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("AlbumData.xml"));
    constexpr int kPhotos = 100000;
    // Written as text: a tree of that many dictionaries takes far longer to build and write
    // than the reader, which is what is looked at here, takes to read it.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>Application Version</key><string>8.0</string>\n"
                     "\t<key>List of Keywords</key><dict><key>1</key><string>k</string></dict>\n"
                     "\t<key>Master Image List</key>\n\t<dict>\n";
    // Reserving the space once avoids repeated growth and copying of a buffer of tens of
    // megabytes.
    xml.reserve(40 * 1024 * 1024);
    QByteArray all, even;
    char photo[1024];
    // Keys start at 1 while file numbers start at 0, and a folder holds 1000 files. For i = 99999
    // the key is 100000 and the path is /lib/Originals/99/IMG_99999.jpg.
    for (int i = 0; i < kPhotos; ++i) {
        const int length = std::snprintf(
            photo, sizeof photo,
            "\t\t<key>%d</key>\n\t\t<dict>\n"
            "\t\t\t<key>ImagePath</key>\n\t\t\t<string>/lib/Originals/%d/IMG_%d.jpg</string>\n"
            "\t\t\t<key>ThumbPath</key>\n\t\t\t<string>/lib/Data/%d/IMG_%d.jpg</string>\n"
            "\t\t\t<key>MediaType</key>\n\t\t\t<string>Image</string>\n"
            "\t\t\t<key>Caption</key>\n\t\t\t<string>Photo number %d</string>\n"
            "\t\t\t<key>Keywords</key>\n\t\t\t<array>\n\t\t\t\t<string>1</string>\n\t\t\t</array>\n"
            "\t\t\t<key>ModDateAsTimerInterval</key>\n\t\t\t<real>%d.0</real>\n"
            "\t\t\t<key>MetaModDateAsTimerInterval</key>\n\t\t\t<real>%d.0</real>\n"
            "\t\t</dict>\n",
            i + 1, i / 1000, i, i / 1000, i, i, 200000000 + i, 200000000 + i);
        xml.append(photo, length);
        // The photo buffer can be reused here because its record has already been appended to xml.
        const int keyLength = std::snprintf(photo, sizeof photo, "<string>%d</string>", i + 1);
        all.append(photo, keyLength);
        // Even refers to the file number, not the key: IMG_0 with key 1 is in, IMG_1 with key 2 is
        // out. That makes 50,000 members.
        if (i % 2 == 0)
            even.append(photo, keyLength);
    }
    xml += "\t</dict>\n\t<key>List of Albums</key>\n\t<array>\n"
           "\t\t<dict><key>AlbumId</key><integer>1</integer><key>AlbumName</key><string>All</string>"
           "<key>KeyList</key><array>" + all + "</array></dict>\n"
           "\t\t<dict><key>AlbumId</key><integer>2</integer><key>AlbumName</key><string>Even</string>"
           "<key>KeyList</key><array>" + even + "</array></dict>\n"
           "\t</array>\n</dict>\n</plist>\n";
    {
        // The inner scope closes the file, so its whole content is on disk before the size is
        // checked and the provider opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size());
    }
    // Stops the test if the generated text ever becomes too small, since a file below the cap
    // would no longer show that large libraries are read whole.
    ASSERT_GT(QFileInfo(path).size(), 32 * 1024 * 1024) << "the generated library should exceed the default cap";

    const auto provider = fixtureProvider(path);
    ASSERT_TRUE(provider->hasAlbumData());
    EXPECT_EQ(provider->iPhotoAlbumForAlbumId(1)->keyList().size(), kPhotos);
    const QString odd = QStringLiteral("/lib/Originals/99/IMG_99999.jpg");
    // 99999 is odd, so the photo is in album 1 and not in album 2.
    EXPECT_EQ(provider->albumIdsContainingPath(odd, QLatin1String(RViPhotoMediaType_Image), std::nullopt), (QList<qint64>{1}));
    EXPECT_EQ(provider->keyForPath(odd), QStringLiteral("100000"));
    // Every photo of the library judged: answers come from indexes, not walks of the lists.
    QElapsedTimer timer;
    timer.start();
    int held = 0;
    for (int i = 0; i < kPhotos; ++i)
        held += provider->albumIdsContainingPath(QStringLiteral("/lib/Originals/%1/IMG_%2.jpg").arg(i / 1000).arg(i),
                                                 QLatin1String(RViPhotoMediaType_Image), QList<qint64>{2})
                    .size();
    // Only album 2 is a candidate, so each call adds 1 for an even file number and 0 for an odd
    // one, 50,000 in all.
    EXPECT_EQ(held, kPhotos / 2);
}
