// What only the stand-in server can show: quota, servers that lie or fail, and the browser's
// asynchronous requests with their bounded retries.
#include "tests/kit/filemanagers/webdav/WebDAVFixture.h"

#include "kit/filemanagers/RVWebDAVClient.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVException.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/values/PlistValue.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <condition_variable>
#include <thread>

using namespace WebDAVTest;

namespace {

bool poll(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class Recorder : public RViDiskSessionDelegate {
public:
    void itemsAtAbsolutePath(const QString &path, const QList<QVariantMap> &items) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        listed.append(path);
        last = items;
    }
    void directoryCreatedAtPath(const QString &path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        created.append(path);
    }
    void requestFailedAtPath(const QString &path, const QString &message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        failed.append(path + QStringLiteral(": ") + message);
    }
    int heard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(listed.size() + created.size() + failed.size());
    }
    std::mutex mutex;
    QStringList listed, created, failed;
    QList<QVariantMap> last;
};

class StandInTest : public WebDAVFixture {
protected:
    StandInTest()
        : WebDAVFixture(WebDAVServer::Kind::StandIn)
    {
    }
    qint64 quota() const override { return 10 * 1000 * 1000; }
    int count(const char *method)
    {
        return QJsonDocument::fromJson(m_server.counts()).object().value(QLatin1String(method)).toInt();
    }
    void reset() { m_server.inject(R"({"reset": true})"); }
};

} // namespace

TEST_F(StandInTest, QuotaGivesTheDiskSpace)
{
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("f"), QByteArray(1000, 'x')));
    const auto info = m_manager->diskSpaceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(PlistValue::toUInt64(info->totalDiskSpace()), 10u * 1000 * 1000);
    EXPECT_EQ(PlistValue::toUInt64(info->usedDiskSpace()), 1000u);
    EXPECT_EQ(PlistValue::toUInt64(info->freeDiskSpace()), 10u * 1000 * 1000 - 1000);
}

