// A backup plan over a generated tree (default 1,000 folders of 1,000 empty files), run by the
// real daemon in user mode on a private bus, the plan added with ravloctl by its owner (a second
// account when run as root). The plan's destination is a folder that is not a mount point, so
// the destination stays away and nothing is uploaded: the figures are the scans' own.
//
// Measured, from the line the daemon logs at the end of every scan ("... has completed: N files
// scanned in T ms (C ms of CPU), R catalog rows written"; C is the scan thread's CPU time):
//  - the first full scan: listing, catalog intake and flush; also the wall time from the
//    AddBackupPlan call until that line and the daemon's whole CPU time meanwhile;
//  - one changed file after it: the shallow scan and catalog flush of its folder, for a file
//    edited in place and for a file added, one change a round; median and 95th percentile;
//  - the daemon's memory: VmRSS and VmHWM from /proc/<pid>/status before the plan, after the
//    full scan and after the rounds.
// The machine may be shared: the load average is printed, and CPU times next to wall times.
//
// Usage: bench_plan [--folders N] [--files N] [--rounds N] [--work DIR] [--tree DIR]
//   --folders, --files  the tree (default 1000 folders of 1000 files)
//   --rounds  changes of each kind after the full scan (default 20)
//   --work    where the temporary folder goes (default /tmp); removed at the end
//   --tree    keep the generated tree in DIR and use it again on the next run
#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

const char kSecondUser[] = "ravlotest";
const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");
const QString kPlanId = QStringLiteral("PlanBench");

struct Options {
    int folders = 1000;
    int files = 1000;
    int rounds = 20;
    QString work = QStringLiteral("/tmp");
    QString tree;
};

struct Memory {
    qint64 rssKb = 0;
    qint64 hwmKb = 0;
};

// One scan as the daemon logged it.
struct ScanLine {
    QString kind; // "Shallow scan", "Full scan", "Deep scan"
    QString folder; // the folder of a shallow scan
    qint64 files = 0;
    double ms = 0;
    double cpuMs = 0; // of the scan thread
    qint64 rows = 0;
    QDateTime at;
};

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString folderPath(const QString &root, int i)
{
    return QStringLiteral("%1/t%2/d%3").arg(root).arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0'));
}

QString fileName(int n)
{
    return QStringLiteral("file-%1.txt").arg(n, 4, 10, QLatin1Char('0'));
}

// --- machine facts

QString firstLineWith(const QString &file, const QString &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key.toLatin1()))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
    return {};
}

