// Initial backup to a WebDAV server on this machine (lighttpd with its WebDAV module, or with
// --server apache Apache httpd with mod_dav_fs as Debian ships it, its default worker pool; TLS,
// Basic authentication) through the real daemon in user mode, against curl -T of the same files in one
// loop, for three sets of files: 1,000 files of 200 KB (200 MB), 10,000 files of 1 KB, and a tree
// as a user's documents look (2,002 files, 497 MB, names accented, with emoji, of 200 and 255
// bytes, folders three deep), which one curl process (`curl -K`: MKCOL of each folder, then PUT
// of each file, its connection kept) sends as well. For the tree, the floor is shown too: one
// curl process sending again what the daemon left on the server (each copy and its version list,
// with their folders), which is what the stored format itself costs any client.
//
//   bench_webdav FOLDER [--large-only | --small-only | --tree-only] [--no-loop] [--keep] [--workers N,M,...]
//                [--server lighttpd|apache]
//
// The server runs one process by default; --workers takes a list of worker-process counts
// (lighttpd's server.max-worker, 1 for the default) and every set is measured on each in turn, in
// the same run. Beside each time: the server's CPU, as cores on average and the share of 100 ms
// samples in which it kept a whole core busy (one process cannot use more than one core).
//
// For each set: the time from adding the plan until it is up to date with every file stored,
// the same files sent by "curl -T" one after the other (one process per file, the folders made
// beforehand) and by one curl per folder with all its files in one -T list (one connection), the
// ratios curl time / daemon time (1.0: as fast as curl), and the requests the daemon sent per
// file (from the server's access log). The daemon's log is
// FOLDER/root/var/log/ravlo/Ravlod.log; FOLDER is removed afterwards unless --keep is given.

#include "bench/support/BenchFiles.h"
#include "bench/support/ProcessCpu.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QMap>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using BenchFiles::writeFile;
using BenchFiles::poll;

const QString kOnlineDisk = QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352");
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");

qint64 lineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 lines = 0;
    while (!f.atEnd())
        if (f.readLine().endsWith('\n'))
            ++lines;
    return lines;
}

// The requests of an access log (one line each, the request line quoted) after its first
// `from` lines, by method: "PROPFIND 1.02, PUT 2.00, ..." per `files`.
QString requestsByMethod(const QString &path, qint64 from, int files)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QMap<QByteArray, qint64> counts;
    for (qint64 line = 0; !f.atEnd(); ++line) {
        const QByteArray text = f.readLine();
        if (line < from)
            continue;
        const qsizetype quote = text.indexOf('"');
        if (quote >= 0)
            ++counts[text.mid(quote + 1, text.indexOf(' ', quote) - quote - 1)];
    }
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(it.key())).arg(double(it.value()) / files, 0, 'f', 2));
    return parts.join(QStringLiteral(", "));
}