TEST_F(StandInTest, AStoredSizeThatDiffersFromWhatWasSentFailsTheUpload)
{
    writeFile(local(QStringLiteral("src")), QByteArray(100000, 'a'));
    XorCallbacks any;
    const QByteArray noSize =
        R"({"method": "PROPFIND", "body": "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/Ravlo%20Backups/Plan%3B%20%231%25/.1</D:href><D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>"})";
    const struct {
        const char *what;
        QList<QByteArray> faults;
    } cases[] = {
        {"truncated", {R"({"method": "PUT", "truncate": 10})"}},
        {"truncated, and the HEAD tells yet another size", {R"({"method": "PUT", "truncate": 10})", R"({"method": "HEAD", "length": 100001})"}},
        {"no size", {R"({"method": "HEAD", "status": 405})", noSize}},
        // Last: the server is then held full.
        {"full", {R"({"method": "PUT", "status": 507})"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QByteArray &fault : c.faults)
            m_server.inject(fault);
        EXPECT_THROW(m_manager->upload(local(QStringLiteral("src")), QStringLiteral(".1"), &any), RVException);
        reset();
        EXPECT_EQ(m_manager->fileSize(QStringLiteral("src")), ~uint64_t(0));
    }
    // The same for contents written whole.
    m_server.inject(R"({"method": "PUT", "truncate": 3})");
    EXPECT_FALSE(m_manager->createFile(QStringLiteral("list.plist"), QByteArray("<plist>...</plist>")));
    EXPECT_FALSE(m_manager->existsFile(QStringLiteral("list.plist")));
    EXPECT_TRUE(QDir(served(QString())).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no temporary left";
}

TEST_F(StandInTest, ACopyUnderANewNameIsOnePutAndNothingOfAStoppedOneStaysUnderTheName)
{
    const QByteArray data(300000, 'a');
    writeFile(local(QStringLiteral("src")), data);
    XorCallbacks any;
    ASSERT_TRUE(m_manager->createsNewFilesAtomically());

    // A copy that goes up whole takes its name with its one PUT, and is measured with the list
    // that names it, which goes straight to its name too: one listing of the small folder for
    // both. (The first list of a connection is written once the server was asked whether it
    // keeps "If-None-Match: *": two PUTs and a DELETE of a file of its own.)
    reset();
    m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("whole"), &any);
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("whole.list"), QByteArray("names whole")));
    EXPECT_EQ(readFile(served(QStringLiteral("whole"))), xored(data));
    EXPECT_EQ(readFile(served(QStringLiteral("whole.list"))), QByteArray("names whole"));
    EXPECT_EQ(count("PUT"), 2 + 2);
    EXPECT_EQ(count("DELETE"), 1);
    EXPECT_EQ(count("PROPFIND"), 1);
    EXPECT_EQ(count("MOVE"), 0);

    // In a larger folder each of them is measured with a HEAD, which costs the server less than
    // a PROPFIND and needs no listing of everything beside them.
    for (qsizetype i = 0; i <= RViDiskFileManager::kMeasureByListingAtMost; ++i)
        writeFile(served(QStringLiteral("large/item%1").arg(i)), QByteArray("x"));
    m_manager->connect();
    ASSERT_TRUE(m_manager->existsFile(QStringLiteral("large/item0"))); // the folder listed once
    reset();
    m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("large/whole"), &any);
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("large/whole.list"), QByteArray("names whole")));
    EXPECT_EQ(readFile(served(QStringLiteral("large/whole"))), xored(data));
    EXPECT_EQ(readFile(served(QStringLiteral("large/whole.list"))), QByteArray("names whole"));
    EXPECT_EQ(count("PUT"), 2 + 2);
    EXPECT_EQ(count("HEAD"), 2);
    EXPECT_EQ(count("PROPFIND"), 0);
    EXPECT_EQ(count("MOVE"), 0);

    // Whatever stops it, nothing of it stays under the name, no list that would name it is
    // written, and a listing never shows it.
    const struct {
        const char *what;
        QByteArray faults;
        bool uploadFails;
    } cases[] = {
        {"connection cut while the server wrote it in place", R"({"method": "PUT", "partial": 100000})", true},
        {"refused after part was written", R"({"method": "PUT", "partial": 100000, "status": 500})", true},
        {"no room", R"({"method": "PUT", "status": 507})", true},
        {"stored short and said stored", R"({"method": "PUT", "truncate": 10})", false},
        {"stored one byte short and said stored", R"({"method": "PUT", "truncate": 299999})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        m_server.inject(c.faults);
        if (c.uploadFails) {
            EXPECT_THROW(m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("cut"), &any), RVException);
        } else {
            m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("cut"), &any);
            EXPECT_FALSE(m_manager->createNewFile(QStringLiteral("cut.list"), QByteArray("names cut")));
        }
        reset();
        EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("cut"))));
        EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("cut.list"))));
        m_manager->connect(); // a cut connection counts as a lost session
        ASSERT_TRUE(m_manager->isConnected());
        EXPECT_FALSE(m_manager->existsFile(QStringLiteral("cut")));
        EXPECT_FALSE(m_manager->filesAtPath(QStringLiteral("/")).contains(QStringLiteral("cut")));
    }

    // A name something holds is left as it is, whatever the listings said.
    writeFile(served(QStringLiteral("taken")), QByteArray("someone else's"));
    EXPECT_THROW(m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("taken"), &any), RVException);
    EXPECT_EQ(readFile(served(QStringLiteral("taken"))), QByteArray("someone else's"));
    // The same for a new file written whole: made once, never over what holds the name.
    EXPECT_TRUE(m_manager->createNewFile(QStringLiteral("list"), QByteArray("first")));
    EXPECT_FALSE(m_manager->createNewFile(QStringLiteral("list"), QByteArray("second")));
    EXPECT_FALSE(m_manager->createNewFile(QStringLiteral("taken"), QByteArray("second")));
    EXPECT_EQ(readFile(served(QStringLiteral("list"))), QByteArray("first"));
    EXPECT_EQ(readFile(served(QStringLiteral("taken"))), QByteArray("someone else's"));
    m_server.inject(R"({"method": "PUT", "truncate": 2})");
    EXPECT_FALSE(m_manager->createNewFile(QStringLiteral("list2"), QByteArray("short")));
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("list2"))));
    EXPECT_EQ(QDir(served(QString())).entryList(QDir::Files | QDir::Hidden).size(), 4) << "no temporary left";
}

