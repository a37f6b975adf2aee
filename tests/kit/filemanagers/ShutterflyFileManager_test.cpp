// The file manager of the second photo service: tickets, posts and their failures.
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/filemanagers/RVShutterflyFileManager.h"
#include "kit/info/RVException.h"
#include "tests/kit/Utils/TestEnvironment.h"
#include "tests/support/PhotoPeer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using TestSupport::PhotoPeer;

// Both parsers are static and take the raw reply, so these cases need no peer. A ticket counts
// only when Result is OK and the value is not empty. QString() compares equal to an empty string,
// so "no ticket" may come back as null or as empty.
TEST(ShutterflyReplies, TicketsAndResultsAreReadWithEitherLineEnd)
{
    struct TicketCase {
        const char *reply;
        const char *ticket; // null: none
    } tickets[] = {
        {"Result=OK\nUser=u\nTicket=T123\n", "T123"},
        {"Result=OK\r\nUser=u\r\nTicket=T123\r\n", "T123"},
        {"Header\nResult=OK\nUser=u\nTicket=abc", "abc"},
        {"Result=Fail\nReason=x\nTicket=T", nullptr},
        {"Result=OK\nUser=u", nullptr},
        {"Result=OK\nUser=u\nTicket=", nullptr},
        {"<html>portal</html>", nullptr},
    };
    for (const TicketCase &c : tickets)
        EXPECT_EQ(RVShutterflyFileManager::ticketFromReply(c.reply), c.ticket ? QLatin1String(c.ticket) : QString()) << c.reply;

    // Success and message are kept as text, which leaves three outcomes: "1", "0", and empty for a
    // reply that has no such key, such as a web page. When a key comes twice the last one wins:
    // "Success=1\nSuccess=0\n" reads as "0".
    struct UploadCase {
        const char *reply;
        const char *success;
        const char *message;
    } uploads[] = {
        {"Success=1", "1", ""},
        {"Success=1\r\n", "1", ""},
        {"Success=0\r\nErrCode=11\r\nErrMsg=Album full\r\n", "0", "Album full"},
        {"Success=1\nSuccess=0\n", "0", ""},
        {"<html/>", "", ""},
    };
    for (const UploadCase &c : uploads) {
        const auto parsed = RVShutterflyFileManager::parseHTTPRequestResponse(c.reply);
        EXPECT_EQ(parsed.success, QLatin1String(c.success)) << c.reply;
        EXPECT_EQ(parsed.errMsg, QLatin1String(c.message)) << c.reply;
    }
}

TEST(ShutterflyFileManager, SignsInWithThePasswordInTheBodyAndPostsIntoTheAlbum)
{
    TestSupport::TemporaryFolder root, files, peerFolder;
    // Set before the configurations folder is asked for below, so that the peer's settings go
    // under the temporary root.
    ScopedEnvironment env("RAVLO_ROOT", root.path().toUtf8());
    PhotoPeer peer(PhotoPeer::Service::Shutterfly, peerFolder.path());
    ASSERT_EQ(peer.start(), QString());
    ASSERT_TRUE(peer.writeSettings(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder()));

    const QString path = files.filePath(QStringLiteral("beach.jpg"));
    {
        // The inner block closes the file before any upload, so all 65536 bytes are on disk when
        // it is read.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 'j'));
    }
    RVShutterflyFileManager fm;
    fm.setEmail(QLatin1String(PhotoPeer::kEmail));
    fm.setPassword(QStringLiteral("wrong"));
    // A refused password gives false and no exception, and the same object can then sign in with
    // the right one.
    EXPECT_FALSE(fm.connect());
    // Without a ticket nothing is sent.
    EXPECT_THROW(fm.upload(path, QString(), nullptr), RVException);
    // The exception alone would not prove that nothing went out; the peer's own list of calls
    // does.
    EXPECT_FALSE(peer.state().value(QStringLiteral("calls")).toArray().contains(QStringLiteral("upload")));

    // A password with "&", a space and a character outside Latin-1 reaches the service intact.
    fm.setPassword(QString::fromUtf8(PhotoPeer::kPassword));
    // The device root path serves as the album's name, which the posted album confirms below.
    fm.setDeviceRootPath(QStringLiteral("My Photos"));
    ASSERT_TRUE(fm.connect());
    ASSERT_TRUE(fm.isConnected());
    fm.upload(path, QString(), nullptr);
    const QJsonObject photos = peer.state().value(QStringLiteral("photos")).toObject();
    // This has to stop the test on a mismatch, since begin().value() on an empty object would not
    // be valid.
    ASSERT_EQ(photos.size(), 1);
    const QJsonObject posted = photos.begin().value().toObject();
    EXPECT_EQ(posted.value(QStringLiteral("album")).toString(), QStringLiteral("My Photos"));
    // The remote path given to upload was empty, so the title is the local file's own name.
    EXPECT_EQ(posted.value(QStringLiteral("title")).toString(), QStringLiteral("beach.jpg"));
    EXPECT_EQ(posted.value(QStringLiteral("contentType")).toString(), QStringLiteral("image/pjpeg"));
    EXPECT_EQ(posted.value(QStringLiteral("size")).toInt(), 64 * 1024);

    // Four ways to fail, from a refusal in the reply to a lost connection or a page that is no
    // reply at all. The caller must see the same exception name and message for each.
    for (const char *kind : {"albumfull", "http500", "drop", "html"}) {
        // A connection dropped while reused is retried once on a fresh one: drop that one too.
        ASSERT_TRUE(peer.fault(QStringLiteral("upload"), QLatin1String(kind), 2));
        try {
            fm.upload(path, QString(), nullptr);
            ADD_FAILURE() << kind << " was taken for a success";
        } catch (const RVException &e) {
            EXPECT_EQ(e.name(), QLatin1String(RVShutterflyFileManagerException)) << kind;
            // Stops the test here when there is no error info, because the next line dereferences
            // it.
            ASSERT_TRUE(e.errorInfo());
            EXPECT_EQ(e.errorInfo()->message(), QStringLiteral("Unable to upload file to Shutterfly")) << kind;
        }
        // Two faults were queued, and a kind that is not retried may use only one; the rest must
        // not hit the next kind.
        peer.clearFaults();
    }
    // Still the one photo of the first upload: none of the failed posts left anything in the
    // album.
    EXPECT_EQ(peer.state().value(QStringLiteral("photos")).toObject().size(), 1);
    EXPECT_TRUE(peer.state().value(QStringLiteral("errors")).toArray().isEmpty())
        << QJsonDocument(peer.state()).toJson().toStdString();
    fm.disconnect();
    EXPECT_FALSE(fm.isConnected());
    EXPECT_THROW(fm.download(files.filePath(QStringLiteral("r.jpg")), path, nullptr), RVException);
}
