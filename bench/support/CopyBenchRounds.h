#pragma once
// What the copy benchmarks share: one large and many small source files, an emptied target,
// the time of a round (elapsed and the process's own CPU: on a machine that others use, the
// CPU figure is the steadier one), and medians.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace CopyBenchRounds {

inline constexpr qint64 kLargeSize = 1024LL * 1024 * 1024;
inline constexpr int kSmallCount = 10000;
inline constexpr int kSmallSize = 4096;

// Exits the process with `what` when `ok` is false.
void check(bool ok, const char *what);

// `work`/src/large.bin (kLargeSize random bytes) and kSmallCount files of kSmallSize in
// `work`/src/small, synced to the disk. Answers the small files' names, sorted.
QStringList makeSources(const QString &work);
// An empty `target`, synced.
void resetTarget(const QString &target);

struct Seconds {
    double elapsed = 0;
    double cpu = 0; // user and system time of this process
};
// Runs `round`, then sync() when `thenSync`: its time with the sync's.
Seconds timed(const std::function<void()> &round, bool thenSync);

double median(std::vector<double> values);

} // namespace CopyBenchRounds
