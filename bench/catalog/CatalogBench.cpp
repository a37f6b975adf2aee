// Measures a plan catalog of many files: the first deep flush of a whole scan, a shallow
// flush of one small folder in the full catalog, a batch of pending files, and the size of
// the file. Usage: bench_catalog [folders] [files-per-folder] [work-folder] [--first-scan [--batch N]]
//
// With --first-scan only the catalog work of a plan's first full scan is measured, made of the
// calls the plan makes while its scanner walks (batches of 1000 folders and files, the work
// handed to the transfers every 5000 files, the flush at the end; --batch sets the batch): its
// time, CPU, and the rows written and statements run per file.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "kit/Utils/crc64.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

QString folderPath(int i)
{
    // 100 top folders, each holding its share of the others: /bench/tNN/dNNNNN
    return QStringLiteral("/bench/t%1/d%2").arg(i % 100, 2, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0'));
}

std::shared_ptr<RVDirectoryItem> folder(const QString &path, const QString &parent)
{
    auto item = RVDirectoryItem::directoryItem();
    item->setParentId(crc_64(parent));
    item->setName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    item->setDirectoryId(crc_64(path));
    item->setPOSIXPermissions(0755);
    item->setLastModifiedDate(700000000);
    return item;
}

std::shared_ptr<RVFileItem> file(const QString &parent, int n, double modified)
{
    auto item = RVFileItem::fileItem();
    item->setParentId(crc_64(parent));
    item->setName(QStringLiteral("file-%1.dat").arg(n));
    item->setPOSIXPermissions(0644);
    item->setOwnerUID(1000);
    item->setOwnerGID(1000);
    item->setLastModifiedDate(modified);
    item->setSize(4096 + n);
    return item;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

double cpuSeconds()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The catalog calls of a plan's first full scan over folders x files, in the plan's order: a
// folder's row is cached when its first file is, batches of 1000 go to the catalog, every
// 5000 files what was listed becomes pending work, and the full scan's flush ends it.
int firstScan(RVBackupDBManager &db, int folders, int filesPerFolder, size_t kBatch)
{
    constexpr size_t kHandOver = 5000;
    RVFSItemArray dirs, files;
    // A first scan into a catalog that holds nothing writes straight into the files and
    // folders tables, the folders of a batch of files before it.
    auto flushDirs = [&] {
        db.insertAddedFSItems(dirs, db.directoriesTable());
        dirs.clear();
    };
    auto flushFiles = [&] {
        flushDirs();
        db.insertAddedFSItems(files, db.filesTable());
        files.clear();
    };
    const qint64 rowsBefore = db.totalChanges(), statementsBefore = db.statementsRun();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    db.beginBulkIntake();
    dirs.push_back(folder(QStringLiteral("/bench"), QStringLiteral("/")));
    for (int t = 0; t < 100; ++t)
        dirs.push_back(folder(QStringLiteral("/bench/t%1").arg(t, 2, 10, QLatin1Char('0')), QStringLiteral("/bench")));
    size_t listed = 0, fed = 0;
    for (int i = 0; i < folders; ++i) {
        const QString path = folderPath(i);
        dirs.push_back(folder(path, path.left(path.lastIndexOf(QLatin1Char('/')))));
        if (dirs.size() == kBatch)
            flushDirs();
        for (int f = 0; f < filesPerFolder; ++f) {
            files.push_back(file(path, f, 700000000));
            ++listed;
            if (files.size() == kBatch)
                flushFiles();
        }
        if (listed - fed >= kHandOver) {
            fed = listed;
            flushFiles();
            flushDirs();
            RVDictionary stats;
            db.deepScanFlushAuxTables(true, nullptr, nullptr, &stats, 2000, false, nullptr, nullptr);
        }
    }
    flushFiles();
    flushDirs();
    QElapsedTimer indexing;
    indexing.start();
    db.endBulkIntake();
    const double indexSeconds = ms(indexing) / 1000;
    RVFSItemArray deletedFiles;
    RVDictionary stats;
    db.deepScanFlushAuxTables(true, &deletedFiles, nullptr, &stats, 2000, false, nullptr, nullptr);
    const double seconds = ms(timer) / 1000;
    const double n = double(listed);
    const uint32_t pending = db.numberOfFSItemsFromTable(db.filesTable(), 0x2, 0);
    std::printf("first scan's catalog work: %.2f s, %.2f s CPU (%.2f us a file), %.2f rows written and %.2f statements "
                "a file; %u files pending (its index built and log copied at its end in %.2f s)\n",
                seconds, cpuSeconds() - cpuBefore, (cpuSeconds() - cpuBefore) / n * 1e6,
                double(db.totalChanges() - rowsBefore) / n, double(db.statementsRun() - statementsBefore) / n, pending,
                indexSeconds);
    return pending == listed ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool firstScanOnly = args.removeAll(QStringLiteral("--first-scan")) > 0;
    size_t intakeBatch = 1000;
    if (const qsizetype at = args.indexOf(QStringLiteral("--batch")); at > 0 && at + 1 < args.size()) {
        intakeBatch = size_t(args.at(at + 1).toUInt());
        args.remove(at, 2);
    }
    argc = int(args.size());
    std::vector<QByteArray> kept;
    for (const QString &a : args)
        kept.push_back(a.toLocal8Bit());
    std::vector<char *> argvKept;
    for (auto &a : kept)
        argvKept.push_back(a.data());
    argv = argvKept.data();
    const int folders = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int filesPerFolder = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir temp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/catalog-bench-XXXXXX") : QString());
    const QString dbPath = temp.filePath(QStringLiteral("DB/plan.db"));

    auto db = RVBackupDBManager::dbManager();
    RVBackupPlanProperties properties;
    db->open(dbPath, properties, false);
    std::printf("catalog: %d folders x %d files = %lld files\n", folders, filesPerFolder,
                static_cast<long long>(folders) * filesPerFolder);
    if (firstScanOnly)
        return firstScan(*db, folders, filesPerFolder, std::max<size_t>(intakeBatch, 1));

    // Scan intake: the scanner's cached batches of 2000 into the scan tables.
    QElapsedTimer timer;
    timer.start();
    RVFSItemArray batch;
    auto flushBatch = [&](const RVFSItemTablePtr &table) {
        db->insertFSItems(batch, table);
        batch.clear();
    };
    batch.push_back(folder(QStringLiteral("/bench"), QStringLiteral("/")));
    for (int t = 0; t < 100; ++t)
        batch.push_back(folder(QStringLiteral("/bench/t%1").arg(t, 2, 10, QLatin1Char('0')), QStringLiteral("/bench")));
    for (int i = 0; i < folders; ++i) {
        const QString path = folderPath(i);
        batch.push_back(folder(path, path.left(path.lastIndexOf(QLatin1Char('/')))));
        if (batch.size() == 2000)
            flushBatch(db->auxDirectoriesTable());
    }
    flushBatch(db->auxDirectoriesTable());
    for (int i = 0; i < folders; ++i) {
        const QString path = folderPath(i);
        for (int f = 0; f < filesPerFolder; ++f) {
            batch.push_back(file(path, f, 700000000));
            if (batch.size() == 2000)
                flushBatch(db->auxFilesTable());
        }
    }
    flushBatch(db->auxFilesTable());
    std::printf("scan intake into the scan tables: %.1f s\n", ms(timer) / 1000);

    // The first deep flush: everything is new.
    timer.restart();
    RVFSItemArray deletedFiles, deletedDirectories;
    RVDictionary stats;
    db->deepScanFlushAuxTables(false, &deletedFiles, &deletedDirectories, &stats, 2000, false, nullptr, nullptr);
    db->clearTables(RVBackupDBManager::AuxFiles | RVBackupDBManager::AuxDirectories);
    std::printf("first deep flush: %.1f s (%u files pending, %llu bytes)\n", ms(timer) / 1000,
                PlistValue::toUInt32(stats.value(RVPendingStatsNotFailedCount)),
                static_cast<unsigned long long>(PlistValue::toUInt64(stats.value(RVPendingStatsNotFailedSize))));

    // A batch of pending files for the transfer thread.
    timer.restart();
    RVFSItemArray pending = db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 5000);
    std::printf("fetch 5000 pending files: %.1f ms (%zu items)\n", ms(timer), pending.size());
    timer.restart();
    const uint32_t count = db->numberOfFSItemsFromTable(db->filesTable(), 0x2, 0x80);
    const uint64_t bytes = db->sizeOfFSItemsFromTable(db->filesTable(), 0x2, 0x80);
    std::printf("count and size of pending files: %.1f ms (%u files, %llu bytes)\n", ms(timer), count,
                static_cast<unsigned long long>(bytes));

    // Shallow flushes of one 10-file folder in the full catalog: one file edited, one added,
    // one gone, the rest unchanged.
    std::vector<double> times;
    for (int round = 0; round < 21; ++round) {
        const QString path = folderPath((round * 4999) % folders);
        RVFSItemArray scanned;
        for (int f = 0; f < filesPerFolder; ++f) {
            if (f == 1)
                continue; // gone
            scanned.push_back(file(path, f, f == 0 ? 800000000 + round : 700000000));
        }
        scanned.push_back(file(path, 1000 + round, 800000000));
        db->insertFSItems(scanned, db->auxFilesTable());
        RVFSItemArray df, dd, ad, ed;
        RVDictionary s;
        timer.restart();
        db->shallowScanFlushAuxTables(path, &df, &dd, &ad, &ed, &s, 2000, false);
        times.push_back(ms(timer));
    }
    std::sort(times.begin(), times.end());
    std::printf("shallow flush of one 10-file folder: median %.2f ms, max %.2f ms (21 rounds)\n", times[times.size() / 2],
                times.back());

    // What the destination holds, one row per file: a batch of uploads recorded with their
    // stored bytes, the rows of every file (as a reattach writes them), and the sum and count
    // read again when the catalog opens.
    timer.restart();
    const std::vector<uint32_t> versionCounts(pending.size(), 2);
    const std::vector<uint64_t> storedBytes(pending.size(), 8192);
    db->setTransferredFilesFlagsInTable(db->filesTable(), pending, versionCounts, {}, {}, storedBytes);
    std::printf("record %zu uploads with their stored bytes: %.1f ms\n", pending.size(), ms(timer));
    timer.restart();
    std::vector<RVStoredFileBytes> rows;
    for (int i = 0; i < folders; ++i) {
        const QString path = folderPath(i);
        for (int f = 0; f < filesPerFolder; ++f) {
            rows.push_back({crc_64(path), QStringLiteral("file-%1.dat").arg(f), uint64_t(4096 + f)});
            if (rows.size() == 5000) {
                db->recordStoredFiles(rows);
                rows.clear();
            }
        }
    }
    db->recordStoredFiles(rows);
    std::printf("stored-file rows of every file, 5000 a transaction: %.1f s (%u files, %llu bytes)\n", ms(timer) / 1000,
                db->storedFilesCount(), static_cast<unsigned long long>(db->storedFilesBytes()));

    // Reopening checkpoints the write-ahead log into the file.
    db->close();
    timer.restart();
    db->open(dbPath, properties, true);
    std::printf("open (stored files summed and counted): %.1f ms (%u files, %llu bytes)\n", ms(timer), db->storedFilesCount(),
                static_cast<unsigned long long>(db->storedFilesBytes()));
    timer.restart();
    db->recountStoredFilesBytes();
    std::printf("sum and count of the stored files alone: %.1f ms\n", ms(timer));
    QFileInfo main(dbPath), wal(dbPath + QStringLiteral("-wal"));
    std::printf("catalog on disk: %.1f MB (+ %.1f MB write-ahead log)\n", double(main.size()) / 1048576.0,
                double(wal.exists() ? wal.size() : 0) / 1048576.0);
    return 0;
}
