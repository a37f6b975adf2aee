// The restore window with a folder of many files, against the real daemon in user mode.
//
//   bench_restore_window [files=10000] [browse|search]
//     browse: browsing and searching only (no restores);
//     search: searching only, for catalogs too large to open as one folder (200,000 files).
//
// A plan backs up `files` small files through the daemon (one folder of them) and a tenth of
// them then get a second version. In "search" mode the daemon backs up 2,000 of them only
// (backing up 200,000 files through the daemon takes far longer than searching them): while it
// runs, the rest of the catalog is made in the plan's own catalog database by copying the row of
// one backed-up file under the names file-002000.txt ... (same folder, same flags: backed up,
// one version). A search reads nothing else than these rows and the folder mapping, so it meets
// a catalog of `files` files as if they had been backed up; opening a result's versions would
// not (none is opened here). Then:
// 1. Browsing: the window opens the folder; the time to its first and to its last row, and the
//    event loop's latency meanwhile (an event posted every 10 ms; median, p99, max).
// 2. Searching the catalog for a name every file has through the window's search field: time to
//    the first and the last result shown, and the event loop's latency meanwhile.
// 3. Restoring the folder through the window (progress sheet included) against the same
//    recursive restore sent to the daemon directly, each into a fresh folder.
// While the backup runs, the destination is counted every two seconds only (counting 200,000
// stored files takes a while and would slow the daemon it waits for).
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreDestination.h"
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVSearchViewController.h"
#include "tests/app/support/AppDaemon.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/BusTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using BusTestSupport::waitUntil;

namespace {

struct Probe : QObject {
    std::vector<double> delays;
    std::vector<qint64> pending;
    QElapsedTimer clock;
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        delays.push_back(double(clock.nsecsElapsed() - pending.front()) / 1e6);
        pending.erase(pending.begin());
        return true;
    }
};

// Posts an event every 10 ms while running and keeps how late each was handled.
struct LatencySampler {
    Probe probe;
    QTimer ticker;
    LatencySampler()
    {
        probe.clock.start();
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            probe.pending.push_back(probe.clock.nsecsElapsed());
            QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
        });
        ticker.start(10);
    }
    void stop()
    {
        ticker.stop();
        BusTestSupport::spin(50);
    }
};

