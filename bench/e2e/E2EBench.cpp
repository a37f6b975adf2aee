// What a user pays, end to end: the real daemon in user mode on a private bus, driven as a
// client drives it (plans added and restores asked over the bus), next to the tools a user
// would pick instead, on generated trees in one alternating run.
//
//   bench_e2e FOLDER [--s FILES,FOLDERS,MB] [--m FILES,FOLDERS,MB] [--l FILES,FOLDERS,MB] [--rounds N]
//                    [--cold-rounds N] [--edits N] [--works backup,edit,restore,idle,reattach,million] [--contenders-nice N]
//                    [--l-tree DIR] [--l-scan-only] [--trees S,M] [--contenders NAMES] [--secure] [--keep]
//
// Trees (defaults): S 200000 files in 20000 folders, 200 MB; M 10000 files in 1000 folders,
// 2048 MB; both below FOLDER, with every destination on the same file system, page cache warm.
// Works:
//   backup   first backup of M, then of S: the daemon (a fresh daemon and plan each round, timed
//            from AddBackupPlan until the plan says it is up to date with every file stored),
//            rsync -a (also followed by sync -f), restic backup (when installed) and cp -a, and
//            rsync -a followed by sync -f of the daemon's stored tree (the same files it writes);
//   edit     one file of S rewritten at a time with the S plan up to date, timed until the
//            destination's copy holds the new contents (median, 95th percentile, daemon CPU per
//            edit), against rsync -a and restic backup run after one edit;
//   restore  M restored by the plan's request, straight from the destination under an unknown
//            plan id and under the daemon's own plan id, against cp -a and restic restore;
//   idle     the daemon's CPU with the S plan up to date while cp -a copies S elsewhere on the
//            same file system, and its memory (RSS now and at its peak).
//   reattach each plan of S and M (--trees picks) removed and set up again on its destination,
//            timed until it is up to date again: the catalog made again from the version lists,
//            every current copy read whole and checked against its digest, and the full scan
//            that follows (nothing is stored again); with the page cache dropped before each
//            round when cold rounds are on. Not run unless asked (--works reattach).
//   million  a plan of L (default 1,000,000 files in 50,000 folders, 1024 MB; --l sets it): the
//            daemon's first full scan (from its log) against find -printf '%s %T@\n' of the
//            same tree, its first backup against rsync -a, its memory at the peak, and the
//            daemon stopped and started again: the time until the plan reads up to date and
//            how many stored files it wrote again (none should be). Run alone:
//            --works million --rounds 1 (--l-tree DIR takes a tree of L's size made before).
//            --l-scan-only times only the first full scan (uploads begin meanwhile, as they do)
//            against find, each round's daemon stopped once its scan has ended: no rsync, no
//            restart.
// --trees S (or M) runs the first backups of that tree alone (both by default); --contenders
// daemon,rsync,restic,cp,floor keeps only the named contenders of the first backups (rsync
// stands for rsync -a and rsync -a + sync, floor for rsync -a + sync of the stored tree), for
// a quick round or a profile of the daemon alone. --secure makes the daemon's plans secure
// (every copy ciphered and authenticated, each version list authenticated as a whole) for the
// first backups and the restores.
// Each round runs the contenders of a work in a rotated order; medians over the rounds (3 by
// default) are printed with the ratios (the other tool's time over the daemon's: 1.0x and
// more means the daemon is as fast or faster). FOLDER is removed afterwards unless --keep.
//
// Only the contender being timed runs: each round's daemon is stopped as soon as its plan is up
// to date, and the last round's is started again (on the same state) for the later works, once
// the first backups are over. Each contender's row shows the load of the rest of the machine
// while it ran (busy cores from /proc/stat less the contender's own CPU), beside the 1-minute
// load average; a first backup's row also gives the share of its CPU spent in the kernel (the
// stored format's new files cost there, the daemon's own work in user space). The first
// backups also run --cold-rounds rounds (1 by default when run as root, who can drop the page
// cache; 0 otherwise) with the page cache dropped before each contender, printed beside the
// warm ones.
//
// The daemon runs its transfer and scan threads at a low priority (nice 10 and more). On a
// machine busy with other work that alone makes it several times slower than tools run at
// the normal priority; --contenders-nice 10 runs rsync, restic and cp at the daemon's
// priority for a like-for-like comparison there (the load is printed with every work).

#include "bench/support/BenchFiles.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonClient.h"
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
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using BenchFiles::writeFile;
using BenchFiles::readAll;

using TestSupport::DaemonClient;
using TestSupport::DaemonSession;

const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

struct Tree {
    QString name;
    int files = 0;
    int folders = 0;
    qint64 megabytes = 0;
    QString path;
    QStringList filePaths;
};

double loadAverage()
{
    return readAll(QStringLiteral("/proc/loadavg")).split(' ').value(0).toDouble();
}

// The nice value the other tools run at.
int g_contendersNice = 0;
// The daemon's plans are secure, with these password bytes (--secure).
bool g_securePlans = false;
const QByteArray kSecurePassword = QByteArray("bench password bytes, 32 long..").left(32);

struct Timing {
    double seconds = 0;
    double cpu = 0;
    double othersLoad = -1; // busy cores of the rest of the machine meanwhile; -1 when not known
    double kernelCpu = -1;  // the part of `cpu` spent in the kernel; -1 when not known
};

// Busy and total jiffies of every core so far, from /proc/stat.
std::pair<double, double> machineJiffies()
{
    const QList<QByteArray> fields = readAll(QStringLiteral("/proc/stat")).split('\n').value(0).simplified().split(' ');
    double busy = 0, total = 0;
    // cpu user nice system idle iowait irq softirq steal ...
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        const double value = fields.at(i).toDouble();
        total += value;
        if (i != 4 && i != 5)
            busy += value;
    }
    return {busy, total};
}

// Measures how busy the machine is while one contender runs.
class LoadProbe {
public:
    LoadProbe() : m_start(machineJiffies()) { m_timer.start(); }
    // The cores the rest of the machine kept busy, given the contender's own CPU seconds.
    double othersLoad(double ownCpu) const
    {
        const double seconds = double(m_timer.nsecsElapsed()) / 1e9;
        if (seconds <= 0)
            return -1;
        const double busy = (machineJiffies().first - m_start.first) / double(sysconf(_SC_CLK_TCK));
        return std::max(0.0, (busy - ownCpu) / seconds);
    }
    Timing finish(Timing t) const
    {
        t.othersLoad = othersLoad(t.cpu);
        return t;
    }

private:
    std::pair<double, double> m_start;
    QElapsedTimer m_timer;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size() - 1) * p / 100.0 + 0.5))];
}

