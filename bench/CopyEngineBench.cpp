// Copy engine against `cp --preserve=mode,timestamps,xattr` on the same disk: one 1 GiB file
// and 10,000 files of 4 KiB, median of 5 runs each, alternating which copier goes first.
//
// usage: bench_copy_engine [work folder] [runs] [--engine-small-only]
// The work folder (default: a fresh folder under the current one) must be on the disk to
// measure; about 2.2 GiB are needed.

#include "bench/support/CopyBenchRounds.h"
#include "kit/filemanagers/RVFSFileCopyOperation.h"
#include "kit/info/RVException.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace CopyBenchRounds;

namespace {

// What the daemon's upload delegate does for a plan that is not secure.
class PassThrough : public RVCopyCallbacks {
public:
    // The count is stored, not added up, so after a copy it holds the last figure reported. The
    // check in timeEngineLarge relies on that figure being the whole size.
    int32_t copyProgress(uint64_t bytes, uint64_t) override
    {
        done = bytes;
        return 0;
    }
    // Hands the engine's own buffer back, so no time for changing the data enters the measurement.
    // passesDataThrough may say true only as long as pointer and size come back unchanged here.
    void preWrite(const void *buffer, uint32_t inSize, const void **out, uint32_t *outSize) override
    {
        *out = buffer;
        *outSize = inSize;
    }
    bool passesDataThrough() const override { return true; }
    uint64_t done = 0;
};

// Starting the process and waiting for its end are part of the time. The small files go through a
// single cp -r, so that cost is paid once per pass and not once per file.
double timeCp(const QStringList &arguments)
{
    // The false leaves the sync out of the time; withSync in main measures it separately.
    return timed([&] {
        QProcess cp;
        cp.start(QStringLiteral("cp"), QStringList{QStringLiteral("--preserve=mode,timestamps,xattr")} + arguments);
        // The -1 waits without limit. The default of 30 seconds could end the wait in the middle
        // of a copy on a slow disk.
        check(cp.waitForFinished(-1) && cp.exitCode() == 0, "cp");
    }, false).elapsed;
}

double timeEngineLarge(const QString &work, const QString &target)
{
    PassThrough delegate;
    const double seconds = timed([&] {
        RVFSFileCopyOperation().copyFile(work + QStringLiteral("/src/large.bin"), target + QStringLiteral("/large.bin"), &delegate);
    }, false).elapsed;
    // Stands outside the timed part, so the check adds nothing to the result.
    check(delegate.done == uint64_t(kLargeSize), "engine copied everything");
    return seconds;
}

double timeEngineSmall(const QString &work, const QString &target, const QStringList &names)
{
    PassThrough delegate;
    const QString source = work + QStringLiteral("/src/small/");
    return timed([&] {
        // Creating the folder is timed because cp -r has to create it as well.
        QDir().mkdir(target + QStringLiteral("/small"));
        for (const QString &name : names)
            RVFSFileCopyOperation().copyFile(source + name, target + QStringLiteral("/small/") + name, &delegate);
    }, false).elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/copy-engine-bench");
    // Text that is not a number reads as 0 and becomes 1. At least one run is needed, since the
    // medians and the calls to back() take a value from each series.
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    // The whole folder is deleted here and again at the end, so it must hold nothing worth
    // keeping.
    QDir(work).removeRecursively();
    const QStringList names = makeSources(work);
    const QString target = work + QStringLiteral("/dst");

    // Times of the copy alone (data may still sit in the page cache) and of the copy followed
    // by sync (data on disk).
    if (argc > 3 && QByteArray(argv[3]) == "--engine-small-only") {
        // One engine pass over the small files, for profiling.
        resetTarget(target);
        // The flag is recognised only as the third argument, so a folder and a run count must
        // precede it. The count has no effect on this single pass.
        std::printf("engine small files: %.3f s\n", timeEngineSmall(work, target, names));
        QDir(work).removeRecursively();
        return 0;
    }
    std::vector<double> engineLarge, cpLarge, engineSmall, cpSmall;
    std::vector<double> engineLargeSync, cpLargeSync, engineSmallSync, cpSmallSync;
    // Times an empty body with the sync, which is the flushing of what the copy left in memory. It
    // has to run straight after its copy: 0.8 s of copying and 1.5 s of sync give 2.3 s.
    auto withSync = [](double copy) { return copy + timed([] {}, true).elapsed; };
    try {
        for (int run = 0; run < runs; ++run) {
            const bool engineFirst = run % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                // In run 0 engineFirst is true, so turn 0 is the engine and turn 1 is cp. In run 1
                // it is false, so turn 0 is cp and turn 1 the engine.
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
                    // The target's small folder must not exist yet, or cp -r would put its copy
                    // inside it as small/small.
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

    // The ratios below divide cp's time by the engine's, so above 1 the engine is faster: 0.5 s
    // against 1.0 s gives 2.00, and 1024 MiB in 0.5 s gives 2048 MiB/s.
    const double mib = double(kLargeSize) / (1024 * 1024);
    const double el = median(engineLarge), cl = median(cpLarge), es = median(engineSmall), cs = median(cpSmall);
    std::printf("\n1 GiB file, median of %d: engine %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio %.2f\n", runs, el,
                mib / el, cl, mib / cl, cl / el);
    std::printf("%d files of 4 KiB, median of %d: engine %.3f s (%.0f files/s), cp %.3f s (%.0f files/s), ratio %.2f\n",
                kSmallCount, runs, es, kSmallCount / es, cs, kSmallCount / cs, cs / es);
    // Each value is one run's copy plus its own sync, so these medians may come from other runs
    // than those above.
    const double els = median(engineLargeSync), cls = median(cpLargeSync), ess = median(engineSmallSync), css = median(cpSmallSync);
    std::printf("with sync: 1 GiB engine %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio %.2f\n", els, mib / els, cls,
                mib / cls, cls / els);
    std::printf("with sync: small files engine %.3f s (%.0f files/s), cp %.3f s (%.0f files/s), ratio %.2f\n", ess,
                kSmallCount / ess, css, kSmallCount / css, css / ess);
    return 0;
}