TEST_F(StandInTest, AFirstListGoesStraightToItsNameOnlyOnAServerThatKeepsTheCondition)
{
    const QByteArray data(5000, 'a');
    writeFile(local(QStringLiteral("src")), data);
    XorCallbacks any;
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the server keeps If-None-Match" : "the server ignores If-None-Match");
        const QString folder = kept ? QStringLiteral("kept/") : QStringLiteral("ignored/");
        ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(folder));
        reset();
        if (!kept)
            m_server.inject(R"({"method": "PUT", "unconditional": true, "count": -1})");
        m_manager->connect(); // asked afresh
        ASSERT_TRUE(m_manager->isConnected());
        for (const QString name : {QStringLiteral("a"), QStringLiteral("b")}) {
            m_manager->uploadToNewName(local(QStringLiteral("src")), folder + name, &any);
            ASSERT_TRUE(m_manager->createNewFile(folder + name + QStringLiteral(".list"), QByteArray("names ") + name.toLatin1()));
            EXPECT_EQ(readFile(served(folder + name + QStringLiteral(".list"))), QByteArray("names ") + name.toLatin1());
        }
        // Asked once (two PUTs, one DELETE), then the copies' PUTs and the lists', which take
        // a MOVE each only where the condition is not kept.
        EXPECT_EQ(count("PUT"), 2 + 4);
        EXPECT_EQ(count("DELETE"), 1);
        EXPECT_EQ(count("MOVE"), kept ? 0 : 2);
        // Never over what holds the name.
        EXPECT_FALSE(m_manager->createNewFile(folder + QStringLiteral("a.list"), QByteArray("over")));
        EXPECT_EQ(readFile(served(folder + QStringLiteral("a.list"))), QByteArray("names a"));
        EXPECT_EQ(QDir(served(folder)).entryList(QDir::Files | QDir::Hidden).size(), 4) << "nothing else left";
    }
    reset();

    // Cut off, refused, or stored short on the way straight to the name: what the name holds
    // decides; no part of the list stays under it, and a list not made takes the copy with it.
    m_manager->connect();
    ASSERT_TRUE(m_manager->isConnected());
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("asked.list"), QByteArray("asks the server first")));
    const QByteArray list("names the copy, and is long enough to be cut");
    const struct {
        const char *what;
        QList<QByteArray> faults;
        bool made;
    } cases[] = {
        {"no answer, not carried out: sent again", {R"({"method": "PUT", "drop": true, "suffix": ".list"})"}, true},
        {"cut off after a part was written: the part goes, the rest is sent again",
         {R"({"method": "PUT", "partial": 10, "suffix": ".list"})"}, true},
        {"cut off every time", {R"({"method": "PUT", "partial": 10, "suffix": ".list", "count": -1})"}, false},
        {"a part written, then refused", {R"({"method": "PUT", "partial": 10, "status": 500, "suffix": ".list"})"}, false},
        {"refused for room", {R"({"method": "PUT", "status": 507, "suffix": ".list"})"}, false},
        {"stored short and said stored", {R"({"method": "PUT", "truncate": 10, "suffix": ".list"})"}, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("c%1").arg(++n);
        m_manager->uploadToNewName(local(QStringLiteral("src")), name, &any);
        for (const QByteArray &fault : c.faults)
            m_server.inject(fault);
        EXPECT_EQ(m_manager->createNewFile(name + QStringLiteral(".list"), list), c.made);
        reset();
        EXPECT_EQ(readFile(served(name + QStringLiteral(".list"))), c.made ? list : QByteArray("<missing>"));
        EXPECT_EQ(QFileInfo::exists(served(name)), c.made) << "a copy no list names goes";
        m_manager->connect(); // a cut connection counts as a lost session
        ASSERT_TRUE(m_manager->isConnected());
        ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("asked%1.list").arg(n), QByteArray("asks the server first")));
    }
}

TEST_F(StandInTest, AServerWhoseHeadTellsNoSizeOrAnotherIsAskedWithAPropfind)
{
    const QByteArray data(5000, 'a');
    writeFile(local(QStringLiteral("src")), data);
    XorCallbacks any;
    const struct {
        const char *what;
        QByteArray fault;
    } cases[] = {
        {"HEAD not allowed", R"({"method": "HEAD", "status": 405})"},
        {"HEAD fails", R"({"method": "HEAD", "status": 500})"},
        {"HEAD tells another size", R"({"method": "HEAD", "length": 3})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        m_server.inject(c.fault);
        EXPECT_NO_THROW(m_manager->upload(local(QStringLiteral("src")), QStringLiteral("copy"), &any));
        EXPECT_EQ(readFile(served(QStringLiteral("copy"))), xored(data));
        EXPECT_EQ(count("HEAD"), 1);
        EXPECT_EQ(count("PROPFIND"), 1);
    }
}

TEST_F(StandInTest, UploadsThatStartTogetherInANewFolderMakeItOnce)
{
    ASSERT_TRUE(m_manager->existsDirectory(QStringLiteral("/")));
    reset();
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (uint32_t i = 0; i < 2 * RViDiskFileManager::kConcurrentUploads; ++i)
        threads.emplace_back([&] { made += m_manager->createRecursiveDirectoryAtPath(QStringLiteral("new/deeper/deepest")) ? 1 : 0; });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(made.load(), int(threads.size()));
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("new/deeper/deepest"))).isDir());
    EXPECT_EQ(count("MKCOL"), 3);
}

