// The digest kept with each stored copy: the copy engine moving the data by the kernel alone
// (as before copies had digests) against the engine passing it once through the process and
// the digest (as uploads do now), for one 1 GiB file and for 10,000 files of 4 KiB. Median of
// the runs, alternating which goes first, each copy then synced to the disk.
//
// usage: bench_digest [work folder] [runs]
// The work folder (default: a fresh folder under the current one) must be on the disk to
// measure; about 2.2 GiB are needed.

#include "kit/Utils/RVContentDigest.h"
#include "kit/filemanagers/RVFSFileCopyOperation.h"
#include "kit/info/RVException.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kLargeSize = 1024LL * 1024 * 1024;
constexpr int kSmallCount = 10000;
constexpr int kSmallSize = 4096;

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
    QDir().mkpath(target + QStringLiteral("/small"));
    sync();
}

// Seconds of the copies and the sync that puts them on the disk.
double timeCopies(const QStringList &sources, const QString &targetFolder, bool withDigest)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &source : sources) {
        Upload delegate(withDigest);
        RVFSFileCopyOperation().copyFile(source, targetFolder + QLatin1Char('/') + QFileInfo(source).fileName(), &delegate);
        check(!withDigest || delegate.digest.bytes() == uint64_t(QFileInfo(source).size()), "every byte went through the digest");
    }
    sync();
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
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/digest-bench");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QDir(work).removeRecursively();
    makeSources(work);
    const QString target = work + QStringLiteral("/dst");
    QStringList small;
    for (const QString &name : QDir(work + QStringLiteral("/src/small")).entryList(QDir::Files, QDir::Name))
        small << work + QStringLiteral("/src/small/") + name;
    check(small.size() == kSmallCount, "small sources");
    const QStringList large{work + QStringLiteral("/src/large.bin")};

    std::vector<double> plainLarge, digestLarge, plainSmall, digestSmall;
    try {
        for (int run = 0; run < runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool withDigest = (turn == 0) == (run % 2 == 0);
                resetTarget(target);
                (withDigest ? digestLarge : plainLarge).push_back(timeCopies(large, target, withDigest));
                resetTarget(target);
                (withDigest ? digestSmall : plainSmall).push_back(timeCopies(small, target + QStringLiteral("/small"), withDigest));
            }
            std::printf("run %d: 1 GiB kernel %.3f s, with digest %.3f s; small files kernel %.3f s, with digest %.3f s\n", run + 1,
                        plainLarge.back(), digestLarge.back(), plainSmall.back(), digestSmall.back());
        }
    } catch (const RVException &e) {
        std::fprintf(stderr, "copy failed: %s\n", e.what());
        return 1;
    }
    QDir(work).removeRecursively();

    const double pl = median(plainLarge), dl = median(digestLarge), ps = median(plainSmall), ds = median(digestSmall);
    std::printf("\n1 GiB file, median of %d (copy and sync): kernel copy %.3f s, with digest %.3f s: %+.3f s per GiB (%+.1f %%)\n", runs,
                pl, dl, dl - pl, (dl - pl) / pl * 100);
    std::printf("%d files of 4 KiB, median of %d (copies and sync): kernel copy %.3f s, with digest %.3f s: %+.3f s per 10,000 files "
                "(%+.1f %%)\n",
                kSmallCount, runs, ps, ds, ds - ps, (ds - ps) / ps * 100);
    return 0;
}
