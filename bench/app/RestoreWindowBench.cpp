// The restore window with a folder of many files, against the real daemon in user mode.
//
//   bench_restore_window [files=10000] [browse]   ("browse": browsing and searching only)
//
// A plan backs up one folder of `files` small files (a tenth of them in two versions). Then:
// 1. Browsing: the window opens the folder; the time to its first and to its last row, and the
//    event loop's latency meanwhile (an event posted every 10 ms; median, p99, max).
// 2. Searching the catalog for a name every file has: time to the first and the last result.
// 3. Restoring the folder through the window (progress sheet included) against the same
//    recursive restore sent to the daemon directly, each into a fresh folder.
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

    const QString base = AppTest::shared()->folder.filePath(QStringLiteral("data"));
    const QString src = base + QStringLiteral("/src"), folder = src + QStringLiteral("/many"), dest = base + QStringLiteral("/dest");
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        QFile f(folder + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(200 + i % 300, char('a' + i % 26)));
    }
    if (!AppTest::addPlan(QStringLiteral("B1"), QStringLiteral("Bench"), src, dest).isEmpty())
        return std::fprintf(stderr, "bench: no plan\n"), 1;
    QElapsedTimer backup;
    backup.start();
    if (!waitUntil([&] { return countFiles(dest) >= files; }, 1800000))
        return std::fprintf(stderr, "bench: the backup did not finish\n"), 1;
    std::printf("backup of %d files: %.1f s\n", files, backup.elapsed() / 1000.0);
    for (int i = 0; i < files; i += 10) {
        QFile f(folder + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        if (f.open(QIODevice::Append))
            f.write("changed");
    }
    waitUntil([&] { return countFiles(dest) >= files + files / 10; }, 600000);
    BusTestSupport::spin(2000);

    const auto plan = RVRestoreBackupPlanItem::planInfoFromDictionary(RVDaemonProxy::sharedInstance().backupPlanInfoForId(QStringLiteral("B1")));
    RVRestoreBackupPlanPanelController *window = RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(plan, nullptr);
    window->showWindowCascadingRelativeTo(nullptr);
    RVRestoreBrowser *browser = window->browser();
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    RVRestoreFolderItem *node = nullptr;
    if (!waitUntil([&] { return (node = tree->itemForPath(folder)) != nullptr; }, 60000))
        return std::fprintf(stderr, "bench: the folder did not show\n"), 1;

    // 1. Browsing the folder.
    Probe probe;
    probe.clock.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        probe.pending.push_back(probe.clock.nsecsElapsed());
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
    });
    ticker.start(10);
    QElapsedTimer clock;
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
    ticker.stop();
    BusTestSupport::spin(50);
    std::printf("browse a folder of %d files: first row %.0f ms, last row %.0f ms (%d rows); event-loop latency median %.2f ms, "
                "p99 %.2f ms, max %.2f ms\n",
                files, first, last, node->numberOfFilesInFolder(), percentile(probe.delays, 0.5), percentile(probe.delays, 0.99),
                probe.delays.empty() ? 0.0 : *std::max_element(probe.delays.begin(), probe.delays.end()));

    // 2. Searching.
    clock.restart();
    browser->searchField()->setText(QStringLiteral("file-"));
    QMetaObject::invokeMethod(browser->searchField(), "returnPressed");
    RVSearchViewController *search = browser->searchView();
    double firstResult = -1;
    waitUntil([&] {
        if (firstResult < 0 && search->rootItem() && search->rootItem()->numberOfFilesInFolder() > 0)
            firstResult = clock.elapsed();
        return !search->isSearching();
    }, 600000);
    std::printf("search of a %d-file catalog: first result %.0f ms, last result %.0f ms (%d results)\n", files, firstResult,
                double(clock.elapsed()), search->rootItem() ? search->rootItem()->numberOfFilesInFolder() : 0);
    browser->searchField()->clear();
    if (argc > 2 && QByteArray(argv[2]) == "browse") {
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
