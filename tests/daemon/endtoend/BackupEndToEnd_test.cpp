// Backups end to end: a real daemon in user mode on a private bus, a plan added over the bus by
// a second account, a temporary folder as its destination (internal-disk plug-in). What is
// checked is what a user would see: the copies and version lists on the destination and the
// plan's properties.
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVException.h"
#include "kit/info/RVVersionInfo.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kTestUser[] = "ravlotest";
const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

struct Result {
    int status = -1;
    QString out;
    QString err;
};

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool poll(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

QJsonValue toJson(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant &e : v.toList())
            a.append(toJson(e));
        return a;
    }
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        return v.toString();
    default:
        return v.toLongLong();
    }
}

class BackupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root to run the plan's owner under a second uid";
        struct passwd *pw = getpwnam(kTestUser);
        if (!pw) {
            QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                          QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                                          QString::fromLatin1(kTestUser)});
            pw = getpwnam(kTestUser);
        }
        ASSERT_NE(pw, nullptr) << "cannot create the test user";
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        ASSERT_TRUE(QDir().mkpath(source()));
        ASSERT_TRUE(QDir().mkpath(destination()));
        giveToUser(source());

        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_folder.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address")});
        ASSERT_TRUE(m_bus.waitForStarted());
        ASSERT_TRUE(m_bus.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_env.insert(QStringLiteral("RAVLO_BUS"), QStringLiteral("session"));
        m_env.insert(QStringLiteral("RAVLO_ROOT"), m_folder.filePath(QStringLiteral("root")));
        m_env.insert(QStringLiteral("RAVLO_CONNECTION_CHECK_MS"), QStringLiteral("300"));
        m_env.remove(QStringLiteral("RAVLO_DBUS_NAME"));

        m_daemon.setProcessEnvironment(m_env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedChannels);
        m_daemon.start(QStringLiteral(RAVLO_BINARY_DIR "/bin/KXRavlod"), {});
        ASSERT_TRUE(m_daemon.waitForStarted());
        ASSERT_EQ(run(false, {QStringLiteral("wait"), QStringLiteral("20")}).status, 0);
        const Result probe = call(QStringLiteral("IsPaused"));
        if (probe.status == 126 || probe.status == 127 || probe.err.contains(QLatin1String("Permission denied")))
            GTEST_SKIP() << "the build tree cannot be run by the test user";
    }

    void TearDown() override
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(30000))
                m_daemon.kill();
            EXPECT_EQ(m_daemon.exitStatus(), QProcess::NormalExit) << "the daemon did not stop cleanly on SIGTERM";
        }
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    QString source() const { return m_folder.filePath(QStringLiteral("src")); }
    QString destination() const { return m_folder.filePath(QStringLiteral("dest")); }
    // Where the destination keeps the current copy of a source file.
    QString copyOf(const QString &path) const { return destination() + QLatin1Char('/') + m_planName + path; }

    void giveToUser(const QString &path) const
    {
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), m_uid, m_gid), 0);
    }

    void write(const QString &path, const QByteArray &data) const
    {
        QDir().mkpath(QFileInfo(path).path());
        for (QString folder = QFileInfo(path).path(); folder.startsWith(source()); folder = QFileInfo(folder).path())
            giveToUser(folder);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        giveToUser(path);
    }

    Result run(bool asUser, const QStringList &args)
    {
        QStringList command;
        if (asUser)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(m_uid)
                    << QStringLiteral("--regid=%1").arg(m_gid) << QStringLiteral("--init-groups") << QStringLiteral("--");
        command << QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl") << QStringLiteral("--daemon-uid") << QStringLiteral("0")
                << args;
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(command.first(), command.mid(1));
        p.waitForFinished(30000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // A call made by the plan's owner.
    Result call(const QString &member, const QStringList &args = {})
    {
        return run(true, QStringList{QStringLiteral("call"), member} + args);
    }

    void addPlan(const QString &id, const QJsonObject &extraDevice = {}, const QByteArray &password = {})
    {
        m_planId = id;
        m_planName = id;
        QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                           {QStringLiteral("mountPath"), QStringLiteral("/")},
                           {QStringLiteral("destinationDirectory"), destination()},
                           {QStringLiteral("doNotUseRavloPathComponent"), true},
                           {QStringLiteral("keepUpVersions"), true},
                           {QStringLiteral("numberOfVersions"), 2}};
        for (auto it = extraDevice.begin(); it != extraDevice.end(); ++it)
            device.insert(it.key(), it.value());
        QJsonObject plan{{QStringLiteral("id"), id},
                         {QStringLiteral("Name"), id},
                         {QStringLiteral("DeviceInfo"), device},
                         {QStringLiteral("InclusionFilters"),
                          QJsonArray{toJson(RVDirectoryFilter::directoryFilterWithDirectory(source())->toDictionary(false))}},
                         {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
        if (!password.isEmpty())
            plan.insert(QStringLiteral("Password"), toJson(password));
        const Result r = call(QStringLiteral("AddBackupPlan"), {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }

    QJsonObject properties()
    {
        const Result r = call(QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(m_planId)});
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
    }
    qint64 property(const char *key) { return properties().value(QLatin1String(key)).toInteger(-1); }

    // The version list the destination keeps for a source file (empty when none can be read).
    std::vector<std::shared_ptr<RVVersionInfo>> versions(const QString &path) const
    {
        auto fm = RVMountableDeviceFileManager::fileManager();
        fm->setRootPath(destination());
        fm->setDeviceRootPath(m_planName);
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(path);
        try {
            list->read();
        } catch (const RVException &) {
            return {};
        }
        return list->versions();
    }

    // Contents of the older copies of a source file kept beside its current copy.
    QSet<QByteArray> olderCopies(const QString &path) const
    {
        QSet<QByteArray> contents;
        const QFileInfo current(copyOf(path));
        const QStringList names = QDir(current.path()).entryList(QDir::Files);
        for (const QString &name : names)
            if (name != current.fileName() && !name.endsWith(QLatin1String(".plist")) && name.contains(current.completeBaseName()))
                contents.insert(readAll(current.path() + QLatin1Char('/') + name));
        return contents;
    }

    bool upToDate()
    {
        const QJsonObject p = properties();
        return p.value(QStringLiteral("BackupState")).toInteger() == 2 && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
               && p.value(QStringLiteral("ScanState")).toInteger() == 0;
    }

    TestSupport::TemporaryFolder m_folder;
    QProcess m_bus;
    QProcess m_daemon;
    QProcessEnvironment m_env;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_planId;
    QString m_planName;
};

} // namespace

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
    ASSERT_TRUE(poll([&] { return !QFile::exists(copyOf(removed)); })) << "automatic deletion did not run";

    // ... one its owner can no longer list keeps them, through a full rescan too.
    const QByteArray folder = QFile::encodeName(source() + QStringLiteral("/private"));
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    ASSERT_EQ(call(QStringLiteral("VerifyBackupPlan"), {QStringLiteral("\"%1\"").arg(m_planId)}).status, 0);
    QThread::msleep(3000);
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    EXPECT_TRUE(QFile::exists(copyOf(kept)));
    EXPECT_EQ(versions(kept).size(), 1u);
}