// Copies the catalog row of file-000000.txt as file-<from>.txt ... file-<to - 1>.txt in the
// plan's catalog (the running daemon's database; its lock is waited for); an error text.
QString fillCatalog(const QString &daemonRoot, const QString &planId, int from, int to)
{
    QString path;
    QDirIterator it(daemonRoot, {planId + QStringLiteral(".db")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        path = it.next();
    if (path.isEmpty())
        return QStringLiteral("no catalog of plan %1 under %2").arg(planId, daemonRoot);
    RVSQLDatabase db(path);
    if (!db.open(RVSQLDatabase::OpenMode::ExistingOnly))
        return db.lastError();
    QStringList names, types, values;
    if (!db.columnsOfTable(QStringLiteral("Files"), &names, &types))
        return db.lastError();
    names.removeAll(QStringLiteral("RecordUID"));
    for (const QString &name : std::as_const(names))
        values.append(name == QLatin1String("Name") ? QStringLiteral("'file-' || printf('%06d', n.k) || '.txt'")
                                                    : QStringLiteral("Files.") + RVSQLDatabase::quoted(name));
    QStringList quotedNames;
    for (const QString &name : std::as_const(names))
        quotedNames.append(RVSQLDatabase::quoted(name));
    const QString sql = QStringLiteral("WITH RECURSIVE n(k) AS (SELECT ? UNION ALL SELECT k + 1 FROM n WHERE k + 1 < ?) "
                                       "INSERT INTO Files (%1) SELECT %2 FROM n, Files WHERE Files.Name = 'file-000000.txt'")
                            .arg(quotedNames.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
    if (!db.beginTransaction() || !db.execute(sql, {from, to}) || !db.commitTransaction())
        return db.lastError();
    auto count = db.query(QStringLiteral("SELECT count(*) FROM Files WHERE Name LIKE 'file-%'"));
    if (!count.next())
        return count.error();
    const RVSQLRow row = count.row();
    if (row.valueAt(0).toInt() != to)
        return QStringLiteral("the catalog holds %1 files, not %2").arg(row.valueAt(0).toInt()).arg(to);
    return {};
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

int countFiles(const QString &folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

void clickContinue()
{
    waitUntil([] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == QLatin1String("restoreQuestion"))
                for (QAbstractButton *b : box->buttons())
                    if (b->objectName() == QLatin1String("continueButton")) {
                        b->click();
                        return true;
                    }
        return false;
    }, 10000);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    const int files = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 10000;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const QString failed = AppTest::startProgramBus();
    if (!failed.isEmpty())
        return std::fprintf(stderr, "bench: %s\n", qPrintable(failed)), 1;
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    qputenv("HOME", home.toUtf8());
    QApplication app(argc, argv);
    RVDaemonProxy::sharedInstance().setReconnectInterval(100);
    if (!AppTest::session().startDaemon().isEmpty() || !waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000))
        return std::fprintf(stderr, "bench: the daemon did not start\n"), 1;

    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool searchOnly = mode == "search";
    const QString base = AppTest::shared()->folder.filePath(QStringLiteral("data"));
    const QString src = base + QStringLiteral("/src"), folder = src + QStringLiteral("/many"), dest = base + QStringLiteral("/dest");
    const auto fileName = [&](int i) {
        const QString in = searchOnly ? folder + QStringLiteral("-%1").arg(i / 10000, 3, 10, QLatin1Char('0')) : folder;
        return in + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
    };
    const int backedUp = searchOnly ? std::min(files, 2000) : files;
    for (int i = 0; i < backedUp; ++i) {
        if (i % 10000 == 0)
            QDir().mkpath(QFileInfo(fileName(i)).path());
        QFile f(fileName(i));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(200 + i % 300, char('a' + i % 26)));
    }
    if (!AppTest::addPlan(QStringLiteral("B1"), QStringLiteral("Bench"), src, dest).isEmpty())
        return std::fprintf(stderr, "bench: no plan\n"), 1;
    // The destination counted now and then: counting a large one often would slow the daemon.
    const auto storedAtLeast = [&](int wanted) {
        QElapsedTimer since;
        return [&, wanted, since]() mutable {
            if (since.isValid() && since.elapsed() < 2000)
                return false;
            since.start();
            return countFiles(dest) >= wanted;
        };
    };
    QElapsedTimer backup;
    backup.start();
    if (!waitUntil(storedAtLeast(backedUp), 7200000))
        return std::fprintf(stderr, "bench: the backup did not finish\n"), 1;
    std::printf("backup of %d files: %.1f s\n", backedUp, backup.elapsed() / 1000.0);
    if (backedUp < files) {
        QElapsedTimer filling;
        filling.start();
        const QString error = fillCatalog(AppTest::session().root(), QStringLiteral("B1"), backedUp, files);
        if (!error.isEmpty())
            return std::fprintf(stderr, "bench: %s\n", qPrintable(error)), 1;
        std::printf("catalog filled to %d files: %.1f s\n", files, filling.elapsed() / 1000.0);
    }
    if (!searchOnly) {
        for (int i = 0; i < files; i += 10) {
            QFile f(fileName(i));
            if (f.open(QIODevice::Append))
                f.write("changed");
        }
        waitUntil(storedAtLeast(files + files / 10), 600000);
    }
    BusTestSupport::spin(2000);

    const auto plan = RVRestoreBackupPlanItem::planInfoFromDictionary(RVDaemonProxy::sharedInstance().backupPlanInfoForId(QStringLiteral("B1")));
    RVRestoreBackupPlanPanelController *window = RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(plan, nullptr);
    window->showWindowCascadingRelativeTo(nullptr);
    RVRestoreBrowser *browser = window->browser();
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    RVRestoreFolderItem *node = nullptr;
    if (searchOnly)
        waitUntil([&] { return !tree->rootItems().isEmpty() && tree->rootItems().first()->isLoaded() && !browser->isRefreshing(); }, 60000);
    else if (!waitUntil([&] { return (node = tree->itemForPath(folder)) != nullptr; }, 60000))
        return std::fprintf(stderr, "bench: the folder did not show\n"), 1;
    QElapsedTimer clock;

    // 1. Browsing the folder.
    if (!searchOnly) {
        LatencySampler sampler;
        clock.start();
        tree->openFolderItem(node);
        double first = -1;
        waitUntil([&] {
            if (first < 0 && node->numberOfFilesInFolder() > 0)
                first = clock.elapsed();
            return node->isLoaded() && tree->pendingRequests() == 0 && node->numberOfFilesInFolder() >= files;
        }, 600000);
        BusTestSupport::spin(300);
        const double last = clock.elapsed();
        sampler.stop();
        const std::vector<double> &delays = sampler.probe.delays;
        std::printf("browse a folder of %d files: first row %.0f ms, last row %.0f ms (%d rows); event-loop latency median %.2f ms, "
                    "p99 %.2f ms, max %.2f ms\n",
                    files, first, last, node->numberOfFilesInFolder(), percentile(delays, 0.5), percentile(delays, 0.99),
                    delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()));
    }

    // 2. Searching.
    {
        LatencySampler sampler;
        clock.restart();
        browser->searchField()->setText(QStringLiteral("file-"));
        QMetaObject::invokeMethod(browser->searchField(), "returnPressed");
        RVSearchViewController *search = browser->searchView();
        double firstResult = -1;
        waitUntil([&] {
            if (firstResult < 0 && search->rootItem() && search->rootItem()->numberOfFilesInFolder() > 0)
                firstResult = clock.elapsed();
            return !search->isSearching();
        }, 1800000);
        const double lastResult = clock.elapsed();
        sampler.stop();
        const std::vector<double> &delays = sampler.probe.delays;
        std::printf("search of a %d-file catalog: first result %.0f ms, last result %.0f ms (%d results); event-loop latency "
                    "median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    files, firstResult, lastResult, search->rootItem() ? search->rootItem()->numberOfFilesInFolder() : 0,
                    percentile(delays, 0.5), percentile(delays, 0.99), delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()));
    }
    browser->searchField()->clear();
    if (mode == "browse" || searchOnly) {
        window->close();
        AppTest::session().stopDaemon();
        return 0;
    }

    // 3. Restoring through the window against the daemon alone.
    const QString throughWindow = base + QStringLiteral("/out-window");
    QDir().mkpath(throughWindow);
    browser->setFolderChooser([&](std::function<void(const QString &)> chosen) { chosen(throughWindow); });
    bool ended = false;
    QObject::connect(browser, &RVRestoreBrowser::restoreEnded, [&] { ended = true; });
    clock.restart();
    browser->handleRestoreDestination(RVRestoreDestination::NewFolder);
    clickContinue();
    waitUntil([&] { return ended; }, 1800000);
    const double windowMs = clock.elapsed();

    const QString direct = base + QStringLiteral("/out-direct");
    QDir().mkpath(direct);
    bool done = false;
    QObject::connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::restoreCompletedNotification,
                     [&](const QString &id) { done = done || id == QLatin1String("bench-direct"); });
    clock.restart();
    RVRestoreSource::forPlan(QStringLiteral("B1"))
        .recursiveRestore(QStringLiteral("bench-direct"), src, direct + QFileInfo(src).path(), {}, nullptr, {}, 10, {}, {}, nullptr,
                          [](const RVDaemonReply &) {});
    waitUntil([&] { return done; }, 1800000);
    const double directMs = clock.elapsed();
    std::printf("restore of %d files: through the window %.0f ms (%d files), the daemon alone %.0f ms (%d files): the window adds %.1f%%\n",
                files, windowMs, countFiles(throughWindow), directMs, countFiles(direct), 100.0 * (windowMs - directMs) / directMs);
    window->close();
    AppTest::session().stopDaemon();
    return 0;
}
