// The digest kept with each stored copy: the copy engine without it (as before copies had
// digests) against the engine making it as uploads do now, for one 1 GiB file and for 10,000
// files of 4 KiB. Median of the runs, alternating which goes first, each round's copies then
// synced to the disk; elapsed time and the process's CPU time (the steadier figure on a busy
// machine).
//
// usage: bench_digest [work folder] [runs]
// The work folder (default: a fresh folder under the current one) must be on the disk to
// measure; about 2.2 GiB are needed.

#include "bench/support/CopyBenchRounds.h"
#include "kit/Utils/RVContentDigest.h"
#include "kit/filemanagers/RVFSFileCopyOperation.h"
#include "kit/info/RVException.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace CopyBenchRounds;

namespace {

// What the upload delegate of a plan that is not secure does, with or without its digest.
class Upload : public RVCopyCallbacks {
public:
    explicit Upload(bool withDigest) : m_withDigest(withDigest) {}
    int32_t copyProgress(uint64_t, uint64_t) override { return 0; }
    void preWrite(const void *buffer, uint32_t inSize, const void **out, uint32_t *outSize) override
    {
        *out = buffer;
        *outSize = inSize;
    }
    bool passesDataThrough() const override { return true; }
    bool observesData() const override { return m_withDigest; }
    void dataRead(const void *buffer, uint32_t size) override { digest.update(buffer, size); }

    RVContentDigest digest;

private:
    bool m_withDigest;
};

void copies(const QStringList &sources, const QString &targetFolder, bool withDigest)
{
    for (const QString &source : sources) {
        Upload delegate(withDigest);
        RVFSFileCopyOperation().copyFile(source, targetFolder + QLatin1Char('/') + QFileInfo(source).fileName(), &delegate);
        check(!withDigest || delegate.digest.bytes() == uint64_t(QFileInfo(source).size()), "every byte went through the digest");
    }
}

struct Series {
    std::vector<double> elapsed, cpu;
    void add(const Seconds &s)
    {
        elapsed.push_back(s.elapsed);
        cpu.push_back(s.cpu);
    }
};

void report(const char *what, const char *unit, const Series &plain, const Series &digest, int runs)
{
    const double pe = median(plain.elapsed), de = median(digest.elapsed), pc = median(plain.cpu), dc = median(digest.cpu);
    std::printf("%s, median of %d (copies and sync): without digest %.3f s (CPU %.3f s), with digest %.3f s (CPU %.3f s): "
                "%+.3f s %s (%+.1f %%), CPU %+.3f s (%+.1f %%)\n",
                what, runs, pe, pc, de, dc, de - pe, unit, (de - pe) / pe * 100, dc - pc, pc > 0 ? (dc - pc) / pc * 100 : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/digest-bench");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QDir(work).removeRecursively();
    QStringList small;
    for (const QString &name : makeSources(work))
        small << work + QStringLiteral("/src/small/") + name;
    const QString target = work + QStringLiteral("/dst");
    const QStringList large{work + QStringLiteral("/src/large.bin")};

    Series plainLarge, digestLarge, plainSmall, digestSmall;
    try {
        for (int run = 0; run < runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool withDigest = (turn == 0) == (run % 2 == 0);
                resetTarget(target);
                (withDigest ? digestLarge : plainLarge).add(timed([&] { copies(large, target, withDigest); }, true));
                resetTarget(target);
                QDir().mkpath(target + QStringLiteral("/small"));
                (withDigest ? digestSmall : plainSmall)
                    .add(timed([&] { copies(small, target + QStringLiteral("/small"), withDigest); }, true));
            }
            std::printf("run %d: 1 GiB without digest %.3f s, with digest %.3f s; small files without %.3f s, with %.3f s\n",
                        run + 1, plainLarge.elapsed.back(), digestLarge.elapsed.back(), plainSmall.elapsed.back(),
                        digestSmall.elapsed.back());
        }
    } catch (const RVException &e) {
        std::fprintf(stderr, "copy failed: %s\n", e.what());
        return 1;
    }
    QDir(work).removeRecursively();

    std::printf("\n");
    report("1 GiB file", "per GiB", plainLarge, digestLarge, runs);
    report("10000 files of 4 KiB", "per 10,000 files", plainSmall, digestSmall, runs);
    return 0;
}