TEST_F(StandInTest, HostileListingsAreReadAsNothing)
{
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("real"), QByteArray("x")));
    const QByteArray bodies[] = {
        R"({"method": "PROPFIND", "count": -1, "body": "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x\">]><D:multistatus xmlns:D=\"DAV:\">&e;</D:multistatus>"})",
        R"({"method": "PROPFIND", "count": -1, "body": "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/Ravlo%20Backups/Plan%3B%20%231%25/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response><D:response><D:href>/etc/passwd</D:href><D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response><D:response><D:href>/Ravlo%20Backups/Plan%3B%20%231%25/..%2F..%2Fescape</D:href><D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>"})",
    };
    for (const QByteArray &fault : bodies) {
        m_server.inject(fault);
        EXPECT_TRUE(m_manager->filesAtPath(QStringLiteral("/")).isEmpty());
        reset();
    }
    EXPECT_EQ(m_manager->filesAtPath(QStringLiteral("/")), QStringList{QStringLiteral("real")});
}

TEST_F(StandInTest, AccountCheckThatGetsNoAnswerEndsInTimeAndAnnouncesNothingLate)
{
    RVWebDAVClient::setRequestTimeoutSeconds(2);
    m_server.inject(R"({"method": "PROPFIND", "stall": 6})");
    auto session = RViDiskSession::iDiskSessionWithName(m_server.user(), m_server.password(), QStringLiteral("Rvlo"), m_server.address());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(session->validateCredentials(), RViDiskSession::CredentialsTimeout);
    EXPECT_LT(timer.elapsed(), 10000);
    // The session can go at once: nothing of the check runs on.
    session.reset();
    RVWebDAVClient::setRequestTimeoutSeconds(RVWebDAVClient::kRequestTimeoutSeconds);
    reset();
}

TEST_F(StandInTest, BrowserListingsRetryABoundedNumberOfTimesAndNeverStayPending)
{
    auto session = m_manager->session();
    Recorder recorder;
    session->setDelegate(&recorder);
    reset();
    m_server.inject(R"({"method": "PROPFIND", "status": 500, "count": -1})");
    session->requestItemsFromAbsolutePath(QStringLiteral("/Ravlo Backups"));
    session->requestItemsFromAbsolutePath(QStringLiteral("/Ravlo Backups")); // still pending: not asked twice
    ASSERT_TRUE(poll([&] { return recorder.heard() == 1; }));
    QThread::msleep(300);
    EXPECT_EQ(count("PROPFIND"), RViDiskSession::kListingAttempts);
    ASSERT_EQ(recorder.failed.size(), 1);
    EXPECT_TRUE(recorder.failed.first().contains(QStringLiteral("could not be listed")));

    // Once it has failed it may be asked again, and this time it answers.
    reset();
    session->requestItemsFromAbsolutePath(QStringLiteral("/Ravlo Backups"));
    ASSERT_TRUE(poll([&] { return recorder.heard() == 2; }));
    ASSERT_EQ(recorder.listed, QStringList{QStringLiteral("/Ravlo Backups")});
    ASSERT_EQ(recorder.last.size(), 1);
    EXPECT_EQ(recorder.last.first().value(QStringLiteral("itemName")).toString(), QStringLiteral("Plan; #1%"));
    EXPECT_TRUE(recorder.last.first().value(QStringLiteral("isDirectory")).toBool());

    // A refusal is not asked again.
    m_server.inject(R"({"method": "PROPFIND", "status": 403, "count": -1})");
    session->requestItemsFromAbsolutePath(QStringLiteral("/"));
    ASSERT_TRUE(poll([&] { return recorder.heard() == 3; }));
    EXPECT_EQ(count("PROPFIND"), 2);
    reset();

    // Folder names that would land elsewhere are refused without a request.
    for (const QString &bad : {QStringLiteral("/Ravlo Backups/"), QStringLiteral("/Ravlo Backups/.."), QStringLiteral("/"),
                               QStringLiteral("/a/./b")}) {
        const int before = recorder.heard();
        session->requestDirectoryCreationAtPath(bad);
        ASSERT_TRUE(poll([&] { return recorder.heard() == before + 1; })) << bad.toStdString();
    }
    EXPECT_EQ(count("MKCOL"), 0);
    session->requestDirectoryCreationAtPath(QStringLiteral("/Ravlo Backups/New; folder"));
    ASSERT_TRUE(poll([&] { return recorder.created.size() == 1; }));
    EXPECT_TRUE(QFileInfo(m_server.rootFolder() + QStringLiteral("/Ravlo Backups/New; folder")).isDir());

    // Once the delegate is cleared nothing reaches it.
    session->setDelegate(nullptr);
    const int before = recorder.heard();
    session->requestItemsFromAbsolutePath(QStringLiteral("/Ravlo Backups"));
    QThread::msleep(500);
    EXPECT_EQ(recorder.heard(), before);
}

