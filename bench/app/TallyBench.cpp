// The file tally of a large home folder.
//
//   bench_app_tally [files=200000] [folder]
//
// Makes a tree of `files` small files (200 per folder, folders two levels deep) unless the
// folder holds one already, then:
// 1. the time of `find <tree> -type f | wc -l` and of `du -s <tree>` (warm cache, best of 3),
//    and of the same find at the lowest priority (nice 19), the tally's own;
// 2. the time from handing the tree to an item selection view (the window's own tally, the
//    default exclusions in force) to its final count (best of 3), and the ratios find / tally
//    (on a busy machine the tally, running at the lowest priority, waits for everything else:
//    the ratio against find at the same priority shows what the code does);
// 3. the window's event-loop latency while the tally runs: an event is posted every 10 ms
//    and the time until it is handled is recorded (median, p99, max).
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "kit/Filters/RVDirectoryFilter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double runShell(const QString &command)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command + QStringLiteral(" > /dev/null")});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e6;
}

void makeTree(const QString &root, int files)
{
    if (QFileInfo::exists(root + QStringLiteral("/.complete")))
        return;
    const int perFolder = 200;
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/d%2/e%3").arg(root).arg(i / (perFolder * 50)).arg(i / perFolder);
        if (i % perFolder == 0)
            QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/f%2.txt").arg(folder).arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write("0123456789", 1 + i % 10);
    }
    QFile(root + QStringLiteral("/.complete")).open(QIODevice::WriteOnly);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;
    const QString root = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath() + QStringLiteral("/ravlo-tally-bench");
    std::printf("tree: %s (%d files)\n", qPrintable(root), files);
    makeTree(root, files);

    double find = 1e18, du = 1e18, niceFind = 1e18;
    for (int i = 0; i < 3; ++i) {
        find = std::min(find, runShell(QStringLiteral("find '%1' -type f | wc -l").arg(root)));
        du = std::min(du, runShell(QStringLiteral("du -s '%1'").arg(root)));
        niceFind = std::min(niceFind, runShell(QStringLiteral("nice -n 19 find '%1' -type f | wc -l").arg(root)));
    }

    double best = 1e18;
    std::vector<double> latencies;
    qint64 counted = 0;
    for (int run = 0; run < 3; ++run) {
        RVSelectItemsToBackupController view;
        view.resize(700, 500);
        view.show();
        view.startStatistics();
        auto folder = RVDirectoryFilter::directoryFilterWithDirectory(root);
        QElapsedTimer t;
        t.start();
        view.setInclusions({folder});
        // Probe the event loop while counting.
        QElapsedTimer posted;
        bool waiting = false;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (waiting)
                return;
            waiting = true;
            posted.start();
            QTimer::singleShot(0, [&] {
                latencies.push_back(posted.nsecsElapsed() / 1e6);
                waiting = false;
            });
        });
        probe.start();
        // Wait in the event loop (blocking, as the window does), looking every 2 ms.
        QEventLoop wait;
        QTimer done;
        done.setInterval(2);
        QObject::connect(&done, &QTimer::timeout, &wait, [&] {
            if (!view.fileTally().isScanning())
                wait.quit();
        });
        done.start();
        wait.exec();
        const double ms = t.nsecsElapsed() / 1e6;
        probe.stop();
        best = std::min(best, ms);
        counted = folder->fileTallyNoOfFiles();
        view.close();
    }
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[size_t(p * double(latencies.size() - 1))]; };
    std::printf("find | wc: %.0f ms (at nice 19: %.0f ms), du -s: %.0f ms\n", find, niceFind, du);
    std::printf("tally: %.0f ms to the final count (%lld files counted); ratio find/tally %.2f (both at nice 19: %.2f), "
                "du/tally %.2f\n",
                best, static_cast<long long>(counted), find / best, niceFind / best, du / best);
    std::printf("event loop while counting: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu probes)\n", pct(0.5), pct(0.99),
                latencies.empty() ? 0.0 : latencies.back(), latencies.size());
    return 0;
}
