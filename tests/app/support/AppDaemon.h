#pragma once
// The desktop programs' tests: one private bus for the whole test program (the process's
// daemon link is made once and lives as long as the process), and a real daemon in user mode
// on it that each test starts, stops or kills. Plans are added from outside, as ravloctl.

#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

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

// A plan of the internal-disk kind backing `source` up to `destination`, added by this
// process's user through ravloctl. Empty on success, else ravloctl's complaint.
inline QString addPlan(const QString &id, const QString &name, const QString &source, const QString &destination)
{
    QDir().mkpath(source);
    QDir().mkpath(destination);
    const QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                             {QStringLiteral("mountPath"), QStringLiteral("/")},
                             {QStringLiteral("destinationDirectory"), destination},
                             {QStringLiteral("doNotUseRavloPathComponent"), true},
                             {QStringLiteral("keepUpVersions"), true},
                             {QStringLiteral("numberOfVersions"), 2}};
    const QJsonObject plan{
        {QStringLiteral("id"), id},
        {QStringLiteral("Name"), name},
        {QStringLiteral("DeviceInfo"), device},
        {QStringLiteral("InclusionFilters"),
         QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
        {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    const auto r = session().call(std::nullopt, QStringLiteral("AddBackupPlan"),
                                  {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
    return r.status == 0 ? QString() : r.err + r.out;
}

inline QString removePlan(const QString &id)
{
    const auto r = session().call(std::nullopt, QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"%1\"").arg(id)});
    return r.status == 0 ? QString() : r.err + r.out;
}

} // namespace AppTest