TEST_F(StandInTest, ARefusedAccountDisconnectsTheManagerOnce)
{
    std::atomic<int> told{0};
    const auto token = RVNotificationCenter::defaultCenter().addObserver(
        QLatin1String(kIDiskTargetFileManagerDisconnected), m_manager.get(), [&](const RVNotification &) { ++told; });
    // Listings are always asked of the server (questions about the folder just made in SetUp
    // are answered from what the manager knows).
    const auto listed = [&] {
        QStringList files, directories;
        return m_manager->listItemsAtPath(QStringLiteral("/"), files, directories);
    };
    m_server.inject(R"({"method": "PROPFIND", "status": 401, "count": 3})");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(listed());
    ASSERT_TRUE(poll([&] { return told.load() > 0; }));
    QThread::msleep(300);
    EXPECT_EQ(told.load(), 1);
    // Connected again, it would tell again.
    m_manager->connect();
    ASSERT_TRUE(m_manager->isConnected());
    m_server.inject(R"({"method": "PROPFIND", "status": 401})");
    EXPECT_FALSE(listed());
    ASSERT_TRUE(poll([&] { return told.load() == 2; }));
    RVNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(StandInTest, ABodyIsSentAgainFromItsStartWhenTheKeptConnectionWasDropped)
{
    // The server reads the request whole and closes the connection without an answer, as one
    // does whose worker died or that gave up on a kept connection: the client library sends the
    // request again on a new connection, from the start of its body.
    const QByteArray data = QByteArray(200000, 'b') + QByteArray(100000, 'c');
    writeFile(local(QStringLiteral("src")), data);
    for (const bool newName : {false, true}) {
        SCOPED_TRACE(newName ? "to a new name" : "over a name");
        const QString name = newName ? QStringLiteral("fresh") : QStringLiteral("again");
        ASSERT_TRUE(m_manager->existsDirectory(QStringLiteral("/"))); // a kept connection
        reset();
        m_server.inject(R"({"method": "PUT", "drop": true})");
        XorCallbacks any;
        EXPECT_NO_THROW(newName ? m_manager->uploadToNewName(local(QStringLiteral("src")), name, &any)
                                : m_manager->upload(local(QStringLiteral("src")), name, &any));
        EXPECT_EQ(readFile(served(name)), xored(data));
        EXPECT_EQ(any.transformed, uint64_t(data.size())) << "every block passed the delegate once";
        EXPECT_EQ(count("PUT"), 2);
    }
    // The same for a body in memory.
    ASSERT_TRUE(m_manager->existsDirectory(QStringLiteral("/")));
    m_server.inject(R"({"method": "PUT", "drop": true})");
    EXPECT_TRUE(m_manager->createFile(QStringLiteral("list"), QByteArray("whole list")));
    EXPECT_EQ(readFile(served(QStringLiteral("list"))), QByteArray("whole list"));
}

TEST_F(StandInTest, RedirectsAreFollowedOnTheSameServerOnly)
{
    // On the same server: followed, and its answer counts.
    m_server.inject(QStringLiteral(R"({"method": "PROPFIND", "status": 301, "location": "https://%1/Ravlo%20Backups/"})")
                        .arg(m_server.address())
                        .toUtf8());
    EXPECT_EQ(m_manager->session()->validateCredentials(), RViDiskSession::CredentialsValid);
    // Anywhere else (another host, port or scheme): not followed, and the account check says no.
    const QStringList elsewhere = {QStringLiteral("https://localhost:%1/").arg(m_server.port()),
                                   QStringLiteral("https://127.0.0.1:1/"), QStringLiteral("http://%1/").arg(m_server.address())};
    for (const QString &location : elsewhere) {
        SCOPED_TRACE(location.toStdString());
        reset();
        m_server.inject(QStringLiteral(R"({"method": "PROPFIND", "status": 301, "location": "%1", "count": -1})").arg(location).toUtf8());
        auto manager = makeManager(m_server.password());
        manager->connect();
        EXPECT_FALSE(manager->isConnected());
        EXPECT_EQ(manager->connectResult(), RViDiskSession::CredentialsFailure);
        EXPECT_EQ(count("PROPFIND"), 1) << "asked once, never again at the other address";
    }
}
