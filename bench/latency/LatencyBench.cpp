// End-to-end backup latency of one edited file.
//
//   bench_latency FOLDER [FILES] [EDITS] [GAP_MS ...] [--stages] [--keep]
//
// Starts a private bus and the real daemon in user mode (state below FOLDER/root), as the
// current user, and adds over the bus a plan over FOLDER/src (FILES small files in ten
// folders, default 300) with the internal-disk destination FOLDER/dest. Once the plan is up to
// date it runs one series of EDITS edits (default 100) per GAP_MS given (default: 0 and 6000):
// one file at a time is rewritten in place with fresh contents, and the time until the current
// copy on the destination holds those contents is measured (polled every 10 ms); the next edit
// follows GAP_MS after the copy landed. With 0 the edits come back to back; 6000 lets the
// daemon's change collection go idle between edits. Each series reports the median, the 95th
// percentile and the extremes. With --stages the daemon logs at debug level and each series
// also reports, from the daemon's log, the median time from the edit to the change reaching
// the plan, from there to the start of the folder's scan, the scan itself, and from the end
// of the scan to the copy. The daemon's log is FOLDER/root/var/log/ravlo/Ravlod.log; FOLDER is
// removed afterwards unless --keep is given.

#include "bench/support/BenchFiles.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using BenchFiles::writeFile;
using BenchFiles::readAll;
using BenchFiles::poll;

const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");
const QString kPlanName = QStringLiteral("LatencyBench");

QByteArray freshContents(int edit)
{
    QByteArray bytes(2048 + QRandomGenerator::global()->bounded(4096), '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QByteArray::number(edit) + '\n' + bytes;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const size_t rank = size_t(std::max(1.0, std::ceil(p / 100.0 * double(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

struct Edit {
    QString folder;     // the edited file's folder
    qint64 editedMs;    // when the file was written (ms since the epoch)
    qint64 landedMs;    // when its copy was seen on the destination
};

struct LogLine {
    qint64 ms;
    QString text;
};

// The daemon's log lines with their times.
std::vector<LogLine> readLog(const QString &path)
{
    std::vector<LogLine> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space <= 0)
            continue;
        const QDateTime when = QDateTime::fromString(line.left(space), Qt::ISODateWithMs);
        if (when.isValid())
            lines.push_back({when.toMSecsSinceEpoch(), line.mid(space + 1)});
    }
    return lines;
}

// Index of the first line at or after `from` whose time is not before `ms` and that holds `text`.
size_t findLine(const std::vector<LogLine> &lines, size_t from, qint64 ms, const QString &text)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].ms >= ms && lines[i].text.contains(text))
            return i;
    return lines.size();
}

