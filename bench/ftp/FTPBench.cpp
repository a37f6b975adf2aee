// The first backup of a plan to an FTP server on loopback, through the real daemon in user mode,
// against the same files sent by curl and by `lftp mirror -R`, for three sets: large files
// (1,000 files, 200 MB by default), small ones (10,000 files of 1 KiB to 3 KiB) and a tree as
// a user's documents look (2,002 files, 497 MB, names accented, with emoji, of 200 and 255
// bytes). For each it prints the times, the ratio tool time / daemon time (1.0: as fast as the
// tool) and the FTP commands the server received per file. curl sends the large and small sets
// one process per file, the tree in one process (`curl -K`, its connection kept). With --runs N
// each set goes N times, the tools in turn, and the medians are printed last. --only NAME runs
// one set; --tls runs the whole session, login and data, over TLS for the daemon and the tools;
// --no-curl leaves curl out; --commands FILE writes the commands the daemon sent, one a line.
// Last comes the floor: lftp mirror -R of the tree the daemon left on the server (each file's
// copy, side file and version list), what storing that format costs any client of this server;
// the load average of the machine is printed with the ratios.
//
// Beside each time: the CPU the client used (the daemon, or the tool's processes), and the
// server's, as cores on average and the share of 100 ms samples in which it kept a whole core
// busy. The server (pyftpdlib) serves every session on one thread by default; --servers takes a
// list of one-thread, thread (a thread per session), process (a process per session, as many
// servers run) and vsftpd (Debian's vsftpd in its stock configuration, a process per session,
// run as root only), and every set is measured on each in the same run. The daemon sends its uploads from
// threads of a lower priority (nice 10), which a busy machine slows more than the tools;
// --tools-nice N runs the tools at that nice value too, for a comparison on a shared machine.
#include "tests/support/DaemonSession.h"
#include "tests/support/FTPTestServer.h"

#include "bench/support/BenchFiles.h"
#include "bench/support/ProcessCpu.h"

#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSecondUser[] = "ravlobench";
const QString kFTPDevice = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");

struct Options {
    int largeFiles = 1000;
    qint64 largeBytes = 200LL * 1000 * 1000;
    int smallFiles = 10000;
    int treeFiles = 2002;
    qint64 treeBytes = 497LL * 1000 * 1000;
    QString only;
    bool tls = false;
    // curl beside the daemon and lftp (--no-curl leaves it out: one file at a time, it is slow).
    bool curl = true;
    // Each set is sent this many times, the daemon and the tools in turn, to new folders.
    int runs = 1;
    QString work = QDir::tempPath();
    // Where the commands the daemon sent in the last run go, one a line (--commands FILE).
    QString commandsFile;
    // How the server serves its sessions, each measured in turn (--servers one-thread,thread,process,vsftpd).
    QStringList servers{QStringLiteral("one-thread")};
    // The nice value the tools run at (--tools-nice N); 0 as a user would start them.
    int toolsNice = 0;
};

// The nice value the tools run at (Options::toolsNice).
int g_toolsNice = 0;

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--tls"))
            o.tls = true;
        if (args[i] == QLatin1String("--no-curl"))
            o.curl = false;
        if (i + 1 >= args.size())
            break;
        if (args[i] == QLatin1String("--tree-files"))
            o.treeFiles = args[++i].toInt();
        else if (args[i] == QLatin1String("--tree-bytes"))
            o.treeBytes = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--only"))
            o.only = args[++i];
        else if (args[i] == QLatin1String("--large-files"))
            o.largeFiles = args[++i].toInt();
        else if (args[i] == QLatin1String("--large-bytes"))
            o.largeBytes = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--small-files"))
            o.smallFiles = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs"))
            o.runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--work"))
            o.work = args[++i];
        else if (args[i] == QLatin1String("--commands"))
            o.commandsFile = args[++i];
        else if (args[i] == QLatin1String("--tools-nice"))
            o.toolsNice = args[++i].toInt();
        else if (args[i] == QLatin1String("--servers"))
            o.servers = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    return o;
}

bool writeFile(const QString &path, qint64 size, uid_t uid, gid_t gid)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != size)
        return false;
    f.close();
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0 || ::geteuid() != 0;
}

