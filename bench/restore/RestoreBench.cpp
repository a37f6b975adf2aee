// Restore benchmark.
//
//   bench_restore FOLDER [TOTAL_MB] [FILES] [RUNS] [--warm]
//
// Lays out a destination in FOLDER/dest as a plan leaves it (each file with its version list),
// FILES files of mixed sizes adding up to about TOTAL_MB (defaults 2048 and 10000), and beside it
// FOLDER/plain, the same files without their version lists (hard links to the same inodes). Then:
//  1. RUNS times (default 3), each side with the page cache dropped first when root: the tree
//     restored straight from the destination through the restore engine, and `cp -a` of the
//     plain tree; medians reported. The first restore is checked against the data;
//  2. lists a folder of 10,000 files through the browse request, timed to the last batch.
// With --warm the cache is kept (both sides read data just read). The engine logs as the daemon does, into FOLDER/log. FOLDER is removed afterwards.

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/restore/RVRestoreManager.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVVersionInfo.h"
#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

struct NoPlans : RVRestorePlanSource {
    std::shared_ptr<RVRestorePlan> backupPlanForId(const QString &) override { return nullptr; }
};

struct Sink : RVRestoreClientSink {
    void sendToRequester(const RVRestoreRequester &, const RVDictionary &payload) override
    {
        const QString selector = payload.value(QStringLiteral("selector")).toString();
        if (selector.startsWith(QLatin1String("restoreCompletedNotification"))) {
            failed = int(payload.value(QStringLiteral("param4")).toList().size());
            completed = true;
        } else if (selector.startsWith(QLatin1String("directoryContentsNotification"))) {
            files += int(payload.value(QStringLiteral("param2")).toList().size());
            ++batches;
            if (payload.value(QStringLiteral("param4")).toBool())
                lastBatch = true;
        }
    }
    std::atomic<bool> completed{false};
    std::atomic<int> failed{0};
    std::atomic<bool> lastBatch{false};
    std::atomic<int> files{0};
    std::atomic<int> batches{0};
};

bool gWarm = false;

void dropCaches()
{
    if (gWarm)
        return;
    ::sync();
    if (getuid() == 0) {
        QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
        if (f.open(QIODevice::WriteOnly))
            f.write("3\n");
    }
}

enum class Sizes { Mixed, Small };