// CPU seconds a process has used so far in its own code and in the kernel.
std::pair<double, double> processCpuSplit(qint64 pid)
{
    const QList<QByteArray> fields = readAll(QStringLiteral("/proc/%1/stat").arg(pid)).split(')').value(1).trimmed().split(' ');
    if (fields.size() < 13)
        return {0, 0};
    // After the name: state is field 3 (index 0 here); utime and stime are fields 14 and 15.
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(fields.at(11).toLongLong()) / tick, double(fields.at(12).toLongLong()) / tick};
}

// CPU seconds a process has used so far.
double processCpu(qint64 pid)
{
    const auto [user, kernel] = processCpuSplit(pid);
    return user + kernel;
}

// "VmRSS" or "VmHWM" of a process, in MB.
double processMemory(qint64 pid, const char *key)
{
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// CPU seconds the finished children have used so far in their own code and in the kernel.
std::pair<double, double> childrenCpuSplit()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

double childrenCpu()
{
    const auto [user, kernel] = childrenCpuSplit();
    return user + kernel;
}

// Runs a command to its end; its time and CPU, or nothing when it failed.
std::optional<Timing> runTool(const QStringList &command, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const double cpuBefore = childrenCpu();
    const double kernelBefore = childrenCpuSplit().second;
    const LoadProbe load;
    QElapsedTimer timer;
    timer.start();
    const bool tool = command.first() == QLatin1String("rsync") || command.first() == QLatin1String("restic")
                      || command.first() == QLatin1String("cp");
    if (tool && g_contendersNice != 0)
        p.start(QStringLiteral("nice"), QStringList{QStringLiteral("-n"), QString::number(g_contendersNice)} + command);
    else
        p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(command.join(QLatin1Char(' '))), p.readAll().left(2000).constData());
        return std::nullopt;
    }
    Timing timing{double(timer.nsecsElapsed()) / 1e9, childrenCpu() - cpuBefore};
    timing.kernelCpu = childrenCpuSplit().second - kernelBefore;
    return load.finish(timing);
}

// rsync -a of the tree at `from` into `to`, then sync -f of `to`: the two timed as one.
std::optional<Timing> rsyncAndSync(const QString &from, const QString &to)
{
    const auto copy = runTool({QStringLiteral("rsync"), QStringLiteral("-a"), from + QLatin1Char('/'), to + QLatin1Char('/')});
    const auto sync = copy ? runTool({QStringLiteral("sync"), QStringLiteral("-f"), to}) : std::nullopt;
    if (!copy || !sync)
        return std::nullopt;
    return Timing{copy->seconds + sync->seconds, copy->cpu + sync->cpu, copy->othersLoad, copy->kernelCpu + sync->kernelCpu};
}

void removeTree(const QString &path)
{
    if (QFileInfo::exists(path))
        runTool({QStringLiteral("rm"), QStringLiteral("-rf"), path});
}

void syncAll()
{
    runTool({QStringLiteral("sync")});
}

// Writes back and drops the page cache (needs root); false when it could not.
bool dropCaches()
{
    syncAll();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

// Reads every file below `path` once, so that the readers timed next find it in memory.
void warmTree(const QString &path)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            while (file.read(buffer.data(), buffer.size()) > 0) {
            }
    }
}

// The files and the folders below `path`.
QPair<int, int> countTree(const QString &path)
{
    QPair<int, int> count{0, 0};
    QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++(it.fileInfo().isDir() ? count.second : count.first);
    }
    return count;
}

bool generate(Tree &tree)
{
    removeTree(tree.path);
    QRandomGenerator random(tree.files * 31 + tree.folders);
    const qint64 average = tree.megabytes * 1024 * 1024 / std::max(1, tree.files);
    // Folders in two levels: about the square root of the count at the top.
    const int top = std::max(1, int(std::sqrt(double(tree.folders))));
    QStringList folders;
    for (int i = 0; i < tree.folders; ++i) {
        const QString folder = tree.path + QStringLiteral("/d%1/e%2").arg(i % top).arg(i);
        if (!QDir().mkpath(folder))
            return false;
        folders.append(folder);
    }
    QByteArray block(int(std::min<qint64>(average * 2 + 1, 64 << 20)), '\0');
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (int i = 0; i < tree.files; ++i) {
        const qint64 size = average / 2 + qint64(random.bounded(quint32(average + 1)));
        const QString path = folders.at(i % folders.size()) + QStringLiteral("/f%1.bin").arg(i);
        const int offset = int(random.bounded(quint32(std::max<qint64>(1, block.size() - size))));
        QByteArray data = block.mid(offset, int(size));
        data.replace(0, std::min<int>(data.size(), 8), QByteArray::number(i).leftJustified(8, ' ', true));
        if (!writeFile(path, data))
            return false;
        tree.filePaths.append(path);
    }
    return true;
}

// A daemon of its own with one plan over a tree.
class DaemonRun {
public:
    // The client's connection lasts the whole run: the destinations it registered go with it,
    // and the restores of a busy machine take longer than a test's connection lives.
    static constexpr int kClientSeconds = 24 * 3600;

    DaemonRun(const QString &folder, const Tree &tree, const QString &destination)
        : m_folder(folder), m_tree(tree), m_destination(destination), m_session(folder)
    {
    }

    bool start()
    {
        QDir().mkpath(m_folder);
        QDir().mkpath(m_destination);
        m_session.setDaemonOutputFile(m_folder + QStringLiteral("/daemon.out"));
        const QString error = m_session.start();
        if (!error.isEmpty())
            std::fprintf(stderr, "the daemon did not come up (%s); see %s/daemon.out\n", qPrintable(error), qPrintable(m_folder));
        return error.isEmpty();
    }

    QString planId() const { return QStringLiteral("E2E-") + m_tree.name; }
    QString destination() const { return m_destination; }
    QString planName() const { return QStringLiteral("Bench ") + m_tree.name; }
    QJsonObject device() const
    {
        return {{QStringLiteral("classId"), kInternalDisk},
                {QStringLiteral("mountPath"), QStringLiteral("/")},
                {QStringLiteral("destinationDirectory"), m_destination},
                {QStringLiteral("keepUpVersions"), true},
                {QStringLiteral("numberOfVersions"), 10},
                {QStringLiteral("isSecure"), g_securePlans}};
    }
    // Where the destination keeps the plan's files, and the current copy of a source file.
    QString storedRoot() const { return m_destination + QStringLiteral("/Ravlo/") + planName(); }
    QString copyOf(const QString &path) const { return storedRoot() + path; }

