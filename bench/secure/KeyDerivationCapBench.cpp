// The most a destination can make the daemon spend on a secure plan's keys: the time and peak
// memory of one derivation at the default cost and at the caps, and of several accounts asking
// at once (each one derivation, in its own turn, as registrations ask), through the daemon's
// own derivation code and turns.
//
// Peak memory is the process's resident high-water mark above what it held before, reset
// before each figure (/proc/self/clear_refs).
// Usage: bench_key_derivation_cap [runs]

#include "kit/Utils/RVKeyDerivationTurns.h"
#include "kit/Utils/RVPlanKeys.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QByteArray kPassword(32, 'k');

qint64 statusKiB(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+)").arg(QLatin1String(name)), QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(file.readAll())).captured(1).toLongLong();
}

// Starts a figure: the high-water mark from here on.
qint64 resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    return statusKiB("VmRSS");
}

// The derivation entry of keys made cheaply, with this cost: opening it derives at that cost.
RVDictionary entryAt(const RVPlanKeys::Cost &cost, QByteArray *check)
{
    const auto cheap = RVPlanKeys::create(kPassword, RVPlanKeys::Cost{uint64_t(1) << 10, 8, 1});
    RVDictionary entry = cheap->derivation();
    entry.insert(QStringLiteral("N"), PlistValue::fromUInt64(cost.n));
    entry.insert(QStringLiteral("r"), PlistValue::fromUInt64(cost.r));
    entry.insert(QStringLiteral("p"), PlistValue::fromUInt64(cost.p));
    *check = cheap->checkValue();
    return entry;
}

struct Figure {
    double seconds = 0;
    qint64 peakMiB = 0;
};

Figure one(const RVPlanKeys::Cost &cost)
{
    QByteArray check;
    const RVDictionary entry = entryAt(cost, &check);
    const qint64 before = resetPeak();
    QElapsedTimer t;
    t.start();
    QString reason;
    RVPlanKeys::open(kPassword, check, entry, &reason); // derives, then finds the check value differs
    Figure f;
    f.seconds = double(t.nsecsElapsed()) / 1e9;
    f.peakMiB = (statusKiB("VmHWM") - before) / 1024;
    if (!reason.contains(QLatin1String("does not match")))
        std::printf("  (not derived: %s)\n", qPrintable(reason));
    return f;
}

struct Crowd {
    double lastAnswer = 0; // seconds until every account had its answer
    int derived = 0;
    int busy = 0;
    qint64 peakMiB = 0;
};

// `accounts` accounts, `each` calls apiece, all at once; a call waits at most 15 s (as a
// registration does).
Crowd crowd(const RVPlanKeys::Cost &cost, int accounts, int each)
{
    QByteArray check;
    const RVDictionary entry = entryAt(cost, &check);
    const qint64 before = resetPeak();
    std::atomic<int> derived{0}, busy{0};
    std::atomic<bool> go{false};
    QElapsedTimer t;
    std::vector<std::thread> threads;
    for (int a = 0; a < accounts; ++a)
        for (int c = 0; c < each; ++c)
            threads.emplace_back([&, a] {
                while (!go.load())
                    std::this_thread::yield();
                RVKeyDerivationTurns::Scope scope(1000 + a, QDeadlineTimer(15000));
                QString reason;
                RVPlanKeys::open(kPassword, check, entry, &reason);
                (scope.wasBusy() ? busy : derived)++;
            });
    t.start();
    go = true;
    for (auto &thread : threads)
        thread.join();
    Crowd c;
    c.lastAnswer = double(t.nsecsElapsed()) / 1e9;
    c.derived = derived.load();
    c.busy = busy.load();
    c.peakMiB = (statusKiB("VmHWM") - before) / 1024;
    return c;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("load average at start: %.2f, %u cores\n", loadAverage(), std::thread::hardware_concurrency());
    const struct {
        const char *name;
        RVPlanKeys::Cost cost;
    } costs[] = {
        {"default  N 2^16 r 8 p 1 ( 64 MiB, 1x work)", RVPlanKeys::defaultCost()},
        {"work cap N 2^16 r 8 p 4 ( 64 MiB, 4x work)", {uint64_t(1) << 16, 8, 4}},
        {"mem cap  N 2^17 r 15 p 1 (240 MiB, 3.75x work)", {uint64_t(1) << 17, 15, 1}},
    };
    std::printf("\none derivation (median of %d; peak above the process's resident memory)\n", runs);
    for (const auto &c : costs) {
        std::vector<double> times;
        qint64 peak = 0;
        for (int r = 0; r < runs; ++r) {
            const Figure f = one(c.cost);
            times.push_back(f.seconds);
            peak = std::max(peak, f.peakMiB);
        }
        std::sort(times.begin(), times.end());
        std::printf("  %-48s %6.3f s  %5lld MiB\n", c.name, times[times.size() / 2], qlonglong(peak));
    }
    std::printf("\nseveral accounts at once, at the memory cap, every call waiting at most 15 s\n");
    std::printf("  %-28s %8s %8s %6s %9s\n", "accounts x calls", "all done", "derived", "busy", "peak MiB");
    for (const auto &[accounts, each] : {std::pair{1, 1}, {1, 4}, {2, 1}, {4, 1}, {8, 1}, {8, 3}}) {
        const Crowd c = crowd(costs[2].cost, accounts, each);
        std::printf("  %2d x %d %20s %7.2fs %8d %6d %9lld\n", accounts, each, "", c.lastAnswer, c.derived, c.busy,
                    qlonglong(c.peakMiB));
    }
    std::printf("\nload average at end: %.2f\n", loadAverage());
    return 0;
}
