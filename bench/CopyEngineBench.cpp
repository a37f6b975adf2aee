// Copy engine against `cp --preserve=mode,timestamps,xattr` on the same disk: one 1 GiB file
// and 10,000 files of 4 KiB, median of 5 runs each, alternating which copier goes first.
//
// usage: bench_copy_engine [work folder] [runs] [--engine-small-only]
// The work folder (default: a fresh folder under the current one) must be on the disk to
// measure; about 2.2 GiB are needed.

#include "kit/filemanagers/RVFSFileCopyOperation.h"
#include "kit/info/RVException.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kLargeSize = 1024LL * 1024 * 1024;
constexpr int kSmallCount = 10000;
constexpr int kSmallSize = 4096;

// What the daemon's upload delegate does for a plan that is not secure.
class PassThrough : public RVCopyCallbacks {
public:
    int32_t copyProgress(uint64_t bytes, uint64_t) override
    {
        done = bytes;
        return 0;
    }
    void preWrite(const void *buffer, uint32_t inSize, const void **out, uint32_t *outSize) override
    {
        *out = buffer;
        *outSize = inSize;
    }
    bool passesDataThrough() const override { return true; }
    uint64_t done = 0;
};

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

void makeSources(const QString &work)
{
    QDir().mkpath(work + QStringLiteral("/src/small"));
    QFile large(work + QStringLiteral("/src/large.bin"));
    check(large.open(QIODevice::WriteOnly), "create large source");
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < kLargeSize; written += block.size())
        check(large.write(block) == block.size(), "write large source");
    large.close();
    for (int i = 0; i < kSmallCount; ++i) {
        QFile small(work + QStringLiteral("/src/small/f%1").arg(i, 5, 10, QLatin1Char('0')));
        check(small.open(QIODevice::WriteOnly), "create small source");
        small.write(block.constData() + i * 64, kSmallSize);
    }
    sync();
}

void resetTarget(const QString &target)
{
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    sync();
}

double timeCp(const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess cp;
    cp.start(QStringLiteral("cp"), QStringList{QStringLiteral("--preserve=mode,timestamps,xattr")} + arguments);
    check(cp.waitForFinished(-1) && cp.exitCode() == 0, "cp");
    return timer.nsecsElapsed() / 1e9;
}

double timeEngineLarge(const QString &work, const QString &target)
{
    PassThrough delegate;
    QElapsedTimer timer;
    timer.start();
    RVFSFileCopyOperation().copyFile(work + QStringLiteral("/src/large.bin"), target + QStringLiteral("/large.bin"), &delegate);
    const double seconds = timer.nsecsElapsed() / 1e9;
    check(delegate.done == uint64_t(kLargeSize), "engine copied everything");
    return seconds;
}

double timeEngineSmall(const QString &work, const QString &target, const QStringList &names)
{
    PassThrough delegate;
    const QString source = work + QStringLiteral("/src/small/");
    QElapsedTimer timer;
    timer.start();
    QDir().mkdir(target + QStringLiteral("/small"));
    for (const QString &name : names)
        RVFSFileCopyOperation().copyFile(source + name, target + QStringLiteral("/small/") + name, &delegate);
    return timer.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/copy-engine-bench");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QDir(work).removeRecursively();
    makeSources(work);
    const QString target = work + QStringLiteral("/dst");
    const QStringList names = QDir(work + QStringLiteral("/src/small")).entryList(QDir::Files, QDir::Name);
    check(names.size() == kSmallCount, "small sources");

    // Times of the copy alone (data may still sit in the page cache) and of the copy followed
    // by sync (data on disk).
    if (argc > 3 && QByteArray(argv[3]) == "--engine-small-only") {
        // One engine pass over the small files, for profiling.
        resetTarget(target);
        std::printf("engine small files: %.3f s\n", timeEngineSmall(work, target, names));
        QDir(work).removeRecursively();
        return 0;
    }
    std::vector<double> engineLarge, cpLarge, engineSmall, cpSmall;
    std::vector<double> engineLargeSync, cpLargeSync, engineSmallSync, cpSmallSync;
    auto withSync = [](double copy) {
        QElapsedTimer timer;
        timer.start();
        sync();
        return copy + timer.nsecsElapsed() / 1e9;
    };
    try {
        for (int run = 0; run < runs; ++run) {
            const bool engineFirst = run % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool engine = (turn == 0) == engineFirst;
                resetTarget(target);
                if (engine) {
                    engineLarge.push_back(timeEngineLarge(work, target));
                    engineLargeSync.push_back(withSync(engineLarge.back()));
                } else {
                    cpLarge.push_back(timeCp({work + QStringLiteral("/src/large.bin"), target + QStringLiteral("/large.bin")}));
                    cpLargeSync.push_back(withSync(cpLarge.back()));
                }
                resetTarget(target);
                if (engine) {
                    engineSmall.push_back(timeEngineSmall(work, target, names));
                    engineSmallSync.push_back(withSync(engineSmall.back()));
                } else {
                    cpSmall.push_back(timeCp({QStringLiteral("-r"), work + QStringLiteral("/src/small"), target + QStringLiteral("/small")}));
                    cpSmallSync.push_back(withSync(cpSmall.back()));
                }
            }
            std::printf("run %d: large engine %.3f s cp %.3f s; small engine %.3f s cp %.3f s\n", run + 1, engineLarge.back(),
                        cpLarge.back(), engineSmall.back(), cpSmall.back());
        }
    } catch (const RVException &e) {
        std::fprintf(stderr, "copy failed: %s\n", e.what());
        return 1;
    }
    QDir(work).removeRecursively();

    const double mib = double(kLargeSize) / (1024 * 1024);
    const double el = median(engineLarge), cl = median(cpLarge), es = median(engineSmall), cs = median(cpSmall);
    std::printf("\n1 GiB file, median of %d: engine %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio %.2f\n", runs, el,
                mib / el, cl, mib / cl, cl / el);
    std::printf("%d files of 4 KiB, median of %d: engine %.3f s (%.0f files/s), cp %.3f s (%.0f files/s), ratio %.2f\n",
                kSmallCount, runs, es, kSmallCount / es, cs, kSmallCount / cs, cs / es);
    const double els = median(engineLargeSync), cls = median(cpLargeSync), ess = median(engineSmallSync), css = median(cpSmallSync);
    std::printf("with sync: 1 GiB engine %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio %.2f\n", els, mib / els, cls,
                mib / cls, cls / els);
    std::printf("with sync: small files engine %.3f s (%.0f files/s), cp %.3f s (%.0f files/s), ratio %.2f\n", ess,
                kSmallCount / ess, css, kSmallCount / css, css / ess);
    return 0;
}