// The machine's load over the last minute, shown with each figure (the machine is shared).
double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// CPU seconds (user and system, all threads) a process has used so far.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold blanks), from the state on.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
    const bool largeOnly = args.removeAll(QStringLiteral("--large-only")) > 0;
    const bool smallOnly = args.removeAll(QStringLiteral("--small-only")) > 0;
    const bool treeOnly = args.removeAll(QStringLiteral("--tree-only")) > 0;
    // Skips the loop of one curl process per file (ten thousand processes take long).
    const bool noLoop = args.removeAll(QStringLiteral("--no-loop")) > 0;
    QList<int> workerCounts{1};
    if (const qsizetype at = args.indexOf(QStringLiteral("--workers")); at >= 0 && at + 1 < args.size()) {
        workerCounts.clear();
        for (const QString &count : args.at(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            workerCounts.append(std::max(1, count.toInt()));
        args.remove(at, 2);
    }
    QString serverName = QStringLiteral("lighttpd");
    if (const qsizetype at = args.indexOf(QStringLiteral("--server")); at >= 0 && at + 1 < args.size()) {
        serverName = args.at(at + 1);
        args.remove(at, 2);
    }
    const bool apache = serverName == QLatin1String("apache");
    if (apache)
        workerCounts = {1}; // its own pool, as Debian configures it
    if (args.isEmpty() || workerCounts.isEmpty() || (!apache && serverName != QLatin1String("lighttpd"))) {
        std::fprintf(stderr, "usage: bench_webdav FOLDER [--large-only | --small-only | --tree-only] [--no-loop] [--keep]"
                             " [--workers N,M,...] [--server lighttpd|apache]\n");
        return 1;
    }
    const QString folder = QDir(args.at(0)).absolutePath();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // Apache's workers run as another account when root starts them.
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    // The server, with an access log for the request counts; started again for each worker count
    // (the same folder, authority and account).
    QProcess server;
    int port = 0;
    const auto startServer = [&](int workers) {
        QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
        serverEnv.insert(QStringLiteral("RAVLO_DAV_ACCESS_LOG"), QStringLiteral("1"));
        if (workers > 1)
            serverEnv.insert(QStringLiteral("RAVLO_DAV_WORKERS"), QString::number(workers));
        server.setProcessEnvironment(serverEnv);
        server.start(apache ? QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/webdav/start-apache.sh")
                            : QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/webdav/start-lighttpd.sh"),
                     {folder + QStringLiteral("/server"), kUser, kPassword});
        port = 0;
        poll([&] {
            server.waitForReadyRead(100);
            const QByteArray line = server.readLine();
            if (line.startsWith("PORT "))
                port = line.mid(5).trimmed().toInt();
            return port != 0 || server.state() == QProcess::NotRunning;
        }, 30000, 10);
        return port != 0;
    };
    const auto stopServer = [&] {
        server.terminate();
        server.waitForFinished(10000);
    };
    if (!startServer(workerCounts.first())) {
        std::fprintf(stderr, "the WebDAV server did not start\n");
        return 1;
    }
    QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString accessLog = folder + QStringLiteral("/server/log/access.log");
    const QString served = folder + QStringLiteral("/server/root");

    TestSupport::DaemonSession session(folder);
    session.setDaemonOutputFile(folder + QStringLiteral("/daemon.out"));
    session.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), folder + QStringLiteral("/server/ca.pem"));
    if (!session.start().isEmpty()) {
        std::fprintf(stderr, "the daemon did not come up; see %s/daemon.out\n", qPrintable(folder));
        return 1;
    }

    struct Set {
        const char *name;
        int files;
        int size;
        int folders;
    };
    std::vector<Set> sets;
    if (!smallOnly && !treeOnly)
        sets.push_back({"large", 1000, 200 * 1024, 10});
    if (!largeOnly && !treeOnly)
        sets.push_back({"small", 10000, 1024, 100});
    if (!largeOnly && !smallOnly)
        sets.push_back({"tree", 2002, 0, 0});
    int status = 0;
    QHash<QString, QStringList> madeFiles; // each set's files, as made for the first worker count
    for (const int workers : std::as_const(workerCounts)) {
    if (workers != workerCounts.first()) {
        stopServer();
        if (!startServer(workers)) {
            std::fprintf(stderr, "the WebDAV server did not start with %d workers\n", workers);
            return 1;
        }
        address = QStringLiteral("127.0.0.1:%1").arg(port);
    }
    if (apache)
        std::printf("== server: Apache httpd, mod_dav_fs, Debian's configuration\n");
    else
        std::printf("== server: lighttpd, %d worker process(es)\n", workers);
    ProcessCpu::Sampler serverCpu(server.processId());
    const auto serverFigures = [](const ProcessCpu::Sampler::Figures &f) {
        return QStringLiteral("server %1 cores, %2 % of samples at a full core")
            .arg(f.cores(), 0, 'f', 2)
            .arg(f.saturatedShare * 100, 0, 'f', 0);
    };
    for (const Set &set : sets) {
        const QString source = folder + QStringLiteral("/src-") + QLatin1String(set.name);
        const bool tree = set.size == 0;
        QStringList files;
        qint64 bytes = 0;
        if (madeFiles.contains(QLatin1String(set.name))) {
            // Made for an earlier worker count: the same files again, in the same order.
            files = madeFiles.value(QLatin1String(set.name));
            for (const QString &path : std::as_const(files))
                bytes += QFileInfo(path).size();
        } else if (tree) {
            for (const QString &relative : BenchFiles::writeMixedTree(source, set.files, 497LL * 1000 * 1000))
                files.append(source + QLatin1Char('/') + relative);
            if (files.size() != set.files)
                return 1;
            for (const QString &path : std::as_const(files))
                bytes += QFileInfo(path).size();
        } else {
            QByteArray data(set.size, '\0');
            for (int i = 0; i < set.files; ++i) {
                const QString path = source + QStringLiteral("/d%1/file%2.bin").arg(i % set.folders).arg(i);
                QDir().mkpath(QFileInfo(path).path());
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
                if (!writeFile(path, data))
                    return 1;
                files.append(path);
            }
            bytes = qint64(set.files) * set.size;
        }
        madeFiles.insert(QLatin1String(set.name), files);
        const double megabytes = double(bytes) / 1e6;

        // The daemon.
        const QString planId = QStringLiteral("WebDAVBench-%1-w%2").arg(QLatin1String(set.name)).arg(workers);
        const QJsonObject device{{QStringLiteral("classId"), kOnlineDisk},
                                 {QStringLiteral("applicationID"), QStringLiteral("Rvlo")},
                                 {QStringLiteral("applicationName"), QStringLiteral("Sorvane")},
                                 {QStringLiteral("userName"), kUser},
                                 {QStringLiteral("password"), kPassword},
                                 {QStringLiteral("host"), address},
                                 {QStringLiteral("destinationDirectory"), QStringLiteral("/daemon")},
                                 {QStringLiteral("doNotUseRavloPathComponent"), true},
                                 {QStringLiteral("keepUpVersions"), true},
                                 {QStringLiteral("numberOfVersions"), 2}};
        const QJsonObject plan{{QStringLiteral("id"), planId},
                               {QStringLiteral("Name"), planId},
                               {QStringLiteral("DeviceInfo"), device},
                               {QStringLiteral("InclusionFilters"),
                                QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
                               {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
        const qint64 requestsBefore = lineCount(accessLog);
        const double loadAtDaemon = loadAverage();
        const double cpuBefore = cpuSeconds(session.daemonPid());
        serverCpu.start();
        QElapsedTimer timer;
        timer.start();
        if (session.ctl({QStringLiteral("call"), QStringLiteral("AddBackupPlan"),
                         QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))})
                .status
            != 0)
            return 1;
        const bool upToDate = poll(
            [&] {
                const QJsonObject p = session.planProperties(planId);
                return p.value(QStringLiteral("BackupState")).toInteger() == 2
                       && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
                       && p.value(QStringLiteral("ScanState")).toInteger() == 0
                       && p.value(QStringLiteral("StoredFilesCount")).toInteger() == set.files;
            },
            3600000, 200);
        const double daemonSeconds = double(timer.elapsed()) / 1000;
        const double daemonCpu = cpuSeconds(session.daemonPid()) - cpuBefore;
        const QString daemonServer = serverFigures(serverCpu.stop());
        if (!upToDate) {
            std::fprintf(stderr, "the %s plan did not come up to date: %s\n", set.name,
                         QJsonDocument(session.planProperties(planId)).toJson().constData());
            status = 1;
            continue;
        }
        const qint64 daemonRequests = lineCount(accessLog) - requestsBefore;
        const QString daemonMethods = requestsByMethod(accessLog, requestsBefore, set.files);
        // What was stored is what was read.
        int wrong = 0;
        for (int i = 0; i < set.files; i += std::max(1, set.files / 50)) {
            QFile a(files.at(i)), b(served + QStringLiteral("/daemon/") + planId + files.at(i));
            if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
                ++wrong;
        }

        if (tree) {
            // One curl process: each folder made, then each file put, on the connection it keeps.
            // `files` pairs a path below `base` with the local file sent there.
            const QByteArray common = "silent\nfail\nuser = \"" + kUser.toUtf8() + ':' + kPassword.toUtf8() + "\"\ncacert = \""
                                      + (folder + QStringLiteral("/server/ca.pem")).toUtf8() + "\"\noutput = /dev/null\n";
            const auto runCurl = [&](const QString &name, const QList<std::pair<QString, QString>> &sent, double *seconds,
                                     qint64 *requests, QString *serverUse) {
                const QString base = QStringLiteral("https://%1/%2").arg(address, name);
                const auto urlOf = [&](const QString &relative) {
                    QByteArray url = base.toUtf8();
                    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
                        url += '/' + QUrl::toPercentEncoding(part);
                    return url;
                };
                QByteArray config;
                QSet<QString> made;
                for (const auto &[relative, localFile] : sent) {
                    QStringList parts = relative.split(QLatin1Char('/'));
                    parts.removeLast();
                    for (qsizetype k = 0; k <= parts.size(); ++k) {
                        const QString dir = parts.mid(0, k).join(QLatin1Char('/'));
                        if (made.contains(dir))
                            continue;
                        made.insert(dir);
                        config += common + "request = MKCOL\nurl = \"" + urlOf(dir) + "/\"\nnext\n";
                    }
                    config += common + "upload-file = \"" + localFile.toUtf8() + "\"\nurl = \"" + urlOf(relative) + "\"\nnext\n";
                }
                config.chop(int(qstrlen("next\n"))); // nothing follows the last operation
                *requests = made.size() + sent.size();
                const QString configFile = folder + QLatin1Char('/') + name + QStringLiteral(".conf");
                if (!writeFile(configFile, config))
                    return false;
                QElapsedTimer curlTimer;
                serverCpu.start();
                curlTimer.start();
                QProcess curl;
                curl.start(QStringLiteral("curl"), {QStringLiteral("-K"), configFile});
                curl.waitForFinished(-1);
                *seconds = double(curlTimer.elapsed()) / 1000;
                *serverUse = serverFigures(serverCpu.stop());
                if (curl.exitCode() != 0) {
                    std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
                    return false;
                }
                return true;
            };
            QList<std::pair<QString, QString>> sources;
            for (const QString &path : std::as_const(files))
                sources.append({path.mid(source.size() + 1), path});
            // The floor: what the daemon left on the server (each copy and its version list, in
            // the plan's folders), sent again the same way; what the stored format costs any client.
            QList<std::pair<QString, QString>> stored;
            const QString planFolder = served + QStringLiteral("/daemon/") + planId;
            qint64 storedBytes = 0;
            for (QDirIterator it(planFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
                const QString path = it.next();
                stored.append({path.mid(planFolder.size() + 1), path});
                storedBytes += QFileInfo(path).size();
            }
            std::sort(stored.begin(), stored.end());
            double curlSeconds = 0, floorSeconds = 0;
            qint64 curlRequests = 0, floorRequests = 0;
            const double loadCurl = loadAverage();
            QString curlServer, floorServer;
            const QString tag = QStringLiteral("-w%1").arg(workers);
            const bool curlDone = runCurl(QStringLiteral("curl-tree") + tag, sources, &curlSeconds, &curlRequests, &curlServer);
            const double loadFloor = loadAverage();
            const bool floorDone =
                curlDone && runCurl(QStringLiteral("floor-tree") + tag, stored, &floorSeconds, &floorRequests, &floorServer);
            if (!curlDone || !floorDone) {
                status = 1;
                continue;
            }
            std::printf("%s set: %d files, %.0f MB\n", set.name, set.files, megabytes);
            std::printf("  daemon: %.2f s (%.1f MB/s), %.2f requests per file, %.2f ms of its CPU per file, %d of the sampled copies"
                        " differ, %s (load %.1f)\n",
                        daemonSeconds, megabytes / daemonSeconds, double(daemonRequests) / set.files, daemonCpu * 1000 / set.files,
                        wrong, qPrintable(daemonServer), loadAtDaemon);
            std::printf("  daemon's requests per file by method: %s\n", qPrintable(daemonMethods));
            std::printf("  curl -K, one process, the source tree (MKCOL + PUT, %.2f requests per file): %.2f s (%.1f MB/s),"
                        " ratio curl time / daemon time %.2f, %s (load %.1f)\n",
                        double(curlRequests) / set.files, curlSeconds, megabytes / curlSeconds, curlSeconds / daemonSeconds,
                        qPrintable(curlServer), loadCurl);
            std::printf("  floor: curl -K, one process, the tree the daemon stored (%lld files, %.0f MB: each copy and its version list,"
                        " MKCOL + PUT, %.2f requests per source file): %.2f s, ratio floor time / daemon time %.2f, %s (load %.1f)\n",
                        static_cast<long long>(stored.size()), double(storedBytes) / 1e6, double(floorRequests) / set.files,
                        floorSeconds, floorSeconds / daemonSeconds, qPrintable(floorServer), loadFloor);
            if (wrong)
                status = 1;
            session.ctl({QStringLiteral("call"), QStringLiteral("RemoveBackupPlan"), QStringLiteral("\"%1\"").arg(planId)});
            continue;
        }

        // curl -T of the same files, one after the other; the folders are made first (not timed).
        QString script = QStringLiteral("set -e\nu='%1:%2'\nca='%3'\nbase='https://%4/curl-%5'\n")
                             .arg(kUser, kPassword, folder + QStringLiteral("/server/ca.pem"), address,
                                  QStringLiteral("%1-w%2").arg(QLatin1String(set.name)).arg(workers));
        script += QStringLiteral("curl -sf --cacert \"$ca\" -u \"$u\" -X MKCOL \"$base/\" >/dev/null\n");
        script += QStringLiteral("for i in $(seq 0 %1); do curl -sf --cacert \"$ca\" -u \"$u\" -X MKCOL \"$base/d$i/\" >/dev/null; done\n")
                      .arg(set.folders - 1);
        // Two ways: one curl process per file (a new connection each), and one per folder with all
        // its files in one -T list (one connection kept, as the daemon keeps its own).
        script += QStringLiteral("start=$(date +%s.%N)\n");
        if (!noLoop)
            script += QStringLiteral("for f in $(find '%1' -type f | sort); do d=$(basename $(dirname $f)); "
                                     "curl -sf --cacert \"$ca\" -u \"$u\" -T \"$f\" \"$base/$d/\" >/dev/null; done\n")
                          .arg(source);
        script += QStringLiteral("middle=$(date +%s.%N)\n");
        script += QStringLiteral("for d in $(ls '%1'); do list=$(find '%1'/$d -type f | sort | paste -sd, -); "
                                 "curl -sf --cacert \"$ca\" -u \"$u\" -T \"{$list}\" \"$base/$d/\" >/dev/null; done\n")
                      .arg(source);
        script += QStringLiteral("end=$(date +%s.%N)\nawk \"BEGIN { print $middle - $start, $end - $middle }\"\n");
        QProcess curl;
        curl.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
        curl.waitForFinished(-1);
        const QStringList times = QString::fromUtf8(curl.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        const double curlKeptSeconds = times.value(1).toDouble();
        const double curlSeconds = times.value(0).toDouble();
        if (curl.exitCode() != 0 || (curlSeconds <= 0 && !noLoop) || curlKeptSeconds <= 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            status = 1;
            continue;
        }
        std::printf("%s set: %d files, %.0f MB\n", set.name, set.files, megabytes);
        std::printf("  daemon: %.1f s (%.1f MB/s), %.1f requests per file, %d of the sampled copies differ\n", daemonSeconds,
                    megabytes / daemonSeconds, double(daemonRequests) / set.files, wrong);
        std::printf("  daemon's requests per file by method: %s\n", qPrintable(daemonMethods));
        if (!noLoop)
            std::printf("  curl -T loop, one process per file: %.1f s (%.1f MB/s), ratio curl time / daemon time %.2f\n",
                        curlSeconds, megabytes / curlSeconds, curlSeconds / daemonSeconds);
        std::printf("  curl -T of each folder's files in one process (connection kept): %.1f s (%.1f MB/s), ratio %.2f\n",
                    curlKeptSeconds, megabytes / curlKeptSeconds, curlKeptSeconds / daemonSeconds);
        if (wrong)
            status = 1;
        session.ctl({QStringLiteral("call"), QStringLiteral("RemoveBackupPlan"), QStringLiteral("\"%1\"").arg(planId)});
    }
    }
    session.stopDaemon();
    server.terminate();
    server.waitForFinished(10000);
    if (!keep)
        QDir(folder).removeRecursively();
    return status;
}
