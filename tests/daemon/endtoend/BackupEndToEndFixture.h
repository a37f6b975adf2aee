#pragma once
// Backups end to end: a real daemon in user mode on a private bus, a plan added over the bus by
// a second account, a temporary folder as its destination (internal-disk plug-in). What is
// checked is what a user would see: the copies and version lists on the destination and the
// plan's properties.
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVException.h"
#include "kit/info/RVVersionInfo.h"
#include "platform/values/RVJsonForms.h"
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
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EndToEnd {

const char kTestUser[] = "ravlotest";
const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

using Result = TestSupport::DaemonSession::Result;

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool poll(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Plan definitions go to the daemon in the JSON forms ravloctl reads.
using RVJsonForms::toJson;

class BackupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root to run the plan's owner under a second uid";
        const auto owner = TestSupport::testAccount(kTestUser);
        ASSERT_TRUE(owner) << "cannot create the test user";
        m_owner = *owner;
        m_uid = owner->uid;
        m_gid = owner->gid;
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        ASSERT_TRUE(QDir().mkpath(source()));
        ASSERT_TRUE(QDir().mkpath(destination()));
        giveToUser(source());
        // A plan's destination is a folder its owner may write in.
        giveToUser(destination());

        ASSERT_EQ(m_session.startBus(), QString());
        m_session.setEnvironment(QStringLiteral("RAVLO_CONNECTION_CHECK_MS"), QStringLiteral("300"));
        // RAVLO_DEBUG=1 in the test's environment makes the daemon log its debug lines too.
        if (!qEnvironmentVariableIsEmpty("RAVLO_DEBUG"))
            m_session.setEnvironment(QStringLiteral("RAVLO_DEBUG"), QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(beforeDaemonStarts());
        ASSERT_EQ(m_session.startDaemon(), QString());
        const Result probe = call(QStringLiteral("IsPaused"));
        if (probe.status == 126 || probe.status == 127 || probe.err.contains(QLatin1String("Permission denied")))
            GTEST_SKIP() << "the build tree cannot be run by the test user";
    }

    // Peers the daemon needs on the bus, its environment: after the bus, before the daemon.
    virtual void beforeDaemonStarts() {}

    void TearDown() override
    {
        if (m_session.daemon().state() != QProcess::NotRunning) {
            EXPECT_TRUE(m_session.stopDaemon()) << "the daemon did not stop cleanly on SIGTERM";
        }
    }

    QString daemonLog() const { return m_session.log(); }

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

    // A call made by the plan's owner.
    Result call(const QString &member, const QStringList &args = {})
    {
        return m_session.call(m_owner, member, args);
    }

    void addPlan(const QString &id, const QJsonObject &extraDevice = {}, const QByteArray &password = {})
    {
        m_planId = id;
        m_planName = id;
        const Result r = call(QStringLiteral("AddBackupPlan"), {planJson(id, extraDevice, password)});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }

    // A plan named `id` of the source folder, as ravloctl takes it.
    QString planJson(const QString &id, const QJsonObject &extraDevice = {}, const QByteArray &password = {}) const
    {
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
        return QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    }

    QJsonObject properties()
    {
        const Result r = call(QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(m_planId)});
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
    }
    qint64 property(const char *key) { return properties().value(QLatin1String(key)).toInteger(-1); }

    // The version list the destination keeps for a source file (empty when none can be read);
    // by default in the plan folder of the fixture's own destination.
    std::vector<std::shared_ptr<RVVersionInfo>> versions(const QString &path, const QString &root = QString(),
                                                         const QString &planFolder = QString()) const
    {
        auto fm = RVMountableDeviceFileManager::fileManager();
        fm->setRootPath(root.isEmpty() ? destination() : root);
        fm->setDeviceRootPath(planFolder.isEmpty() ? m_planName : planFolder);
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
    TestSupport::DaemonSession m_session{m_folder.path()};
    TestSupport::Account m_owner;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_planId;
    QString m_planName;
};

} // namespace EndToEnd