// `count` files in folders of 100, `bytes` in all.
bool generate(const QString &root, int count, qint64 bytes, qint64 minSize, uid_t uid, gid_t gid)
{
    const qint64 each = std::max<qint64>(bytes / std::max(count, 1), minSize);
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        if (i % 100 == 0) {
            QDir().mkpath(folder);
            ::chown(QFile::encodeName(folder).constData(), uid, gid);
        }
        const qint64 size = minSize > 0 ? minSize + QRandomGenerator::global()->bounded(2 * minSize) : each;
        if (!writeFile(folder + QStringLiteral("/f%1.bin").arg(i), size, uid, gid))
            return false;
    }
    ::chown(QFile::encodeName(root).constData(), uid, gid);
    return true;
}

QJsonObject planProperties(const TestSupport::DaemonSession &session, const std::optional<TestSupport::Account> &owner,
                           const QString &id)
{
    const auto r = session.call(owner, QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(id)});
    return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
}

// Seconds the daemon takes for the first backup of `source` to the server; -1 on failure.
double daemonBackup(TestSupport::DaemonSession &daemon, const std::optional<TestSupport::Account> &owner,
                    TestSupport::FTPTestServer &server, const QString &id, const QString &source, int files, const QString &folder,
                    bool tls)
{
    const QJsonObject device{{QStringLiteral("classId"), kFTPDevice},
                             {QStringLiteral("protocolType"), tls ? QStringLiteral("ftps") : QStringLiteral("ftp")},
                             {QStringLiteral("host"), server.host()},
                             {QStringLiteral("userName"), server.user()},
                             {QStringLiteral("password"), server.password()},
                             {QStringLiteral("destinationDirectory"), folder},
                             {QStringLiteral("doNotUseRavloPathComponent"), true},
                             {QStringLiteral("keepUpVersions"), true},
                             {QStringLiteral("numberOfVersions"), 2}};
    const QJsonObject plan{{QStringLiteral("id"), id},
                           {QStringLiteral("Name"), id},
                           {QStringLiteral("DeviceInfo"), device},
                           {QStringLiteral("InclusionFilters"),
                            QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
                           {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    QElapsedTimer wall;
    wall.start();
    const auto added = daemon.call(owner, QStringLiteral("AddBackupPlan"), {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
    if (added.status != 0) {
        std::fprintf(stderr, "bench_ftp: AddBackupPlan failed: %s\n", qPrintable(added.err));
        return -1;
    }
    for (;;) {
        const QJsonObject p = planProperties(daemon, owner, id);
        if (p.value(QStringLiteral("StoredFilesCount")).toInteger() >= files && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
            && p.value(QStringLiteral("BackupState")).toInteger() == 2)
            break;
        if (wall.elapsed() > 4 * 3600 * 1000) {
            std::fprintf(stderr, "bench_ftp: the backup did not end\n");
            return -1;
        }
        QThread::msleep(250);
    }
    return wall.elapsed() / 1000.0;
}

double runShell(const QString &script)
{
    QElapsedTimer wall;
    wall.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (g_toolsNice != 0)
        p.start(QStringLiteral("nice"), {QStringLiteral("-n"), QString::number(g_toolsNice), QStringLiteral("/bin/bash"),
                                         QStringLiteral("-c"), script});
    else
        p.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "bench_ftp: failed: %s\n", qPrintable(script.left(200)));
        return -1;
    }
    return wall.elapsed() / 1000.0;
}

// The one-minute load average of the machine, as `uptime` shows it.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').value(0).toDouble() : -1;
}

// CPU seconds used so far by the children this process has waited for (the tools' shells and
// everything they ran).
double childrenCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    if (n == 0)
        return -1;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A config file for one curl process sending every file below `source` to `base`.
QString curlConfig(const QString &source, const QString &base, const QString &folder)
{
    QByteArray config;
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray url = base.toUtf8();
        for (const QString &part : path.mid(source.size() + 1).split(QLatin1Char('/')))
            url += '/' + QUrl::toPercentEncoding(part);
        config += "upload-file = \"" + path.toUtf8() + "\"\nurl = \"" + url + "\"\n";
    }
    const QString file = folder + QStringLiteral("/curl.conf");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(config) != config.size())
        return {};
    return file;
}