    // Adds the plan and waits until every file is stored (with `untilScanned`, until its first
    // full scan has completed); the time and the daemon's CPU.
    std::optional<Timing> backUp(bool untilScanned = false)
    {
        QJsonObject plan{{QStringLiteral("id"), planId()},
                         {QStringLiteral("Name"), planName()},
                         {QStringLiteral("DeviceInfo"), device()},
                         {QStringLiteral("InclusionFilters"),
                          QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(m_tree.path)->toDictionary(false))}},
                         {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
        if (g_securePlans)
            plan.insert(QStringLiteral("Password"), RVJsonForms::toJson(QVariant(kSecurePassword)));
        double cpuBefore = cpu();
        double kernelBefore = kernelCpu();
        LoadProbe load;
        QElapsedTimer timer;
        timer.start();
        const QString definition = QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
        if (m_session.ctl({QStringLiteral("call"), QStringLiteral("AddBackupPlan"), definition}).status != 0)
            return std::nullopt;
        // A plan the daemon does not list a moment later was not taken: say so and ask again.
        QDeadlineTimer listed(20000);
        while (m_session.planProperties(planId()).isEmpty() && !listed.hasExpired())
            QThread::msleep(100);
        if (m_session.planProperties(planId()).isEmpty()) {
            std::fprintf(stderr, "the daemon did not take the %s plan; asking again (timed from there)\n", qPrintable(m_tree.name));
            cpuBefore = cpu();
            kernelBefore = kernelCpu();
            load = LoadProbe();
            timer.restart();
            if (m_session.ctl({QStringLiteral("call"), QStringLiteral("AddBackupPlan"), definition}).status != 0)
                return std::nullopt;
        }
        if (untilScanned) {
            QDeadlineTimer scanned(4 * 3600 * 1000);
            while (!scanCompleted() && !scanned.hasExpired())
                QThread::msleep(50);
            if (!scanCompleted()) {
                std::fprintf(stderr, "the %s plan's first full scan did not complete\n", qPrintable(m_tree.name));
                return std::nullopt;
            }
            return load.finish(Timing{double(timer.nsecsElapsed()) / 1e9, cpu() - cpuBefore, -1, kernelCpu() - kernelBefore});
        }
        if (!m_session.waitForPlanUpToDate(planId(), 4 * 3600 * 1000, m_tree.files, 100)) {
            std::fprintf(stderr, "the %s plan did not come up to date: %s\n", qPrintable(m_tree.name),
                         QJsonDocument(m_session.planProperties(planId())).toJson().constData());
            return std::nullopt;
        }
        return load.finish(Timing{double(timer.nsecsElapsed()) / 1e9, cpu() - cpuBefore, -1, kernelCpu() - kernelBefore});
    }

    // One restore call, waited for; its time.
    std::optional<Timing> restore(const QJsonArray &line)
    {
        if (!m_client)
            m_client = std::make_unique<DaemonClient>(m_session, std::nullopt, kClientSeconds);
        const double cpuBefore = cpu();
        const LoadProbe load;
        QElapsedTimer timer;
        timer.start();
        const QJsonObject answer = m_client->call(line);
        QJsonObject done;
        if (!answer.contains(QStringLiteral("$reply"))
            || !m_client->waitForEvent(QStringLiteral("restoreCompletedNotification"), line.at(1).toString(), &done, 4 * 3600 * 1000)) {
            std::fprintf(stderr, "restore %s did not complete: %s\n", qPrintable(line.at(1).toString()),
                         QJsonDocument(answer).toJson().constData());
            return std::nullopt;
        }
        const Timing timing = load.finish(Timing{double(timer.nsecsElapsed()) / 1e9, cpu() - cpuBefore});
        const QJsonArray failed = done.value(QStringLiteral("param4")).toArray();
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "restore %s: %lld files failed\n", qPrintable(line.at(1).toString()), qint64(failed.size()));
            return std::nullopt;
        }
        return timing;
    }

    // A handle on the destination for restores straight from it, under `planId`.
    QString registerDestination(const QString &planId)
    {
        if (!m_client)
            m_client = std::make_unique<DaemonClient>(m_session, std::nullopt, kClientSeconds);
        return m_client->call({QStringLiteral("RegisterDeviceForBackupPlan"), device(), planFound(planId)}).value(QStringLiteral("$reply")).toString();
    }
    // The plan as a client that found it on the destination describes it.
    QJsonObject planFound(const QString &planId) const
    {
        QJsonObject plan{{QStringLiteral("id"), planId}, {QStringLiteral("Name"), planName()}};
        if (g_securePlans)
            plan.insert(QStringLiteral("Password"), RVJsonForms::toJson(QVariant(kSecurePassword)));
        return plan;
    }

    // The plan removed (its destination kept) and set up again on its destination, as the
    // application does for a backup it finds there: the catalog is made again from the version
    // lists and every current copy is checked against its digest. Timed from AddBackupPlan
    // until the plan says it is up to date with every file stored again; the daemon's CPU.
    std::optional<Timing> reattach()
    {
        const auto callJson = [&](const QString &member, const QString &argument) {
            return m_session.ctl({QStringLiteral("call"), member, argument});
        };
        const auto info = callJson(QStringLiteral("BackupPlanInfoForId"), QStringLiteral("\"%1\"").arg(planId()));
        QJsonObject plan = QJsonDocument::fromJson("[" + info.out.toUtf8() + "]").array().at(0).toObject();
        if (plan.isEmpty() || callJson(QStringLiteral("RemoveBackupPlan"), QStringLiteral("\"%1\"").arg(planId())).status != 0) {
            std::fprintf(stderr, "the %s plan could not be removed for its reattach\n", qPrintable(m_tree.name));
            return std::nullopt;
        }
        QDeadlineTimer gone(120000);
        while (!m_session.planProperties(planId()).isEmpty() && !gone.hasExpired())
            QThread::msleep(100);
        plan.insert(QStringLiteral("NeedsReattach"), true);
        if (g_securePlans)
            plan.insert(QStringLiteral("Password"), RVJsonForms::toJson(QVariant(kSecurePassword)));
        const double cpuBefore = cpu();
        const double kernelBefore = kernelCpu();
        LoadProbe load;
        QElapsedTimer timer;
        timer.start();
        if (callJson(QStringLiteral("AddBackupPlan"), QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))).status != 0)
            return std::nullopt;
        QDeadlineTimer listed(20000);
        while (m_session.planProperties(planId()).isEmpty() && !listed.hasExpired())
            QThread::msleep(100);
        if (!m_session.waitForPlanUpToDate(planId(), 4 * 3600 * 1000, m_tree.files, 100)) {
            std::fprintf(stderr, "the reattached %s plan did not come up to date: %s\n", qPrintable(m_tree.name),
                         QJsonDocument(m_session.planProperties(planId())).toJson().constData());
            return std::nullopt;
        }
        return load.finish(Timing{double(timer.nsecsElapsed()) / 1e9, cpu() - cpuBefore, -1, kernelCpu() - kernelBefore});
    }

    double cpu() const { return processCpu(m_session.daemonPid()); }
    double kernelCpu() const { return processCpuSplit(m_session.daemonPid()).second; }
    // The daemon's log tells that a full scan has completed.
    bool scanCompleted() const
    {
        const QByteArray text = readAll(logPath());
        for (qsizetype from = text.indexOf("Full scan for backup plan"); from >= 0; from = text.indexOf("Full scan for backup plan", from + 1)) {
            const qsizetype line = text.indexOf('\n', from);
            const qsizetype done = text.indexOf("has completed: ", from);
            if (done >= 0 && (line < 0 || done < line))
                return true;
        }
        return false;
    }
    qint64 pid() const { return m_session.daemonPid(); }
    QString logPath() const { return m_session.root() + QStringLiteral("/var/log/ravlo/Ravlod.log"); }
    // Stops the daemon and starts it again on the same root (its plans and catalogs kept).
    bool restart()
    {
        m_client.reset();
        return m_session.stopDaemon() && m_session.startDaemon().isEmpty();
    }
    bool waitUpToDate(qint64 files) const { return m_session.waitForPlanUpToDate(planId(), 4 * 3600 * 1000, files, 200); }
    bool running() { return m_session.daemon().state() != QProcess::NotRunning; }
    void stop()
    {
        m_client.reset();
        m_session.stopDaemon();
    }
    // Starts the stopped daemon again on the state it left and waits until its plan is up to
    // date; the time that took, or nothing.
    std::optional<double> startAgain()
    {
        QElapsedTimer timer;
        timer.start();
        const QString error = m_session.startDaemon();
        if (!error.isEmpty()) {
            std::fprintf(stderr, "the daemon did not come up again (%s); see %s/daemon.out\n", qPrintable(error), qPrintable(m_folder));
            return std::nullopt;
        }
        if (!m_session.waitForPlanUpToDate(planId(), 4 * 3600 * 1000, m_tree.files, 100)) {
            std::fprintf(stderr, "the %s plan did not come up to date after a restart\n", qPrintable(m_tree.name));
            return std::nullopt;
        }
        return double(timer.nsecsElapsed()) / 1e9;
    }