// Writes `count` files below `root` + `folder` with their version lists, and when `plain` is not
// empty a hard link to each file at the same place below `plain`; answers the bytes written.
qint64 layOut(const QString &root, const QString &plain, const QString &folder, int count, qint64 totalBytes,
              bool oneFolder, Sizes kind)
{
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(root);
    QRandomGenerator generator(7);
    // Mixed sizes: 90 % small (1-40 KB), 9 % medium (0.2-2 MB), 1 % large (the rest shared).
    // Small: 1-4 KB each.
    std::vector<qint64> sizes(static_cast<size_t>(count));
    qint64 used = 0;
    int large = 0;
    for (int i = 0; i < count; ++i) {
        const int pick = i % 100;
        if (kind == Sizes::Small || pick < 90)
            sizes[size_t(i)] = 1024 + generator.bounded(kind == Sizes::Small ? 3 * 1024 : 40 * 1024);
        else if (pick < 99)
            sizes[size_t(i)] = 200 * 1024 + generator.bounded(1800 * 1024);
        else {
            sizes[size_t(i)] = -1;
            ++large;
            continue;
        }
        used += sizes[size_t(i)];
    }
    const qint64 largeSize = large ? std::max<qint64>(1, (totalBytes - used) / large) : 0;
    QByteArray chunk(1 << 20, '\0');
    for (char &c : chunk)
        c = char(generator.bounded(256));
    qint64 written = 0;
    const QDateTime created = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < count; ++i) {
        const qint64 size = sizes[size_t(i)] < 0 ? largeSize : sizes[size_t(i)];
        const QString sub = oneFolder ? folder : folder + QStringLiteral("/d%1/e%2").arg(i / 1000).arg((i / 50) % 20);
        const QString path = sub + QStringLiteral("/f%1.bin").arg(i);
        QDir().mkpath(root + sub);
        QFile f(root + path);
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        for (qint64 left = size; left > 0;) {
            const qint64 n = std::min<qint64>(left, chunk.size());
            chunk[int(i % chunk.size())] = char(i); // no two files alike
            f.write(chunk.constData(), n);
            left -= n;
        }
        f.close();
        written += size;
        if (!plain.isEmpty()) {
            QDir().mkpath(plain + sub);
            if (::link(QFile::encodeName(root + path).constData(), QFile::encodeName(plain + path).constData()) != 0)
                return -1;
        }
        // Each file has a version list of its own, with one version.
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(path);
        auto version = RVVersionInfo::versionInfo();
        version->generateId();
        version->setOriginalPath(path);
        version->setVersionCreationDate(created);
        version->setLastModifiedDate(created);
        version->setOriginalSize(PlistValue::fromUInt64(quint64(size)));
        auto metadata = RVFileMetadataInfo::fileMetadataInfo();
        metadata->generateId();
        metadata->setPOSIXPermissions(PlistValue::fromUInt32(0644));
        version->setMetadata(RVFileMetadataList{metadata});
        list->addVersion(version);
        list->write();
    }
    return written;
}

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// Processor time (user + system) of this process or of its waited-for children.
double cpuSeconds(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    gWarm = args.removeAll(QStringLiteral("--warm")) > 0;
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_restore FOLDER [TOTAL_MB] [FILES] [RUNS] [--warm]\n");
        return 1;
    }
    const QString base = args.at(0);
    const qint64 totalMB = args.size() > 1 ? args.at(1).toLongLong() : 2048;
    const int files = args.size() > 2 ? args.at(2).toInt() : 10000;
    const int runs = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 3;
    const QString dest = base + QStringLiteral("/dest");
    const QString plain = base + QStringLiteral("/plain");
    QDir(base).removeRecursively();
    QDir().mkpath(dest);
    RVLoggerCfg::initLogger(QStringLiteral("bench_restore"), base + QStringLiteral("/log"), false);

    QElapsedTimer timer;
    timer.start();
    const qint64 bytes = layOut(dest, plain, QStringLiteral("/data"), files, totalMB << 20, false, Sizes::Mixed);
    if (bytes < 0) {
        std::fprintf(stderr, "cannot write the destination\n");
        return 1;
    }
    std::printf("laid out %d files, %.1f MB in %.1f s\n", files, double(bytes) / (1 << 20), seconds(timer));

    NoPlans plans;
    Sink sink;
    RVRestoreManager manager(plans, sink);
    manager.start();
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(dest);
    RVRestoreRequester requester{getuid(), QStringLiteral(":bench")};
    const QString handle = manager.registerFileManager(requester, fm, false);
    RVBackupPlanInfo planInfo;
    planInfo.setId(QStringLiteral("BENCH"));

    // 1. Tree restore against cp -a, alternating.
    const double mb = double(bytes) / (1 << 20);
    std::vector<double> restoreTimes, cpTimes;
    bool contentsChecked = false;
    for (int run = 0; run < runs; ++run) {
        dropCaches();
        RVRestoreRequestParameters p;
        p.id = QStringLiteral("tree%1").arg(run);
        p.type = RVRestoreRecursive;
        p.destinationDevice = handle;
        p.backupPlan = planInfo.toDictionary(false);
        p.path = QStringLiteral("/data");
        p.restorePath = base + QStringLiteral("/restored");
        QDir().mkpath(p.restorePath);
        sink.completed = false;
        double cpu = cpuSeconds(RUSAGE_SELF);
        timer.restart();
        manager.queueRestore(requester, p);
        while (!sink.completed)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double restoreTime = seconds(timer);
        cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        restoreTimes.push_back(restoreTime);
        std::printf("run %d restore engine: %.2f s (%.1f MB/s, %.0f files/s, %.2f s of processor), %d failed\n", run + 1,
                    restoreTime, mb / restoreTime, files / restoreTime, cpu, int(sink.failed));
        if (!contentsChecked) {
            contentsChecked = true;
            const int differ = QProcess::execute(QStringLiteral("diff"), {QStringLiteral("-rq"), plain + QStringLiteral("/data"),
                                                                          p.restorePath + QStringLiteral("/data")});
            std::printf("restored tree %s the data\n", differ == 0 ? "matches" : "DIFFERS FROM");
        }
        QDir(p.restorePath).removeRecursively();

        dropCaches();
        cpu = cpuSeconds(RUSAGE_CHILDREN);
        timer.restart();
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), plain + QStringLiteral("/data"), base + QStringLiteral("/copied")});
        const double cpTime = seconds(timer);
        cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        cpTimes.push_back(cpTime);
        std::printf("run %d cp -a:          %.2f s (%.1f MB/s, %.2f s of processor)\n", run + 1, cpTime, mb / cpTime, cpu);
        QDir(base + QStringLiteral("/copied")).removeRecursively();
    }
    const double restoreMedian = median(restoreTimes);
    const double cpMedian = median(cpTimes);
    std::printf("median of %d: restore %.2f s (%.1f MB/s), cp -a %.2f s (%.1f MB/s)\n", runs, restoreMedian,
                mb / restoreMedian, cpMedian, mb / cpMedian);
    std::printf("restore throughput relative to cp -a: %.2f\n", cpMedian / restoreMedian);
    QDir(plain).removeRecursively();
    QDir(dest + QStringLiteral("/data")).removeRecursively();

    // 2. One folder of 10,000 small files through the browse request.
    layOut(dest, QString(), QStringLiteral("/flat"), 10000, 0, true, Sizes::Small);
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking) {
            manager.notificationsTimerCallback();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int run = 0; run < 3; ++run) {
        sink.lastBatch = false;
        sink.files = 0;
        sink.batches = 0;
        timer.restart();
        manager.requestDirectoryContents_forDestinationDevice(requester, QStringLiteral("L%1").arg(run),
                                                              QStringLiteral("/flat"), handle, nullptr, 15);
        while (!sink.lastBatch)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("listing of 10,000 files, run %d: %.3f s to the last batch (%d files in %d batches; timer every 5 ms)\n",
                    run + 1, seconds(timer), int(sink.files), int(sink.batches));
    }
    ticking = false;
    ticker.join();
    manager.stop();
    QDir(base).removeRecursively();
    return 0;
}