QString mountOf(const QString &path)
{
    QFile f(QStringLiteral("/proc/self/mounts"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString best, described;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        const QString point = QString::fromUtf8(fields[1]);
        if ((path == point || path.startsWith(point == QLatin1String("/") ? point : point + QLatin1Char('/')))
            && point.size() >= best.size()) {
            best = point;
            described = QStringLiteral("%1 on %2 (%3)").arg(QString::fromUtf8(fields[0]), point, QString::fromUtf8(fields[2]));
        }
    }
    return described;
}

void printMachine(const QString &path)
{
    std::printf("machine: %u cpus (%s), %s RAM; tree on %s\n", std::thread::hardware_concurrency(),
                qPrintable(firstLineWith(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"))),
                qPrintable(firstLineWith(QStringLiteral("/proc/meminfo"), QStringLiteral("MemTotal"))), qPrintable(mountOf(path)));
}

// The machine is shared: its load says how far wall times can be trusted.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// --- the daemon's memory and CPU

Memory memoryOf(qint64 pid)
{
    Memory m;
    const QString status = QStringLiteral("/proc/%1/status").arg(pid);
    m.rssKb = firstLineWith(status, QStringLiteral("VmRSS")).section(QLatin1Char(' '), 0, 0).toLongLong();
    m.hwmKb = firstLineWith(status, QStringLiteral("VmHWM")).section(QLatin1Char(' '), 0, 0).toLongLong();
    return m;
}

double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

void printMemory(const char *when, const Memory &m)
{
    std::printf("daemon memory %s: VmRSS %.1f MB, VmHWM %.1f MB\n", when, double(m.rssKb) / 1024.0, double(m.hwmKb) / 1024.0);
}

// --- the tree

// Creates the folders and their empty files with the owner's ids (4 threads, each with its own
// file-system ids).
bool generateTree(const QString &root, const Options &o, uid_t uid, gid_t gid)
{
    // Beside the tree, not in it: the plan would count it.
    const QString marker = root + QStringLiteral(".complete-%1x%2").arg(o.folders).arg(o.files);
    if (QFile::exists(marker)) {
        std::printf("tree: %s (kept from an earlier run)\n", qPrintable(root));
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    std::vector<QString> folders;
    for (int i = 0; i < o.folders; ++i)
        folders.push_back(folderPath(root, i));
    for (const QString &folder : folders)
        if (!QDir().mkpath(folder))
            return false;
    for (QString path : folders)
        for (; path.size() >= root.size() && path.startsWith(root); path = QFileInfo(path).path())
            if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
                return false;
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    const int threads = 4;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ::setfsgid(gid);
            ::setfsuid(uid);
            for (size_t i = size_t(t); i < folders.size(); i += threads) {
                const QByteArray base = QFile::encodeName(folders[i]) + '/';
                for (int n = 0; n < o.files; ++n) {
                    const QByteArray path = base + fileName(n).toLatin1();
                    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    if (fd < 0) {
                        ok = false;
                        return;
                    }
                    ::close(fd);
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();
    if (!ok)
        return false;
    QFile(marker).open(QIODevice::WriteOnly);
    std::printf("tree: %s, %d folders x %d files generated in %.1f s\n", qPrintable(root), o.folders, o.files,
                msSince(timer) / 1000);
    return true;
}

// Writes `data` to `path` with the owner's ids from a short-lived thread.
bool writeAsOwner(const QString &path, const QByteArray &data, uid_t uid, gid_t gid)
{
    bool ok = false;
    std::thread writer([&] {
        ::setfsgid(gid);
        ::setfsuid(uid);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
        ok = ::close(fd) == 0 && ok;
    });
    writer.join();
    return ok;
}

// --- the daemon on its private bus

// The plan's properties as its owner reads them.
QJsonObject planProperties(const TestSupport::DaemonSession &session, const std::optional<TestSupport::Account> &owner)
{
    const auto r = session.call(owner, QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(kPlanId)});
    return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
}

// Reads the daemon's log as it grows and picks out the scans of the plan.
class LogReader {
public:
    explicit LogReader(QString path)
        : m_path(std::move(path))
    {
    }

    // The scans completed since the last call.
    std::vector<ScanLine> newScans()
    {
        std::vector<ScanLine> scans;
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(m_offset))
            return scans;
        m_pending += f.readAll();
        m_offset = f.pos();
        static const QRegularExpression performed(QStringLiteral("Perform shallow scan on folder \"(.*)\" for backup plan \"%1\"")
                                                      .arg(kPlanId));
        static const QRegularExpression completed(
            QStringLiteral("^(\\S+) .*(Shallow scan|Full scan|Deep scan) for backup plan \"%1\" has completed: (\\d+) files "
                           "scanned in ([0-9.]+) ms \\(([0-9.]+) ms of CPU\\), (-?\\d+) catalog rows written")
                .arg(kPlanId));
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            if (const auto m = performed.match(line); m.hasMatch()) {
                m_folder = m.captured(1);
            } else if (const auto c = completed.match(line); c.hasMatch()) {
                ScanLine scan;
                scan.at = QDateTime::fromString(c.captured(1), Qt::ISODateWithMs);
                scan.kind = c.captured(2);
                scan.files = c.captured(3).toLongLong();
                scan.ms = c.captured(4).toDouble();
                scan.cpuMs = c.captured(5).toDouble();
                scan.rows = c.captured(6).toLongLong();
                if (scan.kind == QLatin1String("Shallow scan"))
                    scan.folder = std::exchange(m_folder, QString());
                scans.push_back(scan);
            }
        }
        return scans;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_pending;
    QString m_folder;
};

QString planJson(const QString &source, const QString &away)
{
    const QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                             {QStringLiteral("mountPath"), away},
                             {QStringLiteral("destinationDirectory"), away + QStringLiteral("/dest")},
                             {QStringLiteral("doNotUseRavloPathComponent"), true},
                             {QStringLiteral("keepUpVersions"), true},
                             {QStringLiteral("numberOfVersions"), 2}};
    const QJsonObject plan{
        {QStringLiteral("id"), kPlanId},
        {QStringLiteral("Name"), kPlanId},
        {QStringLiteral("DeviceInfo"), device},
        {QStringLiteral("InclusionFilters"),
         QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
        {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    return QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args[i];
        const QString &value = args[i + 1];
        if (key == QLatin1String("--folders"))
            o.folders = value.toInt();
        else if (key == QLatin1String("--files"))
            o.files = value.toInt();
        else if (key == QLatin1String("--rounds"))
            o.rounds = value.toInt();
        else if (key == QLatin1String("--work"))
            o.work = value;
        else if (key == QLatin1String("--tree"))
            o.tree = value;
    }
    o.folders = std::clamp(o.folders, 1, 9999);
    o.files = std::clamp(o.files, 1, 9999);
    o.rounds = std::max(o.rounds, 1);
    return o;
}

// Waits for the shallow scan of `folder` after a change in it; the later scans of the same
// change (a second event of one write) are counted in `extra`.
std::optional<ScanLine> waitForShallowScan(LogReader &log, const QString &folder, int *extra)
{
    std::optional<ScanLine> found;
    QDeadlineTimer deadline(30000);
    while (!found && !deadline.hasExpired()) {
        QThread::msleep(20);
        for (const ScanLine &scan : log.newScans())
            if (scan.kind == QLatin1String("Shallow scan") && scan.folder == folder && !found)
                found = scan;
            else
                ++*extra;
    }
    if (!found)
        return found;
    // Let the scanner come to rest: its idle poll is half a second.
    QDeadlineTimer quiet(1500);
    while (!quiet.hasExpired()) {
        QThread::msleep(100);
        const auto more = log.newScans();
        *extra += int(more.size());
        if (!more.empty())
            quiet.setRemainingTime(1500);
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    const qint64 total = qint64(o.folders) * o.files;

    // The plan's owner: a second account when run as root (as a user would own a plan).
    std::optional<TestSupport::Account> owner;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::geteuid() == 0) {
        owner = TestSupport::testAccount(kSecondUser);
        if (!owner) {
            std::fprintf(stderr, "bench_plan: cannot create the account %s\n", kSecondUser);
            return 1;
        }
        uid = owner->uid;
        gid = owner->gid;
    }

    QTemporaryDir work(o.work + QStringLiteral("/ravlo-plan-bench-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_plan: cannot make a folder in %s\n", qPrintable(o.work));
        return 1;
    }
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    const QString source = o.tree.isEmpty() ? work.filePath(QStringLiteral("src")) : QDir(o.tree).absolutePath();
    const QString away = work.filePath(QStringLiteral("away")); // a folder, not a mount point
    QDir().mkpath(away);
    // As a user's destination would be: the owner's own folder, which nobody else may write in
    // (the daemon refuses any other for the plan).
    if (::chown(QFile::encodeName(away).constData(), uid, gid) != 0
        || ::chmod(QFile::encodeName(away).constData(), 0755) != 0) {
        std::fprintf(stderr, "bench_plan: cannot give %s to the plan's owner\n", qPrintable(away));
        return 1;
    }
    if (!o.tree.isEmpty())
        ::chmod(QFile::encodeName(QFileInfo(source).path()).constData(), 0755);

    printMachine(source);
    std::printf("load average at the start: %s\n", qPrintable(loadAverage()));
    std::printf("plan: %d folders x %d files = %lld files, owner uid %u%s\n", o.folders, o.files,
                static_cast<long long>(total), unsigned(uid), owner ? " (second account; daemon as root)" : "");
    if (!generateTree(source, o, uid, gid)) {
        std::fprintf(stderr, "bench_plan: cannot generate the tree in %s\n", qPrintable(source));
        return 1;
    }
    std::fflush(stdout);

    TestSupport::DaemonSession daemon(work.path());
    daemon.setEnvironment(QStringLiteral("RAVLO_DEBUG"), QString());
    QString failure = daemon.startBus();
    if (failure.isEmpty())
        failure = daemon.startDaemon();
    const QString logPath =
        QJsonDocument::fromJson("[" + daemon.call(std::nullopt, QStringLiteral("LogFilePath")).out.toUtf8() + "]").array().at(0).toString();
    if (!failure.isEmpty() || logPath.isEmpty()) {
        std::fprintf(stderr, "bench_plan: the daemon did not come up: %s\n", qPrintable(failure));
        return 1;
    }
    const qint64 pid = daemon.daemon().processId();
    std::printf("daemon: pid %lld, log %s\n", static_cast<long long>(pid), qPrintable(logPath));
    QThread::msleep(1000);
    printMemory("before the plan", memoryOf(pid));
    std::fflush(stdout);
    LogReader log(logPath);
    log.newScans();

    // --- 1. the first full scan
    const double cpuBefore = cpuSecondsOf(pid);
    QElapsedTimer wall;
    wall.start();
    const auto added = daemon.call(owner, QStringLiteral("AddBackupPlan"), {planJson(source, away)});
    if (added.status != 0) {
        std::fprintf(stderr, "bench_plan: AddBackupPlan failed: %s\n", qPrintable(added.err));
        return 1;
    }
    std::optional<ScanLine> fullScan;
    double listingEndMs = -1;
    QElapsedTimer poll;
    poll.start();
    QDeadlineTimer deadline(30 * 60 * 1000);
    while (!fullScan && !deadline.hasExpired()) {
        QThread::msleep(100);
        for (const ScanLine &scan : log.newScans())
            if (scan.kind == QLatin1String("Full scan"))
                fullScan = scan;
        if (listingEndMs < 0 && poll.elapsed() >= 500) {
            poll.restart();
            if (planProperties(daemon, owner).value(QStringLiteral("ScanState")).toInteger() == 2)
                listingEndMs = msSince(wall);
        }
    }
    const double wallMs = msSince(wall);
    if (!fullScan) {
        std::fprintf(stderr, "bench_plan: the full scan did not end within 30 minutes\n");
        return 1;
    }
    const double cpuFullScan = cpuSecondsOf(pid) - cpuBefore;
    const Memory afterScan = memoryOf(pid);
    std::printf("first full scan: %.1f s in the daemon (scan thread CPU %.1f s; %lld files scanned, %lld catalog rows "
                "written); %.1f s from AddBackupPlan, daemon CPU %.1f s\n",
                fullScan->ms / 1000, fullScan->cpuMs / 1000, static_cast<long long>(fullScan->files),
                static_cast<long long>(fullScan->rows), wallMs / 1000, cpuFullScan);
    if (listingEndMs >= 0)
        std::printf("  the listing ended, and the catalog update began, about %.1f s after AddBackupPlan\n", listingEndMs / 1000);
    const QJsonObject props = planProperties(daemon, owner);
    std::printf("plan after the scan: %lld files pending (%lld expected), destination connected: %s\n",
                static_cast<long long>(props.value(QStringLiteral("PendingFilesCount")).toInteger()),
                static_cast<long long>(total), props.value(QStringLiteral("Connected")).toBool() ? "yes" : "no");
    printMemory("right after the full scan", afterScan);
    QThread::msleep(3000);
    printMemory("3 s after the full scan", memoryOf(pid));
    QDirIterator dbs(work.filePath(QStringLiteral("root")), {kPlanId + QStringLiteral(".db*")}, QDir::Files,
                     QDirIterator::Subdirectories);
    while (dbs.hasNext()) {
        const QFileInfo db(dbs.next());
        std::printf("catalog file %s: %.1f MB\n", qPrintable(db.fileName()), double(db.size()) / 1048576.0);
    }
    std::fflush(stdout);

    // --- 2. one changed file: edited in place, then added
    std::vector<QString> addedFiles;
    for (const bool adding : {false, true}) {
        std::vector<double> times, cpu, latencies;
        std::vector<double> rows;
        int missed = 0, extra = 0;
        for (int round = 0; round < o.rounds; ++round) {
            const int index = (round * 397 + (adding ? 211 : 0)) % o.folders;
            const QString folder = folderPath(source, index);
            const QString path = adding ? folder + QStringLiteral("/added-%1.txt").arg(round)
                                        : folder + QLatin1Char('/') + fileName((round * 7) % o.files);
            log.newScans(); // what came before the change is not its cost
            QElapsedTimer latency;
            latency.start();
            if (!writeAsOwner(path, QByteArray("changed ") + QByteArray::number(round), uid, gid)) {
                std::fprintf(stderr, "bench_plan: cannot write %s\n", qPrintable(path));
                return 1;
            }
            if (adding)
                addedFiles.push_back(path);
            int more = 0;
            const auto scan = waitForShallowScan(log, folder, &more);
            extra += more;
            if (!scan) {
                ++missed;
                continue;
            }
            times.push_back(scan->ms);
            cpu.push_back(scan->cpuMs);
            rows.push_back(double(scan->rows));
            latencies.push_back(double(scan->at.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) + msSince(latency));
        }
        std::printf("one %s file (shallow scan + flush of its %d-file folder, %zu rounds): median %.1f ms, p95 %.1f ms, "
                    "max %.1f ms; scan thread CPU median %.1f ms, p95 %.1f ms; catalog rows written: median %.0f, max "
                    "%.0f; from the write until the catalog had it: median %.0f ms; missed %d, other scans meanwhile %d\n",
                    adding ? "added" : "edited", o.files, times.size(), percentile(times, 0.5), percentile(times, 0.95),
                    percentile(times, 1.0), percentile(cpu, 0.5), percentile(cpu, 0.95), percentile(rows, 0.5),
                    percentile(rows, 1.0), percentile(latencies, 0.5), missed, extra);
        std::fflush(stdout);
    }

    // --- 3. memory after the rounds
    printMemory("after the single-change rounds", memoryOf(pid));
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    daemon.stopDaemon(120000);
    for (const QString &path : addedFiles)
        QFile::remove(path);
    if (o.tree.isEmpty()) {
        QElapsedTimer cleanup;
        cleanup.start();
        work.remove();
        std::printf("cleanup: %.1f s\n", msSince(cleanup) / 1000);
    }
    return 0;
}