void measure(const char *label, TestSupport::DaemonSession &daemon, const std::optional<TestSupport::Account> &owner,
             TestSupport::FTPTestServer &server, const QString &id, const QString &source, int files, qint64 bytes, int runs,
             bool tls, bool curlOneProcess, bool withCurl, const QString &commandsFile, const QString &serverKind)
{
    std::printf("\n== %s: %d files, %.1f MB, %d run(s); server: %s\n", label, files, bytes / 1e6, runs, qPrintable(serverKind));
    std::fflush(stdout);
    const QString credentials = server.user() + QLatin1Char(':') + server.password();
    struct Tool {
        const char *name;
        QList<double> seconds;
        QList<double> commandsPerFile;
        QList<double> clientCpu;
        QList<double> serverCores;
        QList<double> serverSaturated;
    };
    Tool tools[] = {{tls ? "daemon (FTP plan, TLS)" : "daemon (FTP plan)", {}, {}, {}, {}, {}},
                    {curlOneProcess ? "curl -K, one process" : "curl -T, one per file", {}, {}, {}, {}, {}},
                    {"lftp mirror -R", {}, {}, {}, {}, {}},
                    {"floor: lftp, stored tree", {}, {}, {}, {}, {}}};
    ProcessCpu::Sampler serverCpu(server.processId());
    const qint64 daemonPid = daemon.daemon().processId();
    // Runs one tool, keeping its time, its commands per file, its own CPU and the server's.
    const auto timed = [&](Tool &tool, const std::function<double()> &run, bool daemonRun) {
        server.clearCommands();
        const double clientBefore = daemonRun ? ProcessCpu::treeSeconds(daemonPid) : childrenCpuSeconds();
        serverCpu.start();
        const double seconds = run();
        const ProcessCpu::Sampler::Figures figures = serverCpu.stop();
        tool.seconds << seconds;
        tool.commandsPerFile << double(server.commands().size()) / files;
        tool.clientCpu << (daemonRun ? ProcessCpu::treeSeconds(daemonPid) : childrenCpuSeconds()) - clientBefore;
        tool.serverCores << figures.cores();
        tool.serverSaturated << figures.saturatedShare;
        return seconds;
    };
    QList<double> loads;
    const QString curlTLS = tls ? QStringLiteral(" --ssl-reqd --cacert '%1'").arg(server.caFile()) : QString();
    // vsftpd fails some of lftp's TLS 1.3 data connections ("426 Failure reading network
    // stream"); lftp then reconnects and sends the file again, after 30 s and more by default,
    // which made it seem to hang: here after a second, up to thirty times (with five it left files
    // unsent, and no time could be taken; it needs many more of them than the daemon). (TLS 1.2 is no way out:
    // vsftpd's default cipher list offers none that current TLS libraries accept.) A stalled
    // data connection is given up after net:timeout.
    const QString lftpTLS = tls ? QStringLiteral("set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate yes; "
                                                 "set ssl:ca-file \"%1\"; set net:timeout 30; set net:reconnect-interval-base 1; "
                                                 "set net:reconnect-interval-multiplier 1;").arg(server.caFile())
                                : QStringLiteral("set ftp:ssl-allow no;");
    const QString lftpRetries = tls ? QStringLiteral("30") : QStringLiteral("1");
    auto line = [&](const char *who, double seconds, double commandsPerFile, double clientCpu, double serverCores,
                    double serverSaturated, double daemonSeconds) {
        if (seconds < 0)
            return; // a tool left out of this run
        std::printf("  %-26s %8.2f s  %7.1f MB/s  %6.1f files/s  %5.1f FTP commands per file  client CPU %6.2f s"
                    "  server %4.2f cores, %3.0f %% of samples at a full core",
                    who, seconds, seconds > 0 ? bytes / 1e6 / seconds : 0.0, seconds > 0 ? files / seconds : 0.0, commandsPerFile,
                    clientCpu, serverCores, serverSaturated * 100);
        if (seconds > 0 && daemonSeconds > 0 && std::string(who) != tools[0].name)
            std::printf("  ratio %.2f", seconds / daemonSeconds);
        std::printf("\n");
        std::fflush(stdout);
    };
    for (int run = 0; run < runs; ++run) {
        // Every run stores into folders of its own, so no tool finds the files there already.
        const QString suffix = QLatin1Char('-') + serverKind + (runs > 1 ? QString::number(run) : QString());
        loads << loadAverage();
        const double daemonSeconds = timed(tools[0], [&] {
            return daemonBackup(daemon, owner, server, id + suffix, source, files, QStringLiteral("daemon") + suffix, tls);
        }, true);
        if (!commandsFile.isEmpty()) {
            QFile out(commandsFile);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(server.commands().join(QLatin1Char('\n')).toUtf8() + '\n');
        }

        // The same files sent by curl: one after the other, one connection each, as a script
        // would; or all by one process that keeps its connection.
        if (!withCurl) {
            tools[1].seconds << -1;
            tools[1].commandsPerFile << 0;
            tools[1].clientCpu << 0;
            tools[1].serverCores << 0;
            tools[1].serverSaturated << 0;
        } else if (curlOneProcess) {
            const QString config = curlConfig(source, QStringLiteral("ftp://%1/curl%2").arg(server.host(), suffix), QFileInfo(source).path());
            timed(tools[1], [&] {
                return runShell(QStringLiteral("curl -sS --ftp-create-dirs -u '%1'%2 -K '%3'").arg(credentials, curlTLS, config));
            }, false);
        } else {
            timed(tools[1], [&] {
                return runShell(QStringLiteral("cd '%1' && find . -type f -printf '%P\\n' | while read -r f; do "
                                               "curl -sS --ftp-create-dirs -u '%2'%5 -T \"$f\" \"ftp://%3/curl%4/$f\" || exit 1; done")
                                    .arg(source, credentials, server.host(), suffix, curlTLS));
            }, false);
        }

        timed(tools[2], [&] {
            return runShell(QStringLiteral("lftp -e '%5 set net:max-retries %6; mirror -R --no-perms "
                                           "\"%1\" lftp%4; quit' -u '%2' -p %3 127.0.0.1 > /dev/null")
                                .arg(source, credentials)
                                .arg(server.port())
                                .arg(suffix, lftpTLS, lftpRetries));
        }, false);

        // The floor: what the daemon stored (each file's copy, side file and version list, the
        // plan's settings), taken from the server's folder and sent by lftp as it sent the
        // source. Whatever stores that format on this server pays at least this much.
        const QString stored = QFileInfo(source).path() + QStringLiteral("/floor") + suffix;
        runShell(QStringLiteral("rm -rf '%1' && cp -a '%2/daemon%3' '%1'").arg(stored, server.root(), suffix));
        timed(tools[3], [&] {
            return runShell(QStringLiteral("lftp -e '%5 set net:max-retries %6; mirror -R --no-perms "
                                           "\"%1\" floor%4; quit' -u '%2' -p %3 127.0.0.1 > /dev/null")
                                .arg(stored, credentials)
                                .arg(server.port())
                                .arg(suffix, lftpTLS, lftpRetries));
        }, false);
        runShell(QStringLiteral("rm -rf '%1'").arg(stored));
        loads << loadAverage();
        if (runs > 1) {
            std::printf(" run %d\n", run + 1);
            for (const Tool &tool : tools)
                line(tool.name, tool.seconds.last(), tool.commandsPerFile.last(), tool.clientCpu.last(), tool.serverCores.last(),
                     tool.serverSaturated.last(), daemonSeconds);
        }
    }
    if (runs > 1)
        std::printf(" median of %d runs\n", runs);
    const double daemonMedian = median(tools[0].seconds);
    for (const Tool &tool : tools)
        line(tool.name, median(tool.seconds), median(tool.commandsPerFile), median(tool.clientCpu), median(tool.serverCores),
             median(tool.serverSaturated), daemonMedian);
    // The goal is 1.0 against lftp on the source; the floor tells what the stored format
    // itself costs on this server (commands are per source file for both).
    const double lftpMedian = median(tools[2].seconds);
    const double floorMedian = median(tools[3].seconds);
    std::sort(loads.begin(), loads.end());
    std::printf("  daemon against lftp on the source tree %.2f, against the floor %.2f (lftp time / daemon time); "
                "load average %.2f to %.2f\n",
                daemonMedian > 0 ? lftpMedian / daemonMedian : 0.0, daemonMedian > 0 ? floorMedian / daemonMedian : 0.0,
                loads.isEmpty() ? 0.0 : loads.first(), loads.isEmpty() ? 0.0 : loads.last());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    g_toolsNice = o.toolsNice;

    std::optional<TestSupport::Account> owner;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::geteuid() == 0) {
        owner = TestSupport::testAccount(kSecondUser);
        if (!owner) {
            std::fprintf(stderr, "bench_ftp: cannot create the account %s\n", kSecondUser);
            return 1;
        }
        uid = owner->uid;
        gid = owner->gid;
    }
    QTemporaryDir work(o.work + QStringLiteral("/ravlo-ftp-bench-XXXXXX"));
    if (!work.isValid())
        return 1;
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    const auto wanted = [&](const char *set) { return o.only.isEmpty() || o.only == QLatin1String(set); };
    const QString large = work.filePath(QStringLiteral("large"));
    const QString small = work.filePath(QStringLiteral("small"));
    const QString tree = work.filePath(QStringLiteral("tree"));
    if ((wanted("large") && !generate(large, o.largeFiles, o.largeBytes, 0, uid, gid))
        || (wanted("small") && !generate(small, o.smallFiles, 0, 1024, uid, gid))
        || (wanted("tree") && BenchFiles::writeMixedTree(tree, o.treeFiles, o.treeBytes, int(uid), int(gid)).size() != o.treeFiles)) {
        std::fprintf(stderr, "bench_ftp: cannot generate the files\n");
        return 1;
    }

    // The server of each kind: pyftpdlib (restarted to serve its sessions each way) or vsftpd.
    const auto makeServer = [&](bool vsftpd) {
        TestSupport::FTPTestServer::Options serverOptions;
        serverOptions.password = QStringLiteral("benchpw");
        serverOptions.workFolder = work.filePath(vsftpd ? QStringLiteral("vsftpd") : QStringLiteral("server"));
        serverOptions.tls = o.tls;
        if (vsftpd) {
            serverOptions.program = TestSupport::FTPTestServer::Options::Program::Vsftpd;
            serverOptions.user = QStringLiteral("ravlobenchftp");
        }
        QDir().mkpath(serverOptions.workFolder);
        return std::make_unique<TestSupport::FTPTestServer>(serverOptions);
    };
    std::unique_ptr<TestSupport::FTPTestServer> server = makeServer(o.servers.value(0) == QLatin1String("vsftpd"));
    if (!server->start()) {
        std::fprintf(stderr, "bench_ftp: the FTP server did not start\n");
        return 1;
    }
    TestSupport::DaemonSession daemon(work.path());
    if (o.tls)
        daemon.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), server->caFile());
    QString failure = daemon.startBus();
    if (failure.isEmpty())
        failure = daemon.startDaemon();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "bench_ftp: the daemon did not come up: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("FTP server on %s; daemon pid %lld; build %s\n", qPrintable(server->host()),
                static_cast<long long>(daemon.daemon().processId()), RAVLO_BINARY_DIR);
    const auto bytesBelow = [](const QString &root) {
        qint64 bytes = 0;
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            bytes += QFileInfo(it.next()).size();
        return bytes;
    };
    for (const QString &kind : o.servers) {
        using Sessions = TestSupport::FTPTestServer::Options::Sessions;
        const bool vsftpd = kind == QLatin1String("vsftpd");
        const std::optional<Sessions> sessions = kind == QLatin1String("one-thread") ? std::optional(Sessions::OneThread)
                                                 : kind == QLatin1String("thread")   ? std::optional(Sessions::ThreadEach)
                                                 : kind == QLatin1String("process")  ? std::optional(Sessions::ProcessEach)
                                                 : vsftpd                            ? std::optional(Sessions::ProcessEach)
                                                                                     : std::nullopt;
        if (!sessions) {
            std::fprintf(stderr, "bench_ftp: --servers takes one-thread, thread, process and vsftpd\n");
            return 1;
        }
        // pyftpdlib: the same server, account, certificate and port, restarted to serve its
        // sessions this way. vsftpd: a server of its own, whose certificate the daemon is told of.
        const bool wasVsftpd = server->user() == QLatin1String("ravlobenchftp");
        server->kill();
        if (vsftpd != wasVsftpd) {
            server = makeServer(vsftpd);
            if (o.tls) {
                daemon.stopDaemon();
                daemon.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), server->caFile());
                if (!daemon.startDaemon().isEmpty()) {
                    std::fprintf(stderr, "bench_ftp: the daemon did not come up again\n");
                    return 1;
                }
            }
        }
        if (!vsftpd)
            server->setSessions(*sessions);
        if (!server->start()) {
            std::fprintf(stderr, "bench_ftp: the FTP server did not start (%s)\n", qPrintable(kind));
            return 1;
        }
        if (wanted("large"))
            measure("large files", daemon, owner, *server, QStringLiteral("FTPBenchLarge"), large, o.largeFiles, o.largeBytes, o.runs,
                    o.tls, false, o.curl, o.commandsFile, kind);
        if (wanted("small"))
            measure("small files", daemon, owner, *server, QStringLiteral("FTPBenchSmall"), small, o.smallFiles, bytesBelow(small),
                    o.runs, o.tls, false, o.curl, o.commandsFile, kind);
        if (wanted("tree"))
            measure("documents tree", daemon, owner, *server, QStringLiteral("FTPBenchTree"), tree, o.treeFiles, bytesBelow(tree),
                    o.runs, o.tls, true, o.curl, o.commandsFile, kind);
    }
    daemon.stopDaemon();
    return 0;
}
