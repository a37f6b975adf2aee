// Photo plans end to end: the real daemon in user mode, plans added over the bus by a second
// account, the photo services' stand-ins on the loopback. What is checked is what the service
// holds: photos, their tags and photosets, replacements, nothing posted twice, and every
// injected failure retried or reported with the mappings left consistent.
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Utils/RVCredentialMask.h"
#include "kit/info/RVPlanError.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/PhotoPeer.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Result = TestSupport::DaemonSession::Result;
using TestSupport::PhotoPeer;
using RVJsonForms::toJson;

const char kTestUser[] = "ravlotest";
// Each value goes under "classId" in a plan's DeviceInfo, which is how a test picks the service;
// it has to go with the PhotoPeer::Service handed to startAll.
const QString kFlickr = QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711");
const QString kShutterfly = QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2");

// The condition is tested before the deadline, so it runs at least once and a change during the
// last sleep is still seen. The timeout is a lower bound on giving up: the last sleep of 200 ms
// and the time the condition itself takes, often a bus call, come on top.
bool poll(const std::function<bool()> &condition, int timeoutMs = 90000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
    return true;
}

class PhotoPlans : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs, with no daemon
        // started.
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root to run the plan's owner under a second uid";
        const auto owner = TestSupport::testAccount(kTestUser);
        ASSERT_TRUE(owner) << "cannot create the test user";
        m_owner = *owner;
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        ASSERT_TRUE(QDir().mkpath(source()));
        // The test runs as root, so the folder it just made is root's until it is handed to the
        // plan's owner.
        give(source());
    }

    void TearDown() override
    {
        // The daemon may never have been started, after a skip or an early failure, so its state
        // is asked first. A failed stop is recorded as a failure of the test even when its body
        // passed.
        if (m_session.daemon().state() != QProcess::NotRunning)
            EXPECT_TRUE(m_session.stopDaemon()) << "the daemon did not stop cleanly on SIGTERM";
    }

    void startAll(PhotoPeer::Service service, const QStringList &peerArguments = {})
    {
        m_peer = std::make_unique<PhotoPeer>(service, m_folder.filePath(QStringLiteral("peer")), peerArguments);
        ASSERT_EQ(m_peer->start(), QString());
        ASSERT_TRUE(m_peer->writeSettings(m_session.root() + QStringLiteral("/etc/ravlo")));
        ASSERT_EQ(m_session.startBus(), QString());
        // Shortens the daemon's tick to 300 ms; the count of sign-ins in the refused-account test
        // is reckoned from this value.
        m_session.setEnvironment(QStringLiteral("RAVLO_CONNECTION_CHECK_MS"), QStringLiteral("300"));
        ASSERT_EQ(m_session.startDaemon(), QString());
        // A harmless question that shows whether the second account can run the client at all. By
        // shell convention 126 means found but not executable and 127 not found, so a build tree
        // closed to that account skips the test and does not fail it.
        const Result probe = call(QStringLiteral("IsPaused"));
        if (probe.status == 126 || probe.status == 127 || probe.err.contains(QLatin1String("Permission denied")))
            GTEST_SKIP() << "the build tree cannot be run by the test user";
    }

    QString source() const { return m_folder.filePath(QStringLiteral("src")); }

    void give(const QString &path) const { EXPECT_EQ(::chown(QFile::encodeName(path).constData(), m_owner.uid, m_owner.gid), 0); }

    // Puts a file below source() and returns its full path. The bytes go to a ".part" name first,
    // which gets its owner and tags before the rename, so the final name never shows a
    // half-written, untagged or root-owned file. Writing an existing name replaces the whole file,
    // so tags not passed again are gone.
    QString write(const QString &relative, const QByteArray &data, const char *tags = nullptr) const
    {
        const QString path = source() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        // mkpath may have made several folders as root, so each is handed over from the innermost
        // up. For "trip/rome/c.jpg" that is src/trip/rome, src/trip and src; the next parent no
        // longer starts with source() and ends the loop.
        for (QString folder = QFileInfo(path).path(); folder.startsWith(source()); folder = QFileInfo(folder).path())
            give(folder);
        QFile f(path + QStringLiteral(".part"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        give(f.fileName());
        if (tags)
            ::setxattr(QFile::encodeName(f.fileName()).constData(), "user.xdg.tags", tags, strlen(tags), 0);
        // Renaming within one folder is atomic and keeps the inode, so the owner and the extended
        // attribute set above come along with it.
        EXPECT_TRUE(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
        return path;
    }

    // Runs as the plan's owner, not as root. Arguments are JSON text, which is why callers put
    // quotes around a bare plan id.
    Result call(const QString &member, const QStringList &args = {}) { return m_session.call(m_owner, member, args); }

    void addPlan(const QString &id, const QJsonObject &device, const QJsonArray &inclusions)
    {
        // Set before the call, so that properties, planInfo and upToDate ask about this plan. The
        // id serves as the plan's name too, and the test of the second service expects an album of
        // that name.
        m_planId = id;
        const QJsonObject plan{{QStringLiteral("id"), id},
                               {QStringLiteral("Name"), id},
                               {QStringLiteral("DeviceInfo"), device},
                               {QStringLiteral("InclusionFilters"), inclusions},
                               {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
        const Result r = call(QStringLiteral("AddBackupPlan"), {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }

    QJsonObject flickrDevice(const QJsonObject &extra = {}) const
    {
        QJsonObject device{{QStringLiteral("classId"), kFlickr},
                           {QStringLiteral("instanceId"), m_instanceId},
                           {QStringLiteral("flickrToken"), QLatin1String(PhotoPeer::kToken)},
                           {QStringLiteral("flickrUserName"), QStringLiteral("tester")},
                           {QStringLiteral("IsPublic"), QStringLiteral("1")},
                           {QStringLiteral("SafetyLevel"), QStringLiteral("1")},
                           {QStringLiteral("ContentType"), QStringLiteral("1")},
                           {QStringLiteral("IsHidden"), QStringLiteral("1")},
                           {QStringLiteral("flickrCreatePhotoset"), false}};
        // Entries of `extra` go in last and win over the defaults: the album test turns
        // flickrCreatePhotoset from false to true this way.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            device.insert(it.key(), it.value());
        return device;
    }

    QJsonArray folderInclusion() const
    {
        // The filter is built by the product's own class and then turned to JSON, so the plan
        // carries the form that class writes, not a copy kept by hand here.
        return QJsonArray{toJson(RVDirectoryFilter::directoryFilterWithDirectory(source())->toDictionary(false))};
    }

    QJsonObject properties()
    {
        const Result r = call(QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(m_planId)});
        // The brackets make the answer an array, a form QJsonDocument can always take as a top
        // level. When the call fails and prints nothing, "[]" has no element 0 and the result is
        // an empty object, so a poll simply tries again.
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
    }
    QJsonObject planInfo()
    {
        // The settings as a client is shown them, secrets masked. The tests change a field in this
        // object and send the whole of it back, so it must hold every setting that is to stay.
        const Result r = call(QStringLiteral("BackupPlanInfoForId"), {QStringLiteral("\"%1\"").arg(m_planId)});
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
    }
    bool upToDate()
    {
        // One answer serves all three checks, so they describe the same moment. An empty answer
        // counts as not up to date: a missing BackupState reads as 0, not 2, although the two
        // missing counters would pass as 0.
        const QJsonObject p = properties();
        return p.value(QStringLiteral("BackupState")).toInteger() == 2 && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
               && p.value(QStringLiteral("ScanState")).toInteger() == 0;
    }
    int uploadCalls() const
    {
        int count = 0;
        for (const auto &c : m_peer->state().value(QStringLiteral("calls")).toArray())
            count += c.toString() == QLatin1String("upload");
        return count;
    }
    // Live photos by file name.
    QMap<QString, QJsonObject> liveByName() const
    {
        // Keyed by file name, so two live photos of one name fold into a single entry. Its size
        // therefore counts names; a check for duplicates needs livePhotos, which is keyed by id,
        // or uploadCalls. The id is copied into each photo, as the new key no longer carries it.
        QMap<QString, QJsonObject> out;
        const QJsonObject live = m_peer->livePhotos();
        for (auto it = live.begin(); it != live.end(); ++it) {
            QJsonObject photo = it.value().toObject();
            photo.insert(QStringLiteral("id"), it.key());
            out.insert(photo.value(QStringLiteral("filename")).toString(), photo);
        }
        return out;
    }
    // What the service holds and the end of the daemon's log, for failure messages.
    QString state() const
    {
        QFile log(m_session.root() + QStringLiteral("/var/log/ravlo/Ravlod.log"));
        QByteArray tail;
        // The last 6000 bytes keep a failure message readable. A log that cannot be opened leaves
        // the tail empty.
        if (log.open(QIODevice::ReadOnly))
            tail = log.readAll().right(6000);
        return QString::fromUtf8(QJsonDocument(m_peer->state()).toJson(QJsonDocument::Compact)) + QStringLiteral("\n--- daemon log\n")
               + QString::fromUtf8(tail);
    }

    TestSupport::TemporaryFolder m_folder;
    TestSupport::DaemonSession m_session{m_folder.path()};
    std::unique_ptr<PhotoPeer> m_peer;
    TestSupport::Account m_owner;
    QString m_planId;
    // New for every test. The daemon's record of what was posted is a file of this name, which the
    // first test looks for when it removes the plan.
    const QString m_instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
};

} // namespace

TEST_F(PhotoPlans, AFolderPlanPostsItsPhotosReplacesEditedOnesAndNeverPostsTwiceAfterARestart)
{
    startAll(PhotoPeer::Service::Flickr, {QStringLiteral("--token"), QStringLiteral("token-second")});
    // Only the comma separates tags: "sunset & sea" must arrive as one tag, its spaces and
    // ampersand intact.
    write(QStringLiteral("a.jpg"), QByteArray(120 * 1024, 'a'), "beach,sunset & sea");
    write(QStringLiteral("trip/b.png"), QByteArray(50 * 1024, 'b'));
    write(QStringLiteral("trip/rome/c.jpg"), QByteArray(10 * 1024, 'c'));
    addPlan(QStringLiteral("Photos"), flickrDevice(), folderInclusion());

    ASSERT_TRUE(poll([&] { return liveByName().size() == 3 && upToDate(); })) << state().toStdString();
    auto live = liveByName();
    const QJsonArray tags = live.value(QStringLiteral("a.jpg")).value(QStringLiteral("tags")).toArray();
    // The third tag is not in the file's attribute: it is expected on every posted photo, after
    // the file's own.
    EXPECT_EQ(tags, (QJsonArray{QStringLiteral("beach"), QStringLiteral("sunset & sea"), QStringLiteral("Stashwell")}));
    EXPECT_EQ(live.value(QStringLiteral("b.png")).value(QStringLiteral("contentType")).toString(), QStringLiteral("image/png"));
    EXPECT_EQ(live.value(QStringLiteral("a.jpg")).value(QStringLiteral("is_public")).toString(), QStringLiteral("1"));

    // The token never reaches a client; a change that carries its mask keeps it.
    const QJsonObject device = planInfo().value(QStringLiteral("DeviceInfo")).toObject();
    EXPECT_EQ(device.value(QStringLiteral("flickrToken")).toString(), QLatin1String(RVCredentialMask::kMaskedSecret));
    // The default of true makes a missing key fail the check, where a default of false would let
    // it pass.
    EXPECT_FALSE(device.value(QStringLiteral("notAuthorized")).toBool(true));
    QJsonObject modified = planInfo();
    QJsonObject changedDevice = device;
    // This shows only on photos posted afterwards, which is why it is checked on the edited c.jpg
    // further down.
    changedDevice.insert(QStringLiteral("SafetyLevel"), QStringLiteral("2"));
    modified.insert(QStringLiteral("DeviceInfo"), changedDevice);
    ASSERT_EQ(call(QStringLiteral("ModifyBackupPlanChangeSettings"), {QString::fromUtf8(QJsonDocument(modified).toJson(QJsonDocument::Compact)),
                                                        QStringLiteral("true")})
                  .status,
              0);

    // An edited photo: the new one is posted, then the old one deleted.
    const QString oldId = live.value(QStringLiteral("c.jpg")).value(QStringLiteral("id")).toString();
    write(QStringLiteral("trip/rome/c.jpg"), QByteArray(20 * 1024, 'C'));
    ASSERT_TRUE(poll([&] {
        const auto now = liveByName();
        // The size is what proves the edit arrived. Just after the write the plan may still report
        // itself up to date from the round before, and the old c.jpg keeps the count at 3.
        return now.size() == 3 && now.value(QStringLiteral("c.jpg")).value(QStringLiteral("size")).toInt() == 20 * 1024 && upToDate();
    })) << state().toStdString();
    live = liveByName();
    EXPECT_NE(live.value(QStringLiteral("c.jpg")).value(QStringLiteral("id")).toString(), oldId);
    // The token kept through the masked change posted it, with the changed setting.
    EXPECT_EQ(live.value(QStringLiteral("c.jpg")).value(QStringLiteral("safety_level")).toString(), QStringLiteral("2"));

    // Restarted: a full scan finds everything sent, nothing is posted again.
    const int uploadsBefore = uploadCalls();
    ASSERT_TRUE(m_session.stopDaemon());
    ASSERT_EQ(m_session.startDaemon(), QString());
    ASSERT_TRUE(m_session.verifyPlan(m_owner, m_planId, m_planId)) << state().toStdString();
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    // Leaves time for a late post to show, since the plan can look up to date before a mistaken
    // one begins.
    QThread::msleep(2000);
    // Calls are compared because a second post of the same file would not change the number of
    // names checked next.
    EXPECT_EQ(uploadCalls(), uploadsBefore) << state().toStdString();
    EXPECT_EQ(liveByName().size(), 3);

    // A revoked token: the plan says so; a new token through a settings change resumes.
    ASSERT_TRUE(m_peer->revoke(QLatin1String(PhotoPeer::kToken)));
    // Written after the token was revoked, so this photo is the one that has to meet the refusal.
    write(QStringLiteral("d.jpg"), QByteArray(5000, 'd'));
    ASSERT_TRUE(poll([&] { return planInfo().value(QStringLiteral("DeviceInfo")).toObject().value(QStringLiteral("notAuthorized")).toBool(); }))
        << QJsonDocument(planInfo()).toJson().toStdString();
    EXPECT_FALSE(liveByName().contains(QStringLiteral("d.jpg")));
    QJsonObject reauthorized = planInfo();
    QJsonObject newDevice = reauthorized.value(QStringLiteral("DeviceInfo")).toObject();
    // Real text in place of the mask is taken as a new token; the mask left as it was would have
    // kept the revoked one.
    newDevice.insert(QStringLiteral("flickrToken"), QStringLiteral("token-second"));
    reauthorized.insert(QStringLiteral("DeviceInfo"), newDevice);
    ASSERT_EQ(call(QStringLiteral("ModifyBackupPlanChangeSettings"), {QString::fromUtf8(QJsonDocument(reauthorized).toJson(QJsonDocument::Compact)),
                                                        QStringLiteral("true")})
                  .status,
              0);
    ASSERT_TRUE(poll([&] { return liveByName().contains(QStringLiteral("d.jpg")) && upToDate(); }, 120000)) << state().toStdString();
    EXPECT_TRUE(m_peer->state().value(QStringLiteral("errors")).toArray().isEmpty()) << state().toStdString();
    // No token in the daemon's log.
    QFile log(m_session.root() + QStringLiteral("/var/log/ravlo/Ravlod.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // Both tokens are looked for, as each has been in use and a refusal is a likely moment to log
    // one.
    EXPECT_FALSE(logged.contains(PhotoPeer::kToken));
    EXPECT_FALSE(logged.contains("token-second"));

    // Removing the plan forgets what was posted for it.
    const QString mappingFile = m_session.root() + QStringLiteral("/var/lib/ravlo/Flickr/") + m_instanceId;
    // Seen to exist first, or its absence after the removal would prove nothing. The removal is
    // then polled, because the file may go only after the call has returned.
    EXPECT_TRUE(QFile::exists(mappingFile));
    ASSERT_EQ(call(QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"%1\"").arg(m_planId)}).status, 0);
    EXPECT_TRUE(poll([&] { return !QFile::exists(mappingFile); }, 20000));
}

TEST_F(PhotoPlans, EveryInjectedFailureIsRetriedAndTheOldPhotoStaysUntilItsReplacementIsConfirmed)
{
    startAll(PhotoPeer::Service::Flickr);
    const QStringList names{QStringLiteral("p1.jpg"), QStringLiteral("p2.jpg"), QStringLiteral("p3.jpg"), QStringLiteral("p4.jpg"),
                            QStringLiteral("p5.jpg")};
    // The second character of the name fills the file: p1.jpg is all '1', p2.jpg all '2', so no
    // two files hold the same bytes.
    for (const QString &name : names)
        write(name, QByteArray(30 * 1024, name.at(1).toLatin1()));
    addPlan(QStringLiteral("Faults"), flickrDevice(), folderInclusion());
    ASSERT_TRUE(poll([&] { return liveByName().size() == 5 && upToDate(); })) << state().toStdString();
    // Keeps the first photos' ids, by which the loop below tells an old photo from its
    // replacement.
    const auto before = liveByName();

    // Each edited photo's post meets one failure.
    for (const char *kind : {"html", "noid", "http500", "drop", "fail105"})
        ASSERT_TRUE(m_peer->fault(QStringLiteral("upload"), QLatin1String(kind)));
    // Grows each file from 30 to 40 KB, so the size alone tells a new photo from an old one. Five
    // edits meet the five failures queued above.
    for (const QString &name : names)
        write(name, QByteArray(40 * 1024, name.at(1).toLatin1()));
    // Waits only until the failures have begun to bite, so that the next check falls while retries
    // may still be going on. Ten calls are the five first posts and five more.
    ASSERT_TRUE(poll([&] { return properties().value(QStringLiteral("BackupPlanErrors")).toInteger() > 0
                                  || properties().value(QStringLiteral("FailedFilesCount")).toInteger() > 0
                                  || uploadCalls() >= 10; }))
        << QJsonDocument(properties()).toJson().toStdString();
    // Until a replacement is confirmed the old photo stays.
    for (const QString &name : names) {
        const QString oldId = before.value(name).value(QStringLiteral("id")).toString();
        // Read anew for each name because the daemon goes on working meanwhile. The old photo's
        // absence and the new one's presence are judged on this one snapshot, so a replacement
        // made between two readings cannot look like a loss.
        const auto live = m_peer->livePhotos();
        if (live.contains(oldId))
            continue;
        // Replaced: the new photo is there, complete.
        bool replaced = false;
        for (const auto &photo : live)
            replaced |= photo.toObject().value(QStringLiteral("filename")).toString() == name
                        && photo.toObject().value(QStringLiteral("size")).toInt() == 40 * 1024;
        EXPECT_TRUE(replaced) << name.toStdString() << " lost its photo\n" << state().toStdString();
    }
    // Retried: every photo ends up replaced once, with nothing left behind.
    ASSERT_TRUE(poll([&] {
        const auto now = liveByName();
        if (now.size() != 5)
            return false;
        for (const auto &photo : now)
            if (photo.value(QStringLiteral("size")).toInt() != 40 * 1024)
                return false;
        return upToDate();
    }, 180000)) << state().toStdString();
    // Counted by id this time: a photo posted twice under one name would be hidden by liveByName.
    EXPECT_EQ(m_peer->livePhotos().size(), 5) << state().toStdString();
}

TEST_F(PhotoPlans, AnAlbumPlanPostsItsAlbumsPhotosWithTheLibrarysMetadataAndFollowsAlbumChanges)
{
    startAll(PhotoPeer::Service::Flickr);
    const QString library = source() + QStringLiteral("/Library");
    const QString a = write(QStringLiteral("Library/Originals/a.jpg"), QByteArray(8000, 'a'));
    const QString b = write(QStringLiteral("Library/Originals/b.jpg"), QByteArray(9000, 'b'));
    const QString c = write(QStringLiteral("Library/Originals/c.jpg"), QByteArray(7000, 'c'));
    // Writes the library's data file, with the given photo keys in album 11. Keys 1, 2 and 3 stand
    // for a, b and c; album 12 holds c each time. Only photo 1 has a caption and a keyword, and
    // that keyword is itself a key, "1", which the list of keywords turns into "rome".
    auto albumData = [&](const QStringList &tripKeys) {
        const RVDictionary photos{
            {QStringLiteral("1"), RVDictionary{{QStringLiteral("ImagePath"), a}, {QStringLiteral("MediaType"), QStringLiteral("Image")},
                                               {QStringLiteral("Caption"), QStringLiteral("Colosseum")},
                                               {QStringLiteral("Keywords"), RVArray{QStringLiteral("1")}},
                                               {QStringLiteral("MetaModDateAsTimerInterval"), 300000000.0}}},
            {QStringLiteral("2"), RVDictionary{{QStringLiteral("ImagePath"), b}, {QStringLiteral("MediaType"), QStringLiteral("Image")}}},
            {QStringLiteral("3"), RVDictionary{{QStringLiteral("ImagePath"), c}, {QStringLiteral("MediaType"), QStringLiteral("Image")}}}};
        RVArray keys;
        for (const QString &k : tripKeys)
            keys.append(k);
        const RVDictionary root{{QStringLiteral("Master Image List"), photos},
                                {QStringLiteral("List of Keywords"), RVDictionary{{QStringLiteral("1"), QStringLiteral("rome")}}},
                                {QStringLiteral("List of Albums"),
                                 RVArray{RVDictionary{{QStringLiteral("AlbumId"), 11}, {QStringLiteral("AlbumName"), QStringLiteral("Trips")},
                                                      {QStringLiteral("KeyList"), keys}},
                                         RVDictionary{{QStringLiteral("AlbumId"), 12}, {QStringLiteral("AlbumName"), QStringLiteral("Family")},
                                                      {QStringLiteral("KeyList"), RVArray{QStringLiteral("3")}}}}}};
        const QString path = library + QStringLiteral("/AlbumData.xml");
        ASSERT_TRUE(PropertyList::writeFileAtomically(path, root, 0600));
        // Needed after every write: the file is made by root with mode 0600, so its owner could
        // not read it otherwise.
        give(path);
    };
    albumData({QStringLiteral("1"), QStringLiteral("2")});
    const QJsonObject trips{{QStringLiteral("classId"), QStringLiteral("2CFFF087-70C8-4E93-B1C8-001149475136")},
                            {QStringLiteral("instanceId"), QStringLiteral("ALBUM-11")},
                            {QStringLiteral("name"), QStringLiteral("Trips")},
                            {QStringLiteral("isActive"), true},
                            {QStringLiteral("isInclusion"), true},
                            {QStringLiteral("iPhotoAlbumId"), 11}};
    // The filter of album 12 is there but switched off. It is the only album that holds c.jpg at
    // first, so c must stay unposted although it lies in the same folder as the others.
    QJsonObject family = trips;
    family.insert(QStringLiteral("instanceId"), QStringLiteral("ALBUM-12"));
    family.insert(QStringLiteral("iPhotoAlbumId"), 12);
    family.insert(QStringLiteral("isActive"), false);
    // The relative path is taken from the root directory: source() and "Library/AlbumData.xml"
    // give the very file albumData writes.
    const QJsonObject libraryFilter{{QStringLiteral("classId"), QStringLiteral("859EED78-0B44-4311-99E6-3D7A493DB5BD")},
                                    {QStringLiteral("instanceId"), QStringLiteral("LIBRARY")},
                                    {QStringLiteral("isActive"), true},
                                    {QStringLiteral("isInclusion"), true},
                                    {QStringLiteral("isAndFilter"), false},
                                    {QStringLiteral("iPhotoRootDirectory"), source()},
                                    {QStringLiteral("iPhotoAlbumsDataRelPath"), QStringLiteral("Library/AlbumData.xml")},
                                    {QStringLiteral("children"), QJsonArray{trips, family}}};
    addPlan(QStringLiteral("Albums"),
            flickrDevice({{QStringLiteral("flickrCreatePhotoset"), true},
                          {QStringLiteral("flickriPhotoSmartpickSelected"), true},
                          {QStringLiteral("flickriPhotoAlbumIds"), QJsonArray{11}}}),
            QJsonArray{libraryFilter});

    ASSERT_TRUE(poll([&] { return liveByName().size() == 2 && upToDate(); })) << state().toStdString();
    auto live = liveByName();
    EXPECT_FALSE(live.contains(QStringLiteral("c.jpg")));
    EXPECT_EQ(live.value(QStringLiteral("a.jpg")).value(QStringLiteral("title")).toString(), QStringLiteral("Colosseum"));
    EXPECT_EQ(live.value(QStringLiteral("a.jpg")).value(QStringLiteral("tags")).toArray(),
              (QJsonArray{QStringLiteral("rome"), QStringLiteral("Stashwell")}));
    // Polled apart from the photos, as the photoset may still be filling when they are all posted.
    // The size is tested first, so begin() is not read on an empty object.
    ASSERT_TRUE(poll([&] {
        const QJsonObject sets = m_peer->state().value(QStringLiteral("photosets")).toObject();
        return sets.size() == 1 && sets.begin().value().toObject().value(QStringLiteral("title")).toString() == QStringLiteral("Trips")
               && sets.begin().value().toObject().value(QStringLiteral("photos")).toArray().size() == 2;
    }, 20000)) << state().toStdString();

    // b leaves the album, c joins it: c is posted; b's photo stays on the service and nothing is
    // posted for it again.
    const int uploadsBefore = uploadCalls();
    // No photo is touched here: c.jpg has been on disk all along, so its post can only come from
    // the change in the album file.
    albumData({QStringLiteral("1"), QStringLiteral("3")});
    ASSERT_TRUE(poll([&] { return liveByName().contains(QStringLiteral("c.jpg")) && upToDate(); })) << state().toStdString();
    QThread::msleep(2000);
    live = liveByName();
    EXPECT_EQ(live.size(), 3);
    // Exactly one more call: c once, and neither a nor b again.
    EXPECT_EQ(uploadCalls(), uploadsBefore + 1) << state().toStdString();
    EXPECT_TRUE(m_peer->state().value(QStringLiteral("errors")).toArray().isEmpty()) << state().toStdString();
}

TEST_F(PhotoPlans, ASecondServicePlanPostsIntoTheAlbumNamedAfterThePlan)
{
    startAll(PhotoPeer::Service::Shutterfly);
    write(QStringLiteral("x.jpg"), QByteArray(20000, 'x'));
    // A photo in a subfolder, to show that folders do not count: both photos are expected in the
    // one album named after the plan.
    write(QStringLiteral("y/z.jpg"), QByteArray(30000, 'z'));
    const QJsonObject device{{QStringLiteral("classId"), kShutterfly},
                             {QStringLiteral("email"), QLatin1String(PhotoPeer::kEmail)},
                             {QStringLiteral("password"), QString::fromUtf8(PhotoPeer::kPassword)}};
    addPlan(QStringLiteral("Holidays"), device, folderInclusion());
    ASSERT_TRUE(poll([&] { return liveByName().size() == 2 && upToDate(); })) << state().toStdString();
    for (const auto &photo : liveByName())
        EXPECT_EQ(photo.value(QStringLiteral("album")).toString(), QStringLiteral("Holidays"));
    const QJsonObject shown = planInfo().value(QStringLiteral("DeviceInfo")).toObject();
    EXPECT_EQ(shown.value(QStringLiteral("password")).toString(), QLatin1String(RVCredentialMask::kMaskedSecret));
    EXPECT_TRUE(m_peer->state().value(QStringLiteral("errors")).toArray().isEmpty()) << state().toStdString();
    // Nothing of the password in the daemon's log.
    QFile log(m_session.root() + QStringLiteral("/var/log/ravlo/Ravlod.log"));
    if (log.open(QIODevice::ReadOnly))
        EXPECT_FALSE(log.readAll().contains(QByteArray(PhotoPeer::kPassword)));
}

// An account the service refuses: the owner is told (the plan's login-refused bit), the
// sign-in is not asked again and again, and a corrected password signs in and uploads.
TEST_F(PhotoPlans, ARefusedAccountIsReportedRetriedLessAndACorrectedPasswordUploads)
{
    startAll(PhotoPeer::Service::Shutterfly);
    write(QStringLiteral("x.jpg"), QByteArray(20000, 'x'));
    const QJsonObject device{{QStringLiteral("classId"), kShutterfly},
                             {QStringLiteral("email"), QLatin1String(PhotoPeer::kEmail)},
                             {QStringLiteral("password"), QStringLiteral("not the password")}};
    addPlan(QStringLiteral("Refused"), device, folderInclusion());
    // The errors are a set of bits in one number, so a single one is tested with & and a plan
    // without errors reads as 0.
    const auto errors = [&] { return properties().value(QStringLiteral("BackupPlanErrors")).toInteger(); };
    ASSERT_TRUE(poll([&] { return (errors() & RVPlanError::LoginRefused) != 0; }, 20000)) << QJsonDocument(properties()).toJson().toStdString();
    const auto ticketCalls = [&] {
        int count = 0;
        for (const auto &c : m_peer->state().value(QStringLiteral("calls")).toArray())
            count += c.toString() == QLatin1String("ticket");
        return count;
    };
    // Tried every 1.2 s here without the back-off (a tick of 300 ms): 10 tries in 12 s. With it,
    // the waits double from 2.4 s on.
    const int before = ticketCalls();
    QThread::msleep(12000);
    // With waits of 2.4, 4.8 and 9.6 s the tries fall at 2.4, 7.2 and 16.8 s, so about two fit
    // into the 12 s. A limit of 4 leaves room for a slow machine and is still well below the 10 of
    // a steady retry.
    EXPECT_LE(ticketCalls() - before, 4) << state().toStdString();
    // The bit must outlast the waiting: the owner has to see the refusal between tries as well.
    EXPECT_NE(errors() & RVPlanError::LoginRefused, 0);
    EXPECT_TRUE(liveByName().isEmpty());

    // The corrected password is tried at once: the bit goes and the photo is posted.
    QJsonObject corrected = planInfo();
    QJsonObject newDevice = corrected.value(QStringLiteral("DeviceInfo")).toObject();
    newDevice.insert(QStringLiteral("password"), QString::fromUtf8(PhotoPeer::kPassword));
    corrected.insert(QStringLiteral("DeviceInfo"), newDevice);
    ASSERT_EQ(call(QStringLiteral("ModifyBackupPlanChangeSettings"),
                   {QString::fromUtf8(QJsonDocument(corrected).toJson(QJsonDocument::Compact)), QStringLiteral("true")})
                  .status,
              0);
    ASSERT_TRUE(poll([&] { return liveByName().contains(QStringLiteral("x.jpg")) && upToDate(); }, 30000)) << state().toStdString();
    // The whole number is compared, not just the login bit, so no other error may be left behind
    // either.
    EXPECT_EQ(errors(), 0);
    // Nothing of either password in the daemon's log.
    QFile log(m_session.root() + QStringLiteral("/var/log/ravlo/Ravlod.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_FALSE(logged.contains(QByteArray(PhotoPeer::kPassword)));
    // The refused password counts as a secret too, and it is the one a message about the refusal
    // might quote.
    EXPECT_FALSE(logged.contains("not the password"));
}