private:
    QString m_folder;
    const Tree &m_tree;
    QString m_destination;
    DaemonSession m_session;
    std::unique_ptr<DaemonClient> m_client;
};

struct Results {
    std::map<QString, std::vector<double>> seconds;
    std::map<QString, std::vector<double>> cpu;
    std::map<QString, std::vector<double>> othersLoad;
    std::map<QString, std::vector<double>> loadAverages;
    std::map<QString, std::vector<double>> kernelShares; // of the CPU, where known
    void add(const QString &who, const std::optional<Timing> &t)
    {
        if (!t)
            return;
        seconds[who].push_back(t->seconds);
        cpu[who].push_back(t->cpu);
        if (t->kernelCpu >= 0 && t->cpu > 0)
            kernelShares[who].push_back(100.0 * t->kernelCpu / t->cpu);
        if (t->othersLoad >= 0)
            othersLoad[who].push_back(t->othersLoad);
        loadAverages[who].push_back(loadAverage());
    }
    bool has(const QString &who) const { return seconds.count(who) && !seconds.at(who).empty(); }
    double s(const QString &who) const { return has(who) ? median(seconds.at(who)) : 0; }
    double c(const QString &who) const { return has(who) ? median(cpu.at(who)) : 0; }
};

// "min-max" of the values kept for `who`, one decimal; "?" when none.
QString range(const std::map<QString, std::vector<double>> &values, const QString &who)
{
    const auto found = values.find(who);
    if (found == values.end() || found->second.empty())
        return QStringLiteral("?");
    const auto [low, high] = std::minmax_element(found->second.begin(), found->second.end());
    return *low == *high ? QString::number(*low, 'f', 1) : QStringLiteral("%1-%2").arg(*low, 0, 'f', 1).arg(*high, 0, 'f', 1);
}

void printWork(const char *work, const Results &r, const QStringList &who, const QString &daemon, const QStringList &versus)
{
    std::printf("%s:\n", work);
    for (const QString &name : who)
        if (r.has(name))
            std::printf("  %-34s median %8.2f s, CPU %7.2f s%s  (%zu runs; rest of the machine %s cores busy, load %s)\n",
                        qPrintable(name), r.s(name), r.c(name),
                        r.kernelShares.count(name) ? qPrintable(QStringLiteral(" (%1% in the kernel)")
                                                                    .arg(median(r.kernelShares.at(name)), 0, 'f', 0))
                                                   : "",
                        r.seconds.at(name).size(), qPrintable(range(r.othersLoad, name)), qPrintable(range(r.loadAverages, name)));
    for (const QString &other : versus)
        if (r.has(daemon) && r.has(other) && r.s(daemon) > 0)
            std::printf("  ratio %s / %s: %.2fx (1.0x and more: the daemon is as fast or faster)\n", qPrintable(other),
                        qPrintable(daemon), r.s(other) / r.s(daemon));
}

std::vector<int> rotated(int count, int round)
{
    std::vector<int> order(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = (i + round) % count;
    return order;
}

bool parseSize(const QString &text, Tree &tree)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    tree.files = parts[0].toInt();
    tree.folders = parts[1].toInt();
    tree.megabytes = parts[2].toLongLong();
    return tree.files > 0 && tree.folders > 0 && tree.megabytes > 0;
}

// The last full scan the daemon's log reports: its milliseconds, CPU milliseconds, files and
// catalog rows written.
struct ScanFigures {
    double ms = 0, cpuMs = 0, files = 0, rows = 0;
};
std::optional<ScanFigures> fullScanFromLog(const QString &log)
{
    const QByteArray text = readAll(log);
    const QByteArray marker = "has completed: ";
    qsizetype at = -1;
    for (qsizetype from = text.indexOf("Full scan for backup plan"); from >= 0; from = text.indexOf("Full scan for backup plan", from + 1)) {
        const qsizetype line = text.indexOf('\n', from);
        const qsizetype done = text.indexOf(marker, from);
        if (done >= 0 && (line < 0 || done < line))
            at = done;
    }
    if (at < 0)
        return std::nullopt;
    // "N files scanned in X ms (Y ms of CPU), R catalog rows written"
    const QList<QByteArray> words = text.mid(at + marker.size(), 200).split(' ');
    if (words.size() < 11)
        return std::nullopt;
    return ScanFigures{words.at(4).toDouble(), words.at(6).mid(1).toDouble(), words.at(0).toDouble(), words.at(10).toDouble()};
}

