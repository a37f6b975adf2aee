#pragma once
// The desktop programs' tests: one private bus for the whole test program (the process's
// daemon link is made once and lives as long as the process), and a real daemon in user mode
// on it that each test starts, stops or kills. Plans are added from outside, as ravloctl.

#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>

#include <unistd.h>

namespace AppTest {

inline const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

struct Shared {
    TestSupport::TemporaryFolder folder;
    TestSupport::DaemonSession session{folder.path()};
};

inline std::unique_ptr<Shared> &shared()
{
    static std::unique_ptr<Shared> instance;
    return instance;
}

// Starts the program's private bus and points this process at it (before any bus is used).
// Empty on success.
inline QString startProgramBus()
{
    shared() = std::make_unique<Shared>();
    const QString failed = shared()->session.startBus();
    if (!failed.isEmpty())
        return failed;
    const QProcessEnvironment &env = shared()->session.environment();
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "RAVLO_BUS", "RAVLO_ROOT"})
        qputenv(name, env.value(QString::fromLatin1(name)).toUtf8());
    qunsetenv("RAVLO_DBUS_NAME");
    // Destinations are checked often so that a removed folder shows soon.
    shared()->session.setEnvironment(QStringLiteral("RAVLO_CONNECTION_CHECK_MS"), QStringLiteral("300"));
    return {};
}

inline TestSupport::DaemonSession &session() { return shared()->session; }

// Set in the environment of a case that an outer case runs again as another account.
inline constexpr char kInnerRun[] = "RAVLO_APP_TEST_INNER_RUN";
inline bool isInnerRun() { return !qEnvironmentVariableIsEmpty(kInnerRun); }

// Runs this test program again as `account`, on this program's bus and daemon, with only the
// cases matching `filter` (disabled ones included), in `home` (made and given to the account).
// The program's output; `exitCode` gets its exit code.
inline QString runAsAccount(const TestSupport::Account &account, const QString &filter, const QString &home,
                            const QProcessEnvironment &extra, int *exitCode)
{
    QDir().mkpath(home);
    if (::chown(QFile::encodeName(home).constData(), account.uid, account.gid) != 0)
        return QStringLiteral("cannot give %1 to the account").arg(home);
    QProcessEnvironment env = session().environment();
    env.insert(QString::fromLatin1(kInnerRun), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(extra);
    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = TestSupport::DaemonSession::asAccount(
        account, QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
    inner.start(command.first(), command.mid(1));
    if (!inner.waitForFinished(240000)) {
        inner.kill();
        inner.waitForFinished(5000);
    }
    *exitCode = inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : -1;
    return QString::fromLocal8Bit(inner.readAll());
}

// The AddBackupPlan form of a plan of the internal-disk kind backing the folder `source` up to
// `destination`: `device` adds settings to its destination's, `extra` entries to the plan's.
inline QJsonObject planJson(const QString &id, const QString &name, const QString &source, const QString &destination,
                            const QJsonObject &device = {}, const QJsonObject &extra = {})
{
    QJsonObject deviceInfo{{QStringLiteral("classId"), kInternalDisk},
                           {QStringLiteral("mountPath"), QStringLiteral("/")},
                           {QStringLiteral("destinationDirectory"), destination}};
    for (auto it = device.begin(); it != device.end(); ++it)
        deviceInfo.insert(it.key(), it.value());
    QJsonObject plan{
        {QStringLiteral("id"), id},
        {QStringLiteral("Name"), name},
        {QStringLiteral("DeviceInfo"), deviceInfo},
        {QStringLiteral("InclusionFilters"),
         QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
        {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        plan.insert(it.key(), it.value());
    return plan;
}

// Adds `plan` (an AddBackupPlan form) through ravloctl, as `account` or this process's user.
// Empty on success, else ravloctl's complaint.
inline QString addPlanJson(const QJsonObject &plan, const std::optional<TestSupport::Account> &account = std::nullopt)
{
    const auto r = session().call(account, QStringLiteral("AddBackupPlan"),
                                  {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
    return r.status == 0 ? QString() : r.err + r.out;
}

// A plan of the internal-disk kind backing `source` up to `destination` (both made, and given
// to `account` when there is one), added by that account or this process's user through
// ravloctl. Empty on success, else ravloctl's complaint.
inline QString addPlan(const QString &id, const QString &name, const QString &source, const QString &destination,
                       const std::optional<TestSupport::Account> &account = std::nullopt)
{
    QDir().mkpath(source);
    QDir().mkpath(destination);
    if (account) {
        for (const QString &folder : {source, destination})
            if (::chown(QFile::encodeName(folder).constData(), account->uid, account->gid) != 0)
                return QStringLiteral("cannot give %1 to the account").arg(folder);
    }
    return addPlanJson(planJson(id, name, source, destination,
                                {{QStringLiteral("doNotUseRavloPathComponent"), true},
                                 {QStringLiteral("keepUpVersions"), true},
                                 {QStringLiteral("numberOfVersions"), 2}}),
                       account);
}

inline QString removePlan(const QString &id)
{
    const auto r = session().call(std::nullopt, QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"%1\"").arg(id)});
    return r.status == 0 ? QString() : r.err + r.out;
}

} // namespace AppTest
