// Restore benchmark.
//
//   bench_restore FOLDER [TOTAL_MB] [FILES]
//
// Lays out a destination in FOLDER/dest as a plan leaves it (each file with its version list),
// FILES files of mixed sizes adding up to about TOTAL_MB (defaults 2048 and 10000), then:
//  1. restores the tree straight from the destination through the restore engine and times it
//     against `cp -a` of the same data (cache dropped before each run when root);
//  2. lists a folder of 10,000 files through the browse request, timed to the last batch.
// FOLDER is removed afterwards.

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/restore/RVRestoreManager.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVVersionInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <atomic>
#include <cstdio>
#include <mutex>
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

void dropCaches()
{
    ::sync();
    if (getuid() == 0) {
        QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
        if (f.open(QIODevice::WriteOnly))
            f.write("3\n");
    }
}

// Writes `count` files below `root` + "/data" with version lists; answers the bytes written.
qint64 layOut(const QString &root, const QString &folder, int count, qint64 totalBytes, bool oneFolder)
{
    auto fm = RVMountableDeviceFileManager::fileManager();
    fm->setRootPath(root);
    auto list = RVFileMetaContent::fileMetaContent();
    list->setDeviceFileManager(fm);
    QRandomGenerator generator(7);
    // Mixed sizes: 90 % small (1-40 KB), 9 % medium (0.2-2 MB), 1 % large (the rest shared).
    std::vector<qint64> sizes(static_cast<size_t>(count));
    qint64 used = 0;
    int large = 0;
    for (int i = 0; i < count; ++i) {
        const int pick = i % 100;
        if (pick < 90)
            sizes[size_t(i)] = 1024 + generator.bounded(40 * 1024);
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_restore FOLDER [TOTAL_MB] [FILES]\n");
        return 1;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const qint64 totalMB = argc > 2 ? QString::fromLatin1(argv[2]).toLongLong() : 2048;
    const int files = argc > 3 ? QString::fromLatin1(argv[3]).toInt() : 10000;
    const QString dest = base + QStringLiteral("/dest");
    QDir(base).removeRecursively();
    QDir().mkpath(dest);

    QElapsedTimer timer;
    timer.start();
    const qint64 bytes = layOut(dest, QStringLiteral("/data"), files, totalMB << 20, false);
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

    // 1. Tree restore against cp -a.
    dropCaches();
    RVRestoreRequestParameters p;
    p.id = QStringLiteral("tree");
    p.type = RVRestoreRecursive;
    p.destinationDevice = handle;
    p.backupPlan = planInfo.toDictionary(false);
    p.path = QStringLiteral("/data");
    p.restorePath = base + QStringLiteral("/restored");
    QDir().mkpath(p.restorePath);
    timer.restart();
    manager.queueRestore(requester, p);
    while (!sink.completed)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double restoreTime = seconds(timer);
    std::printf("restore engine: %.2f s (%.1f MB/s, %.0f files/s), %d failed\n", restoreTime,
                double(bytes) / (1 << 20) / restoreTime, files / restoreTime, int(sink.failed));

    dropCaches();
    timer.restart();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dest + QStringLiteral("/data"), base + QStringLiteral("/copied")});
    const double cpTime = seconds(timer);
    std::printf("cp -a:          %.2f s (%.1f MB/s)\n", cpTime, double(bytes) / (1 << 20) / cpTime);
    std::printf("ratio restore / cp -a: %.2f\n", restoreTime / cpTime);
    QDir(base + QStringLiteral("/restored")).removeRecursively();
    QDir(base + QStringLiteral("/copied")).removeRecursively();
    QDir(dest + QStringLiteral("/data")).removeRecursively();

    // 2. One folder of 10,000 small files through the browse request.
    layOut(dest, QStringLiteral("/flat"), 10000, 10000LL * 4096, true);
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