// The large plan: first scan against find, first backup against rsync -a, the peak memory, and a
// restart of the daemon with the plan up to date.
bool millionPlan(const QString &folder, Tree &tree, int rounds, bool scanOnly)
{
    bool ok = true;
    Results r;
    const QString other = folder + QStringLiteral("/other-dest");
    // find as the scan's yardstick: the names, sizes and dates of every file.
    const QStringList find{QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("find '%1' -printf '%s %T@\\n' >/dev/null").arg(tree.path)};
    std::vector<double> scans, scanCpus, scanRows;
    double peak = 0, restartSeconds = 0;
    qint64 rewritten = -1;
    for (int round = 0; round < rounds; ++round) {
        for (const int index : rotated(3, round)) {
            removeTree(other);
            syncAll();
            if (scanOnly && index == 1)
                continue;
            if (index == 0) {
                r.add(QStringLiteral("find -printf"), runTool(find));
            } else if (index == 1) {
                r.add(QStringLiteral("rsync -a"), runTool({QStringLiteral("rsync"), QStringLiteral("-a"), tree.path + QLatin1Char('/'),
                                                           other + QLatin1Char('/')}));
            } else {
                const QString base = folder + QStringLiteral("/daemon-L-%1").arg(round);
                removeTree(base);
                DaemonRun run(base, tree, base + QStringLiteral("/dest"));
                if (!run.start())
                    return false;
                const auto t = run.backUp(scanOnly);
                r.add(QStringLiteral("daemon"), t);
                if (!t) {
                    ok = false;
                    continue;
                }
                if (const auto scan = fullScanFromLog(run.logPath())) {
                    scans.push_back(scan->ms / 1000);
                    scanCpus.push_back(scan->cpuMs / 1000);
                    if (scan->files > 0)
                        scanRows.push_back(scan->rows / scan->files);
                }
                peak = std::max(peak, processMemory(run.pid(), "VmHWM:"));
                if (scanOnly) {
                    run.stop();
                    continue;
                }
                if (round + 1 < rounds)
                    continue;
                // Stopped and started again with the plan up to date: nothing is stored again.
                syncAll();
                QThread::msleep(1100); // a file written from now on has a later change time
                const QString mark = base + QStringLiteral("/restart-mark");
                writeFile(mark, QByteArray());
                QElapsedTimer timer;
                timer.start();
                if (!run.restart() || !run.waitUpToDate(tree.files)) {
                    std::fprintf(stderr, "the L plan did not come up to date after a restart\n");
                    ok = false;
                    continue;
                }
                restartSeconds = double(timer.nsecsElapsed()) / 1e9;
                peak = std::max(peak, processMemory(run.pid(), "VmHWM:"));
                QProcess count;
                count.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find '%1' -type f -cnewer '%2' | wc -l")
                                                                             .arg(run.storedRoot(), mark)});
                count.waitForFinished(-1);
                rewritten = count.readAllStandardOutput().trimmed().toLongLong();
            }
        }
    }
    removeTree(other);
    printWork(qPrintable(QStringLiteral("%1 of L, %2 files in %3 folders (load %4)")
                             .arg(scanOnly ? QStringLiteral("first full scan (the daemon timed until it ends)") : QStringLiteral("first backup"))
                             .arg(tree.files).arg(tree.folders)
                             .arg(loadAverage(), 0, 'f', 1)),
              r, {QStringLiteral("daemon"), QStringLiteral("rsync -a"), QStringLiteral("find -printf")}, QStringLiteral("daemon"),
              {QStringLiteral("rsync -a")});
    if (!scans.empty() && r.has(QStringLiteral("find -printf")))
        std::printf("  daemon's first full scan: median %.2f s, CPU %.2f s; ratio find -printf / scan: %.2fx (goal 0.5x and more)\n",
                    median(scans), median(scanCpus), r.s(QStringLiteral("find -printf")) / median(scans));
    if (!scanRows.empty())
        std::printf("  daemon's first full scan: %.2f catalog rows written a file, %.1f us of the scan thread's CPU a file\n",
                    median(scanRows), median(scanCpus) * 1e6 / double(tree.files));
    std::printf("  daemon's memory at its peak: %.0f MB (goal 200 MB and less)\n", peak);
    if (rewritten >= 0)
        std::printf("  restart with the plan up to date: up to date again in %.1f s, %lld stored files written again (load %.1f)\n",
                    restartSeconds, rewritten, loadAverage());
    if (rewritten > 0)
        ok = false;
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
    const bool lScanOnly = args.removeAll(QStringLiteral("--l-scan-only")) > 0;
    g_securePlans = args.removeAll(QStringLiteral("--secure")) > 0;
    Tree s{QStringLiteral("S"), 200000, 20000, 200, {}, {}};
    Tree m{QStringLiteral("M"), 10000, 1000, 2048, {}, {}};
    Tree l{QStringLiteral("L"), 1000000, 50000, 1024, {}, {}};
    QString givenL; // an L tree made before (--l then gives its file count), kept as it is
    int rounds = 3;
    int coldRounds = geteuid() == 0 ? 1 : 0;
    int edits = 30;
    QStringList works{QStringLiteral("backup"), QStringLiteral("edit"), QStringLiteral("restore"), QStringLiteral("idle")};
    QStringList backupTrees{QStringLiteral("S"), QStringLiteral("M")};
    QStringList wantedContenders{QStringLiteral("daemon"), QStringLiteral("rsync"), QStringLiteral("restic"), QStringLiteral("cp"),
                                 QStringLiteral("floor")};
    QString folder;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString next = args.value(i + 1);
        if (a == QLatin1String("--s") && parseSize(next, s))
            ++i;
        else if (a == QLatin1String("--m") && parseSize(next, m))
            ++i;
        else if (a == QLatin1String("--l") && parseSize(next, l))
            ++i;
        else if (a == QLatin1String("--l-tree") && !next.isEmpty())
            givenL = QDir(args.at(++i)).absolutePath();
        else if (a == QLatin1String("--rounds") && next.toInt() > 0)
            rounds = args.at(++i).toInt();
        else if (a == QLatin1String("--cold-rounds") && next.toInt() >= 0 && !next.isEmpty())
            coldRounds = args.at(++i).toInt();
        else if (a == QLatin1String("--edits") && next.toInt() > 0)
            edits = args.at(++i).toInt();
        else if (a == QLatin1String("--works") && !next.isEmpty())
            works = args.at(++i).split(QLatin1Char(','));
        else if (a == QLatin1String("--trees") && !next.isEmpty())
            backupTrees = args.at(++i).toUpper().split(QLatin1Char(','));
        else if (a == QLatin1String("--contenders") && !next.isEmpty())
            wantedContenders = args.at(++i).split(QLatin1Char(','));
        else if (a == QLatin1String("--contenders-nice") && !next.isEmpty())
            g_contendersNice = args.at(++i).toInt();
        else if (folder.isEmpty() && !a.startsWith(QLatin1String("--")))
            folder = QDir(a).absolutePath();
        else
            folder.clear(), i = int(args.size());
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: bench_e2e FOLDER [--s FILES,FOLDERS,MB] [--m FILES,FOLDERS,MB] [--rounds N] [--cold-rounds N] [--edits N] "
                             "[--l FILES,FOLDERS,MB] [--l-tree DIR] [--l-scan-only] [--works backup,edit,restore,idle,reattach,million] [--trees S,M] [--contenders daemon,rsync,restic,cp,floor] "
                             "[--contenders-nice N] [--secure] [--keep]\n");
        return 1;
    }
    const bool haveRestic = !QStandardPaths::findExecutable(QStringLiteral("restic")).isEmpty();
    QProcessEnvironment resticEnv = QProcessEnvironment::systemEnvironment();
    resticEnv.insert(QStringLiteral("RESTIC_PASSWORD"), QStringLiteral("bench-only"));
    resticEnv.insert(QStringLiteral("RESTIC_CACHE_DIR"), folder + QStringLiteral("/restic-cache"));

    removeTree(folder);
    QDir().mkpath(folder);
    s.path = folder + QStringLiteral("/trees/S");
    m.path = folder + QStringLiteral("/trees/M");
    l.path = givenL.isEmpty() ? folder + QStringLiteral("/trees/L") : givenL;
    const bool wantBackup = works.contains(QStringLiteral("backup"));
    const bool wantEdit = works.contains(QStringLiteral("edit"));
    const bool wantRestore = works.contains(QStringLiteral("restore"));
    const bool wantIdle = works.contains(QStringLiteral("idle"));
    const bool wantMillion = works.contains(QStringLiteral("million"));
    const bool wantReattach = works.contains(QStringLiteral("reattach"));
    const bool backupS = wantBackup && backupTrees.contains(QStringLiteral("S"));
    const bool backupM = wantBackup && backupTrees.contains(QStringLiteral("M"));
    const bool reattachS = wantReattach && backupTrees.contains(QStringLiteral("S"));
    const bool reattachM = wantReattach && backupTrees.contains(QStringLiteral("M"));
    const bool needS = backupS || wantEdit || wantIdle || reattachS;
    const bool needM = backupM || wantRestore || reattachM;
    if (coldRounds > 0 && !dropCaches()) {
        std::fprintf(stderr, "the page cache cannot be dropped here (not root?): no cold rounds\n");
        coldRounds = 0;
    }
    std::printf("trees: S %d files in %d folders, %lld MB; M %d files in %d folders, %lld MB; %d rounds, %d cold; load %.1f on %ld cores; "
                "other tools at nice %d\n",
                s.files, s.folders, s.megabytes, m.files, m.folders, m.megabytes, rounds, coldRounds, loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN), g_contendersNice);
    for (Tree *tree : {&m, &s, &l}) {
        if ((tree == &s && !needS) || (tree == &m && !needM) || (tree == &l && (!wantMillion || !givenL.isEmpty())))
            continue;
        QElapsedTimer timer;
        timer.start();
        if (!generate(*tree)) {
            std::fprintf(stderr, "cannot generate %s\n", qPrintable(tree->path));
            return 1;
        }
        std::printf("generated %s in %.1f s\n", qPrintable(tree->name), double(timer.elapsed()) / 1000);
    }
    syncAll();
    // Warm page cache for every reader.
    for (Tree *tree : {&m, &s, &l})
        if (QFileInfo::exists(tree->path))
            warmTree(tree->path);

    int status = 0;
    // The daemons kept for the later works: the last round's, with its plan up to date.
    std::unique_ptr<DaemonRun> daemonS, daemonM;
    auto freshDaemon = [&](Tree &tree, int round) -> std::unique_ptr<DaemonRun> {
        const QString base = folder + QStringLiteral("/daemon-%1-%2").arg(tree.name).arg(round);
        removeTree(base);
        auto run = std::make_unique<DaemonRun>(base, tree, base + QStringLiteral("/dest"));
        return run->start() ? std::move(run) : nullptr;
    };

    // ---- first backups
    // Each round's daemon is stopped once its plan is up to date, so that only the contender
    // being timed runs; the last warm round's is kept (stopped) for the later works.
    std::map<const Tree *, QString> keptMemory;
    for (Tree *tree : {&m, &s}) {
        const bool backupThis = tree == &s ? backupS : backupM;
        if (!backupThis && !(tree == &s && (wantEdit || wantIdle || reattachS)) && !(tree == &m && (wantRestore || reattachM)))
            continue;
        Results r, cold;
        const QString daemonName = QStringLiteral("daemon");
        const QString other = folder + QStringLiteral("/other-dest");
        QStringList contenders{daemonName};
        if (backupThis) {
            if (wantedContenders.contains(QStringLiteral("rsync")))
                contenders << QStringLiteral("rsync -a") << QStringLiteral("rsync -a + sync");
            if (wantedContenders.contains(QStringLiteral("restic")))
                contenders << QStringLiteral("restic backup");
            if (wantedContenders.contains(QStringLiteral("cp")))
                contenders << QStringLiteral("cp -a");
        }
        const int times = backupThis ? rounds : 1;
        const int coldTimes = backupThis ? coldRounds : 0;
        for (int round = 0; round < times + coldTimes; ++round) {
            const bool isCold = round >= times;
            Results &into = isCold ? cold : r;
            for (const int index : rotated(int(contenders.size()), round)) {
                const QString who = contenders.at(index);
                removeTree(other);
                syncAll();
                if (who == daemonName) {
                    auto run = freshDaemon(*tree, round);
                    if (!run)
                        return 1;
                    if (isCold)
                        dropCaches();
                    const auto t = run->backUp();
                    if (!t)
                        status = 1;
                    into.add(who, t);
                    const QString memory = QStringLiteral("RSS %1 MB, peak %2 MB")
                                               .arg(processMemory(run->pid(), "VmRSS:"), 0, 'f', 0)
                                               .arg(processMemory(run->pid(), "VmHWM:"), 0, 'f', 0);
                    run->stop();
                    if (round == times - 1) {
                        keptMemory[tree] = memory;
                        (tree == &s ? daemonS : daemonM) = std::move(run);
                    }
                    continue;
                }
                if (isCold)
                    dropCaches();
                if (who == QLatin1String("rsync -a")) {
                    into.add(who, runTool({QStringLiteral("rsync"), QStringLiteral("-a"), tree->path + QLatin1Char('/'), other + QLatin1Char('/')}));
                } else if (who == QLatin1String("rsync -a + sync")) {
                    into.add(who, rsyncAndSync(tree->path, other));
                } else if (who == QLatin1String("restic backup")) {
                    if (!haveRestic)
                        continue;
                    if (!runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), other, QStringLiteral("init")}, resticEnv))
                        continue;
                    if (isCold)
                        dropCaches();
                    into.add(who, runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), other, QStringLiteral("backup"), tree->path},
                                          resticEnv));
                } else {
                    into.add(who, runTool({QStringLiteral("cp"), QStringLiteral("-a"), tree->path, other}));
                }
            }
            if (isCold && round == times + coldTimes - 1)
                // Warm again for whatever follows.
                warmTree(tree->path);
        }
        // What the daemon writes is more than the tree: each copy comes with its version list.
        // rsync -a of the daemon's own stored tree writes the same files and folders, so its
        // time is what a plain copy pays for the daemon's result.
        const QString storedName = QStringLiteral("rsync -a + sync, the stored tree");
        const DaemonRun *last = (tree == &s ? daemonS : daemonM).get();
        QPair<int, int> stored{0, 0};
        if (backupThis && last && wantedContenders.contains(QStringLiteral("floor"))) {
            stored = countTree(last->storedRoot());
            warmTree(last->storedRoot());
            for (int round = 0; round < times; ++round) {
                removeTree(other);
                syncAll();
                r.add(storedName, rsyncAndSync(last->storedRoot(), other));
            }
        }
        removeTree(other);
        if (backupThis) {
            const QStringList versus{QStringLiteral("rsync -a"), QStringLiteral("rsync -a + sync"), QStringLiteral("restic backup"),
                                     QStringLiteral("cp -a")};
            printWork(qPrintable(QStringLiteral("first backup of %1 (load %2)").arg(tree->name).arg(loadAverage(), 0, 'f', 1)), r,
                      contenders + QStringList{storedName}, daemonName, versus + QStringList{storedName});
            if (r.has(storedName))
                std::printf("  (the stored tree: %d files in %d folders, the tree's copies with their version lists)\n", stored.first,
                            stored.second);
            if (coldTimes > 0)
                printWork(qPrintable(QStringLiteral("first backup of %1, page cache dropped before each contender (load %2)")
                                         .arg(tree->name)
                                         .arg(loadAverage(), 0, 'f', 1)),
                          cold, contenders, daemonName, versus);
        }
    }
    if (keptMemory.count(&s))
        std::printf("daemon with the S plan up to date: %s\n", qPrintable(keptMemory[&s]));

    // Only the daemon a work needs runs during it, started again on the state its first backup left.
    const auto runOnly = [&](DaemonRun *wanted) {
        for (DaemonRun *run : {daemonS.get(), daemonM.get()})
            if (run && run != wanted && run->running())
                run->stop();
        if (!wanted || wanted->running())
            return true;
        const auto took = wanted->startAgain();
        if (took)
            std::printf("(the daemon started again was up to date %.1f s later)\n", *took);
        return took.has_value();
    };

    // ---- the plans reattached to their destinations (every current copy read and checked)
    for (Tree *tree : {&m, &s}) {
        DaemonRun *run = (tree == &s ? daemonS : daemonM).get();
        if (!(tree == &s ? reattachS : reattachM) || !run || !runOnly(run))
            continue;
        Results r;
        for (int round = 0; round < rounds; ++round) {
            // Each round's copies are read from the disk, as after a fresh install.
            if (coldRounds > 0) {
                syncAll();
                dropCaches();
            }
            const auto t = run->reattach();
            if (!t)
                status = 1;
            r.add(QStringLiteral("daemon"), t);
        }
        printWork(qPrintable(QStringLiteral("reattach of %1%2 (load %3)")
                                 .arg(tree->name, coldRounds > 0 ? QStringLiteral(", page cache dropped") : QString())
                                 .arg(loadAverage(), 0, 'f', 1)),
                  r, {QStringLiteral("daemon")}, QStringLiteral("daemon"), {});
    }

    // ---- one edit at a time in S
    if (wantEdit && daemonS && runOnly(daemonS.get())) {
        std::vector<double> latencies;
        int missed = 0;
        QThread::msleep(3000); // from an idle daemon
        const double cpuBefore = daemonS->cpu();
        QRandomGenerator random(7);
        for (int edit = 0; edit < edits; ++edit) {
            const QString path = s.filePaths.at(int(random.bounded(quint32(s.filePaths.size()))));
            QByteArray contents(1024 + int(random.bounded(4096u)), '\0');
            random.fillRange(reinterpret_cast<quint32 *>(contents.data()), contents.size() / 4);
            contents.prepend(QByteArray::number(edit) + '\n');
            QElapsedTimer timer;
            timer.start();
            if (!writeFile(path, contents))
                return 1;
            const QString copy = daemonS->copyOf(path);
            QDeadlineTimer deadline(60000);
            bool landed = false;
            while (!(landed = readAll(copy) == contents) && !deadline.hasExpired())
                QThread::msleep(5);
            if (landed)
                latencies.push_back(double(timer.nsecsElapsed()) / 1e9);
            else
                ++missed;
            QThread::msleep(1500);
        }
        const double cpuPerEdit = (daemonS->cpu() - cpuBefore) / std::max(1, edits);
        // The others take the whole tree again after one edit.
        Results r;
        const QString rsyncDest = folder + QStringLiteral("/edit-rsync");
        const QString resticRepo = folder + QStringLiteral("/edit-restic");
        removeTree(rsyncDest);
        removeTree(resticRepo);
        runTool({QStringLiteral("rsync"), QStringLiteral("-a"), s.path + QLatin1Char('/'), rsyncDest + QLatin1Char('/')});
        if (haveRestic) {
            runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), resticRepo, QStringLiteral("init")}, resticEnv);
            runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), resticRepo, QStringLiteral("backup"), s.path}, resticEnv);
        }
        for (int round = 0; round < rounds; ++round) {
            for (const int index : rotated(2, round)) {
                writeFile(s.filePaths.at(round), QByteArray("edited for the others ") + QByteArray::number(round));
                if (index == 0)
                    r.add(QStringLiteral("rsync -a"), runTool({QStringLiteral("rsync"), QStringLiteral("-a"), s.path + QLatin1Char('/'), rsyncDest + QLatin1Char('/')}));
                else if (haveRestic)
                    r.add(QStringLiteral("restic backup"), runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), resticRepo,
                                                                    QStringLiteral("backup"), s.path},
                                                                   resticEnv));
            }
        }
        removeTree(rsyncDest);
        removeTree(resticRepo);
        std::printf("one edited file in S, until stored (load %.1f):\n", loadAverage());
        std::printf("  daemon: median %.3f s, 95th percentile %.3f s, max %.3f s, CPU %.3f s per edit; %d of %d without a copy in 60 s\n",
                    median(latencies), percentile(latencies, 95), percentile(latencies, 100), cpuPerEdit, missed, edits);
        for (const QString &who : {QStringLiteral("rsync -a"), QStringLiteral("restic backup")})
            if (r.has(who))
                std::printf("  %-14s median %.2f s, CPU %.2f s\n", qPrintable(who), r.s(who), r.c(who));
        if (missed)
            status = 1;
    }

    // ---- restores of M
    if (wantRestore && daemonM && runOnly(daemonM.get())) {
        Results r;
        const QString target = folder + QStringLiteral("/restored");
        const QString resticRepo = folder + QStringLiteral("/restore-restic");
        if (haveRestic) {
            removeTree(resticRepo);
            runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), resticRepo, QStringLiteral("init")}, resticEnv);
            runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), resticRepo, QStringLiteral("backup"), m.path}, resticEnv);
        }
        // Every reader starts warm, as in the first backups: the works since then may have pushed
        // M, and the daemon's copies of it, out of memory, which only the first reader would pay.
        warmTree(m.path);
        warmTree(daemonM->destination());
        // ... and every writer finds memory to write into: the first to write M's size after the
        // works before would otherwise pay alone for taking back what they left in memory.
        removeTree(target);
        runTool({QStringLiteral("cp"), QStringLiteral("-a"), m.path, target});
        removeTree(target);
        syncAll();
        const QString elsewhereHandle = daemonM->registerDestination(QStringLiteral("PLAN-ELSEWHERE"));
        const QString ownHandle = daemonM->registerDestination(daemonM->planId());
        if (elsewhereHandle.isEmpty() || ownHandle.isEmpty())
            std::fprintf(stderr, "the destination could not be registered for restores straight from it\n");
        const QStringList contenders{QStringLiteral("daemon, plan's request"), QStringLiteral("daemon, destination, unknown plan id"),
                                     QStringLiteral("daemon, destination, own plan id"), QStringLiteral("cp -a"),
                                     QStringLiteral("restic restore")};
        int request = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const int index : rotated(int(contenders.size()), round)) {
                const QString who = contenders.at(index);
                removeTree(target);
                QDir().mkpath(target);
                syncAll();
                const QString id = QStringLiteral("R%1").arg(++request);
                if (index == 0) {
                    r.add(who, daemonM->restore({QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                                                 id, m.path, target, daemonM->planId(), QJsonValue(), QJsonValue(), 10, QJsonObject(), QJsonObject()}));
                } else if (index == 1 || index == 2) {
                    const QString handle = index == 1 ? elsewhereHandle : ownHandle;
                    if (handle.isEmpty())
                        continue;
                    r.add(who, daemonM->restore({QStringLiteral("RecursiveRestoreFromPathToPathForDestinationDeviceAndBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                                                 id, m.path, target, handle,
                                                 daemonM->planFound(index == 1 ? QStringLiteral("PLAN-ELSEWHERE") : daemonM->planId()),
                                                 QJsonValue(), QJsonValue(), 10, QJsonObject(), QJsonObject()}));
                } else if (index == 3) {
                    r.add(who, runTool({QStringLiteral("cp"), QStringLiteral("-a"), m.path, target}));
                } else if (haveRestic) {
                    r.add(who, runTool({QStringLiteral("restic"), QStringLiteral("-q"), QStringLiteral("-r"), resticRepo, QStringLiteral("restore"),
                                        QStringLiteral("latest"), QStringLiteral("--target"), target},
                                       resticEnv));
                }
                // What came back is what was stored (a sample).
                if (index <= 2) {
                    int wrong = 0;
                    for (int i = 0; i < m.filePaths.size(); i += std::max(1, int(m.filePaths.size()) / 50)) {
                        const QString &path = m.filePaths.at(i);
                        const QString restored = target + QLatin1Char('/') + QFileInfo(m.path).fileName() + path.mid(m.path.size());
                        if (readAll(restored) != readAll(path))
                            ++wrong;
                    }
                    if (wrong) {
                        std::fprintf(stderr, "%s: %d sampled files differ\n", qPrintable(who), wrong);
                        status = 1;
                    }
                }
            }
        }
        removeTree(target);
        removeTree(resticRepo);
        printWork(qPrintable(QStringLiteral("restore of M (load %1)").arg(loadAverage(), 0, 'f', 1)), r, contenders,
                  contenders.at(0), {QStringLiteral("cp -a"), QStringLiteral("restic restore")});
        for (int i = 1; i <= 2; ++i)
            if (r.has(contenders.at(i)) && r.has(QStringLiteral("cp -a")))
                std::printf("  ratio cp -a / %s: %.2fx\n", qPrintable(contenders.at(i)), r.s(QStringLiteral("cp -a")) / r.s(contenders.at(i)));
    }
    daemonM.reset();

    // ---- the daemon while another program copies S outside every plan
    if (wantIdle && daemonS && runOnly(daemonS.get())) {
        const QString elsewhere = folder + QStringLiteral("/elsewhere");
        std::vector<double> cpus, copies;
        for (int round = 0; round < rounds; ++round) {
            removeTree(elsewhere);
            syncAll();
            QThread::msleep(2000);
            const double before = daemonS->cpu();
            const auto t = runTool({QStringLiteral("cp"), QStringLiteral("-a"), s.path, elsewhere});
            QThread::msleep(3000); // what the daemon does after the copy counts too
            cpus.push_back(daemonS->cpu() - before);
            if (t)
                copies.push_back(t->seconds);
        }
        removeTree(elsewhere);
        std::printf("daemon while cp -a copies S outside every plan (cp took %.1f s): CPU median %.2f s, max %.2f s; RSS %.0f MB, peak %.0f MB\n",
                    median(copies), median(cpus), percentile(cpus, 100), processMemory(daemonS->pid(), "VmRSS:"),
                    processMemory(daemonS->pid(), "VmHWM:"));
    }
    daemonS.reset();

    // ---- a plan of a million files
    if (wantMillion && !millionPlan(folder, l, rounds, lScanOnly))
        status = 1;
    std::printf("load at the end %.1f\n", loadAverage());
    if (!keep)
        removeTree(folder);
    return status;
}