// Medians of the stages of each edit, from the daemon's debug log.
void reportStages(const std::vector<LogLine> &lines, const std::vector<Edit> &edits)
{
    std::vector<double> watcher, queued, scan, transfer;
    for (const Edit &edit : edits) {
        const size_t seen = findLine(lines, 0, edit.editedMs - 5, QStringLiteral("File event detected for path ") + edit.folder);
        const size_t started =
            findLine(lines, seen, seen < lines.size() ? lines[seen].ms : 0, QStringLiteral("Perform shallow scan on folder \"%1\"").arg(edit.folder));
        const size_t ended = findLine(lines, started, started < lines.size() ? lines[started].ms : 0,
                                      QStringLiteral("Scanned files processing for backup plan"));
        if (ended >= lines.size() || lines[ended].ms > edit.landedMs)
            continue;
        watcher.push_back(double(lines[seen].ms - edit.editedMs) / 1000);
        queued.push_back(double(lines[started].ms - lines[seen].ms) / 1000);
        scan.push_back(double(lines[ended].ms - lines[started].ms) / 1000);
        transfer.push_back(double(edit.landedMs - lines[ended].ms) / 1000);
    }
    std::printf("  stages (median of %zu edits traced in the log): change collected and handed to the plan %.3f s, "
                "waiting for the scan thread %.3f s, folder scan %.3f s, end of scan to copy on the destination %.3f s\n",
                watcher.size(), percentile(watcher, 50), percentile(queued, 50), percentile(scan, 50), percentile(transfer, 50));
}


} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args = app.arguments().mid(1);
    const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
    const bool stages = args.removeAll(QStringLiteral("--stages")) > 0;
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_latency FOLDER [FILES] [EDITS] [GAP_MS ...] [--stages] [--keep]\n");
        return 1;
    }
    const QString folder = QDir(args.at(0)).absolutePath();
    const int fileCount = args.size() > 1 ? args.at(1).toInt() : 300;
    const int editCount = args.size() > 2 ? args.at(2).toInt() : 100;
    std::vector<int> gaps;
    for (qsizetype i = 3; i < args.size(); ++i)
        gaps.push_back(args.at(i).toInt());
    if (gaps.empty())
        gaps = {0, 6000};
    const QString source = folder + QStringLiteral("/src");
    const QString destination = folder + QStringLiteral("/dest");
    QDir(folder).removeRecursively();
    if (fileCount <= 0 || !QDir().mkpath(source) || !QDir().mkpath(destination)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }

    QStringList files;
    for (int i = 0; i < fileCount; ++i) {
        const QString path = source + QStringLiteral("/f%1/file%2.txt").arg(i % 10).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        if (!writeFile(path, freshContents(-1)))
            return 1;
        files.append(path);
    }

    TestSupport::DaemonSession session(folder);
    session.setDaemonOutputFile(folder + QStringLiteral("/daemon.out"));
    if (stages)
        session.setEnvironment(QStringLiteral("RAVLO_DEBUG"), QStringLiteral("1"));
    if (!session.start().isEmpty()) {
        std::fprintf(stderr, "the daemon did not come up; see %s/daemon.out\n", qPrintable(folder));
        return 1;
    }
    const QString planId = kPlanName;
    const QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                             {QStringLiteral("mountPath"), QStringLiteral("/")},
                             {QStringLiteral("destinationDirectory"), destination},
                             {QStringLiteral("doNotUseRavloPathComponent"), true},
                             {QStringLiteral("keepUpVersions"), true},
                             {QStringLiteral("numberOfVersions"), 2}};
    const QJsonObject plan{{QStringLiteral("id"), planId},
                           {QStringLiteral("Name"), kPlanName},
                           {QStringLiteral("DeviceInfo"), device},
                           {QStringLiteral("InclusionFilters"),
                            QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
                           {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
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
                   && p.value(QStringLiteral("StoredFilesCount")).toInteger() == fileCount;
        },
        300000, 200);
    if (!upToDate) {
        std::fprintf(stderr, "the plan did not come up to date: %s\n",
                     QJsonDocument(session.planProperties(planId)).toJson().constData());
        return 1;
    }
    std::printf("plan over %d files up to date %.1f s after it was added\n", fileCount, double(timer.elapsed()) / 1000);

    struct Series {
        int gapMs;
        std::vector<double> latencies;
        std::vector<Edit> edits;
        int missed = 0;
    };
    std::vector<Series> series;
    int editNumber = 0;
    for (const int gapMs : gaps) {
        Series one{gapMs, {}, {}};
        // Start from an idle daemon.
        QThread::msleep(6000);
        for (int edit = 0; edit < editCount; ++edit, ++editNumber) {
            const QString path = files.at(editNumber % files.size());
            const QString copy = destination + QLatin1Char('/') + kPlanName + path;
            const QByteArray contents = freshContents(editNumber);
            const qint64 editedMs = QDateTime::currentMSecsSinceEpoch();
            timer.restart();
            if (!writeFile(path, contents))
                return 1;
            if (!poll([&] { return readAll(copy) == contents; }, 60000, 10)) {
                ++one.missed;
                std::printf("edit %d: no copy after 60 s\n", edit + 1);
                continue;
            }
            one.latencies.push_back(double(timer.nsecsElapsed()) / 1e9);
            one.edits.push_back({QFileInfo(path).path(), editedMs, QDateTime::currentMSecsSinceEpoch()});
            if (gapMs > 0)
                QThread::msleep(gapMs);
        }
        series.push_back(std::move(one));
    }
    session.stopDaemon();

    const std::vector<LogLine> log =
        stages ? readLog(folder + QStringLiteral("/root/var/log/ravlo/Ravlod.log")) : std::vector<LogLine>();
    int missed = 0;
    for (const Series &one : series) {
        std::printf("%zu edits, next edit %d ms after the copy landed%s: median %.3f s, 95th percentile %.3f s, min %.3f s, "
                    "max %.3f s; %d without a copy within 60 s\n",
                    one.latencies.size() + size_t(one.missed), one.gapMs, one.gapMs == 0 ? " (back to back)" : "",
                    percentile(one.latencies, 50), percentile(one.latencies, 95), percentile(one.latencies, 0),
                    percentile(one.latencies, 100), one.missed);
        if (stages)
            reportStages(log, one.edits);
        missed += one.missed;
    }
    if (!keep)
        QDir(folder).removeRecursively();
    return missed == 0 ? 0 : 2;
}
