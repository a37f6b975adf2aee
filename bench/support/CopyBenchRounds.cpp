/*
 * Prepares the files for copy benchmarks and times single rounds. makeSources() is called once,
 * resetTarget() empties the target between rounds, and timed() measures one round by wall clock
 * and by this process's CPU time. The setup steps end in sync(), so that their pending writes do
 * not fall into a measured round. A failed check ends the process.
 */
#include "bench/support/CopyBenchRounds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace CopyBenchRounds {

namespace {

double cpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

QStringList makeSources(const QString &work)
{
    QDir().mkpath(work + QStringLiteral("/src/small"));
    QFile large(work + QStringLiteral("/src/large.bin"));
    check(large.open(QIODevice::WriteOnly), "create large source");
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same contents on every run.
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    // Writes the same 8 MiB block 128 times to reach 1 GiB.
    for (qint64 written = 0; written < kLargeSize; written += block.size())
        check(large.write(block) == block.size(), "write large source");
    large.close();
    for (int i = 0; i < kSmallCount; ++i) {
        QFile small(work + QStringLiteral("/src/small/f%1").arg(i, 5, 10, QLatin1Char('0')));
        check(small.open(QIODevice::WriteOnly), "create small source");
        // Each file starts 64 bytes further into the block, so neighbours differ. The last one
        // ends at 9,999 * 64 + 4,096 = 644,032, well inside it.
        small.write(block.constData() + i * 64, kSmallSize);
    }
    sync();
    const QStringList names = QDir(work + QStringLiteral("/src/small")).entryList(QDir::Files, QDir::Name);
    check(names.size() == kSmallCount, "small sources");
    return names;
}

void resetTarget(const QString &target)
{
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    sync();
}

Seconds timed(const std::function<void()> &round, bool thenSync)
{
    QElapsedTimer timer;
    const double cpuBefore = cpuSeconds();
    timer.start();
    round();
    if (thenSync)
        sync();
    return Seconds{double(timer.nsecsElapsed()) / 1e9, cpuSeconds() - cpuBefore};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even number of values this is the upper of the middle two: 3 for 1, 2, 3, 4.
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace CopyBenchRounds
