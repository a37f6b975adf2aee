// Initial backup of a generated tree (default 10,000 files in 100 folders, about 2 GB of mixed
// sizes) through a plan's transfer manager to a folder on the same disk, against `rsync -a`
// of the same tree. Usage: bench_transfer <work folder> [files] [total MiB]

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

// The plan as the transfer manager sees it, cut down to what a plain copy needs: a database, a
// file manager, a monitor and fixed answers. Most notifications are ignored; the ones that report
// a stored or failed file raise a counter. The counters are atomic, so main() can poll them
// whichever thread the manager calls from.
class BenchPlan : public RVTransferSource {
public:
    std::shared_ptr<RVBackupDBManager> db;
    std::shared_ptr<RVMountableDeviceFileManager> fileManager;
    std::shared_ptr<RVFileMonitor> monitor = std::make_shared<RVFileMonitor>();
    std::atomic<uint64_t> storedFiles{0};
    std::atomic<uint64_t> failed{0};

    std::shared_ptr<RVBackupDBManager> dbManager() override { return db; }
    std::shared_ptr<RVDeviceFileManagement> transferFileManager() override { return fileManager; }
    bool isDestinationConnected() override { return true; }
    int destinationCreatorPermissions() override { return 7; }
    uint32_t maxVersions() override { return 2; }
    // Belongs together with the empty password, the null keys and the unchanged file names below:
    // nothing is encrypted, which keeps the comparison with a plain rsync copy even.
    bool isSecure() override { return false; }
    QByteArray password() override { return {}; }
    std::shared_ptr<const RVPlanKeys> cipherKeys() override { return nullptr; }
    QString mapFilename(const QString &path, bool) override { return path; }
    std::shared_ptr<RVFileMonitor> fileMonitor() override { return monitor; }
    QMap<QString, std::shared_ptr<RVErrorInfo>> failedTransferRecords() override { return {}; }
    void pendingFilesChanged() override {}
    void transferPaused() override {}
    void transferResumed() override {}
    void transferring(const RVTransferInfo &) override {}
    void initialUploadWillBegin() override {}
    void initialUploadCompleted() override {}
    void transferBatchWillBegin() override {}
    void makePersistentBatch() override {}
    void transferBatchCompleted() override {}
    void transferFileAtPath(const QString &, uint64_t, bool, bool, uint64_t) override { ++storedFiles; }
    // Both kinds of failure raise the same counter. main() waits for stored and failed together,
    // so a failed file has to be counted for the wait to end.
    void backupFailed() override { ++failed; }
    void backupFailedNoRetry() override { ++failed; }
    void addToSnapshots(const QDateTime &) override {}
    void backupSucceeded(const QStringList &) override {}
    void backupsFailed(const std::vector<std::shared_ptr<RVErrorInfo>> &, const std::vector<std::shared_ptr<RVErrorInfo>> &) override {}
    void secureTransfersRefused(RVTransferRefusal) override {}
};

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_transfer <work folder> [files] [total MiB]\n");
        return 2;
    }
    // Has to be absolute: the mapping below is built up from the root of the file system, and the
    // mount path is "/".
    const QString work = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int files = argc > 2 ? atoi(argv[2]) : 10000;
    const uint64_t totalMiB = argc > 3 ? strtoull(argv[3], nullptr, 10) : 2048;
    const QString src = work + QStringLiteral("/src");
    // Deletes the given folder with everything in it, here and again at the end, so it must not
    // hold anything worth keeping.
    QDir(work).removeRecursively();
    QDir().mkpath(src);

    // Mixed sizes: 1% of the files hold 80% of the bytes, the rest share the remainder.
    const int large = std::max(1, files / 100);
    const uint64_t total = totalMiB << 20;
    // With the defaults, 100 large files get 17,179,869 bytes each and the other 9,900 average
    // 43,383 bytes.
    const uint64_t largeSize = total * 8 / 10 / uint64_t(large);
    const uint64_t smallMean = total * 2 / 10 / uint64_t(files - large);
    // The fixed seed makes sizes and contents the same on every run.
    std::mt19937_64 rng(42);
    QByteArray block(1 << 20, '\0');
    for (auto &c : block)
        c = char(rng());
    QStringList folders;
    uint64_t written = 0;
    for (int i = 0; i < files; ++i) {
        const QString folder = src + QStringLiteral("/d%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        // Folders hold 100 files each and are made when their first file comes up, so file 250
        // goes into d002.
        if (i % 100 == 0) {
            QDir().mkpath(folder);
            folders << folder;
        }
        // The last file of a folder is the large one, for as many folders as there are large
        // files. The others get 1 to 2 * smallMean bytes, which averages out near smallMean.
        const uint64_t size = i % 100 == 99 && i / 100 < large ? largeSize : 1 + rng() % (2 * smallMean);
        QFile f(folder + QStringLiteral("/f%1.bin").arg(i));
        f.open(QIODevice::WriteOnly);
        for (uint64_t left = size; left > 0;) {
            const qint64 n = qint64(std::min<uint64_t>(left, uint64_t(block.size())));
            block[0] = char(i);
            // Starting 0 to 6 bytes into the block varies the contents between files. Writing at
            // most block size - 7 bytes at a time keeps offset plus length inside the block; a
            // large file of the default size takes 17 such writes.
            f.write(block.constData() + (i % 7), std::min<qint64>(n, block.size() - 7));
            left -= uint64_t(std::min<qint64>(n, block.size() - 7));
        }
        written += size;
    }
    // Puts the new tree on the disk first, so its pending writes do not slow the timed copy.
    sync();
    std::printf("tree: %d files, %.1f MiB\n", files, double(written) / 1048576.0);

    // The catalog holds every file as new and pending, as after the first scan.
    RVDirectoryMapping mapping{QString()};
    QString prefix;
    // Adds each ancestor from the top down, so a directory comes after its parent: for /a/b/src
    // these are /a, /a/b and /a/b/src. The generated folders follow.
    for (const QString &part : src.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        mapping.addDirectoryWithPath(prefix);
    }
    for (const QString &folder : folders)
        mapping.addDirectoryWithPath(folder);
    BenchPlan plan;
    plan.db = RVBackupDBManager::dbManager();
    RVBackupPlanProperties properties;
    plan.db->open(work + QStringLiteral("/DB/plan.db"), properties, false);
    RVFSItemArray items;
    uint64_t bytes = 0;
    for (const QString &folder : folders)
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            auto item = RVFSAttributesUtils::fileItemWithPath(folder + QLatin1Char('/') + name);
            // The id is asked for after the folder has been added to the mapping above.
            item->setParentId(RVDirectoryMapping::directoryIdForPath(folder));
            uint32_t flags = 0;
            // Marks the file as still to be backed up; the flags start from 0, so no other bit is
            // set.
            RVFSAttributesUtils::setBackupFlagsIsPending(flags, true);
            item->setBackupFlags(flags);
            // The sum of the catalog's sizes. It is announced to the manager as pending and later
            // serves as the amount of data for both throughput figures.
            bytes += item->size();
            items.push_back(item);
        }
    plan.db->insertFSItems(items, plan.db->filesTable());
    plan.fileManager = std::make_shared<RVMountableDeviceFileManager>();
    plan.fileManager->setRootPath(work + QStringLiteral("/dest"));
    plan.fileManager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
    plan.fileManager->setMountPath(QStringLiteral("/"));
    plan.fileManager->setMaxFilePathLength(4096);
    QDir().mkpath(work + QStringLiteral("/dest"));

    // Declared after the plan and the mapping whose addresses it is given, so it is destroyed
    // before them.
    RVTransferManager manager;
    manager.setBackupPlan(&plan);
    manager.setDirectoryMapping(&mapping);
    // The count and size of the pending files are announced before start(), matching the rows just
    // inserted.
    manager.incPendingNotFailed(uint32_t(items.size()), bytes);
    QElapsedTimer timer;
    timer.start();
    manager.start();
    // Ends when every item has been reported as stored or failed, with no time limit. Polling
    // every 2 ms can add about that much to the measured time.
    while (plan.storedFiles.load() + plan.failed.load() < items.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken as soon as the last file is reported. The second figure also covers abort() and the
    // sync, as data may still be waiting in the page cache.
    const double managerSeconds = seconds(timer);
    manager.abort();
    sync();
    const double managerSyncSeconds = seconds(timer);

    timer.restart();
    // The slash after the source makes rsync copy the folder's contents rather than the folder
    // itself. execute() waits for rsync to end.
    const int rc = QProcess::execute(QStringLiteral("rsync"), {QStringLiteral("-a"), src + QLatin1Char('/'), work + QStringLiteral("/rsync/")});
    const double rsyncSeconds = seconds(timer);
    sync();
    const double rsyncSyncSeconds = seconds(timer);
    // execute() answers -2 when rsync cannot be started and -1 when it crashes, otherwise its exit
    // code.
    if (rc != 0) {
        std::fprintf(stderr, "rsync failed (%d)\n", rc);
        return 1;
    }
    const double mib = double(bytes) / 1048576.0;
    std::printf("transfer manager: %.2f s (%.2f s with sync), %.1f MiB/s, %llu stored, %llu failed\n", managerSeconds,
                managerSyncSeconds, mib / managerSeconds, (unsigned long long)plan.storedFiles.load(),
                (unsigned long long)plan.failed.load());
    std::printf("rsync -a:         %.2f s (%.2f s with sync), %.1f MiB/s\n", rsyncSeconds, rsyncSyncSeconds, mib / rsyncSeconds);
    // The rsync time is on top, so a value above 1 means the manager was faster: 6 s against 4 s
    // prints 1.50. The MiB/s figures above leave the sync out, this ratio includes it.
    std::printf("throughput ratio (manager / rsync, with sync): %.2f\n", rsyncSyncSeconds / managerSyncSeconds);
    QDir(work).removeRecursively();
    return 0;
}
