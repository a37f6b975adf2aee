#pragma once
// Steps the desktop programs' end-to-end tests take around a backup made by the real daemon:
// files written and read, a copy waited for on the destination, a deletion waited for in the
// daemon's catalog, and a new computer (the daemon started again with none of its records).
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreSource.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

namespace BackupSteps {

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes `data` to `path` (its folders made); false when it could not.
inline bool write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A copy of `original` below `destination` holds `data` (the version list's copy, not the list).
inline bool storedWith(const QString &destination, const QString &original, const QByteArray &data)
{
    QDirIterator it(destination, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next().endsWith(original) && readAll(it.filePath()) == data)
            return true;
    return false;
}

inline bool waitStored(const QString &destination, const QString &original, const QByteArray &data, int timeoutMs = 30000)
{
    return BusTestSupport::waitUntil([&] { return storedWith(destination, original, data); }, timeoutMs);
}

// The copy is stored and the plan reads up to date, as the user sees it: every copy made is
// recorded, so the backup's listings (its days, folders and versions) show it. The copy alone
// is on the destination before its record is made.
inline bool waitBackedUp(const QString &planId, const QString &destination, const QString &original, const QByteArray &data,
                         int timeoutMs = 30000)
{
    return waitStored(destination, original, data, timeoutMs) && AppTest::session().waitForPlanUpToDate(planId, timeoutMs);
}

// The daemon's catalog of `planId` has a file named `name` as deleted (a search for deleted
// files finds it).
inline bool waitDeleted(const QString &planId, const QString &name, int timeoutMs = 60000)
{
    static int searches = 0;
    return BusTestSupport::waitUntil([&] {
        bool found = false, done = false;
        const QString id = QStringLiteral("deleted-") + QString::number(++searches);
        QObject context;
        QObject::connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::searchResultsNotification, &context,
                         [&](const QString &requestId, const RVArray &files, bool last) {
                             if (requestId != id)
                                 return;
                             found = found || !files.isEmpty();
                             done = done || last;
                         });
        RVRestoreSource::forPlan(planId).search(id, name, 1, &context);
        BusTestSupport::waitUntil([&] { return done; }, 5000);
        return found;
    }, timeoutMs);
}

// A new computer: the daemon starts again with none of its records. Empty on success.
inline QString newComputer()
{
    AppTest::session().killDaemon();
    if (!BusTestSupport::waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 10000))
        return QStringLiteral("the application still sees the daemon that was stopped");
    QDir(AppTest::session().root()).removeRecursively();
    if (const QString failed = AppTest::session().startDaemon(); !failed.isEmpty())
        return failed;
    if (!BusTestSupport::waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000))
        return QStringLiteral("the application did not reach the new daemon");
    return {};
}

// The visible top-level window of type T (named `name` when given).
template <typename T>
T *shown(const char *name = nullptr)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible() && (!name || t->objectName() == QLatin1String(name)))
            return t;
    return nullptr;
}

} // namespace BackupSteps
