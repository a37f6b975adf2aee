// The file tally over a real folder tree: what counts for which inclusion, links never
// followed, the destination's folder and unreadable items left out, jobs per batch, restarts,
// and stopping; the gauge and the scanning line.
#include "app/Views/Setup/RVDiskFreeSpaceController.h"
#include "app/Views/Setup/RVFileTally.h"
#include "app/Views/Setup/RVInclusionScanningController.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using BusTestSupport::waitUntil;

namespace {

void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(int(size), 'x'));
}

bool finished(RVFileTally &tally)
{
    return waitUntil([&] { return !tally.isScanning(); }, 20000);
}

std::shared_ptr<RVDirectoryFilter> folder(const QString &path)
{
    return RVDirectoryFilter::directoryFilterWithDirectory(path);
}

} // namespace

class FileTally : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp.filePath(QStringLiteral("home"));
        writeFile(root + QStringLiteral("/docs/a.txt"), 100);
        writeFile(root + QStringLiteral("/docs/b.mp3"), 1000);
        writeFile(root + QStringLiteral("/docs/deep/c.txt"), 10);
        writeFile(root + QStringLiteral("/music/d.mp3"), 5000);
        writeFile(root + QStringLiteral("/backups/e.txt"), 7777); // the destination's own folder
        // A link loop and a link to a folder outside: neither is followed.
        QFile::link(root, root + QStringLiteral("/docs/loop"));
        writeFile(tmp.filePath(QStringLiteral("outside/big.bin")), 50000);
        QFile::link(tmp.filePath(QStringLiteral("outside")), root + QStringLiteral("/docs/outside"));
    }

    TestSupport::TemporaryFolder tmp;
    QString root;
};

TEST_F(FileTally, CountsEachInclusionAndAppliesExclusions)
{
    auto home = folder(root);
    auto docs = folder(root + QStringLiteral("/docs"));
    auto mp3 = RVFileCategoryFilter::fileCategoryFilter();
    mp3->setExtensions(QStringList{QStringLiteral("mp3")});
    mp3->setIsInclusion(false);
    RVFileTally tally;
    tally.setSkippedFolders({root + QStringLiteral("/backups")});
    tally.setInclusionsAndExclusions({home, docs}, {mp3});
    ASSERT_TRUE(finished(tally));
    // A file in two inclusions counts for both; the excluded mp3 files for none; no link followed.
    EXPECT_EQ(home->fileTallyNoOfFiles(), 2);
    EXPECT_EQ(home->fileTallyTotalSize(), 110);
    EXPECT_EQ(docs->fileTallyNoOfFiles(), 2);
    EXPECT_EQ(tally.jobCount(), 1u);

    // A new inclusion: one more job, for it only; the others keep their counts.
    auto music = folder(root + QStringLiteral("/music"));
    tally.setInclusions({home, docs, music});
    EXPECT_EQ(tally.jobCount(), 2u);
    ASSERT_TRUE(finished(tally));
    EXPECT_EQ(music->fileTallyNoOfFiles(), 0); // only an mp3 there
    EXPECT_EQ(home->fileTallyNoOfFiles(), 2);
    EXPECT_EQ(tally.cachedInclusionForInclusion(folder(root)), nullptr); // another id: not known
    EXPECT_EQ(tally.cachedInclusionForInclusion(docs), docs);

    // Other exclusions: everything is counted again, on one job.
    tally.setExclusions({});
    EXPECT_EQ(tally.jobCount(), 1u);
    ASSERT_TRUE(finished(tally));
    EXPECT_EQ(home->fileTallyNoOfFiles(), 4);
    EXPECT_EQ(home->fileTallyTotalSize(), 6110);
    EXPECT_EQ(music->fileTallyNoOfFiles(), 1);
    // The same exclusions again: nothing restarts.
    tally.setExclusions({});
    EXPECT_EQ(tally.jobCount(), 1u);
}

TEST_F(FileTally, NamesThatAreNotUtf8AreCounted)
{
    // A name of raw bytes (not UTF-8) and one of 255 bytes, as the daemon backs them up.
    const QByteArray dir = QFile::encodeName(root + QStringLiteral("/odd"));
    ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
    for (const QByteArray &name : {QByteArray("caf\xe9.txt"), QByteArray(255, 'n')}) {
        const int fd = ::open((dir + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "12345", 5), 5);
        ::close(fd);
    }
    auto odd = folder(root + QStringLiteral("/odd"));
    RVFileTally tally;
    tally.setInclusionsAndExclusions({odd}, {});
    ASSERT_TRUE(finished(tally));
    EXPECT_EQ(odd->fileTallyNoOfFiles(), 2);
    EXPECT_EQ(odd->fileTallyTotalSize(), 10);
}

TEST_F(FileTally, AWideTreeIsCountedExactlyOnceByItsWalkers)
{
    // Several threads share the folders: every file counts once, whatever thread takes it,
    // and links planted at every level (also as the root) lead nowhere.
    const QString wide = root + QStringLiteral("/wide");
    qint64 files = 0, bytes = 0;
    for (int a = 0; a < 12; ++a) {
        for (int b = 0; b < 6; ++b) {
            const QString dir = QStringLiteral("%1/a%2/b%3").arg(wide).arg(a).arg(b);
            for (int f = 0; f < (a + b) % 5; ++f) {
                writeFile(QStringLiteral("%1/f%2").arg(dir).arg(f), a + f);
                ++files;
                bytes += a + f;
            }
            QDir().mkpath(dir);
            QFile::link(wide, dir + QStringLiteral("/up"));
        }
        QFile::link(tmp.filePath(QStringLiteral("outside")), QStringLiteral("%1/a%2/out").arg(wide).arg(a));
    }
    QFile::link(wide, tmp.filePath(QStringLiteral("wide-link")));
    auto tree = folder(wide);
    auto viaLink = folder(tmp.filePath(QStringLiteral("wide-link")));
    for (int run = 0; run < 3; ++run) {
        RVFileTally tally;
        tally.setInclusionsAndExclusions({tree, viaLink}, {});
        ASSERT_TRUE(finished(tally));
        EXPECT_EQ(tree->fileTallyNoOfFiles(), files);
        EXPECT_EQ(tree->fileTallyTotalSize(), bytes);
        EXPECT_EQ(viaLink->fileTallyNoOfFiles(), 0);
    }
}

TEST_F(FileTally, NoInclusionStartsNothingAndStopEndsTheWalk)
{
    RVFileTally tally;
    tally.setInclusionsAndExclusions({}, {});
    EXPECT_EQ(tally.jobCount(), 0u);
    EXPECT_FALSE(tally.isScanning());
    // A walk of the whole machine ends as soon as it is stopped.
    auto everything = folder(QStringLiteral("/"));
    tally.setInclusions({everything});
    tally.stopAllTallyJobs();
    EXPECT_FALSE(tally.isScanning());
    EXPECT_TRUE(RVFileTallyJob::isSkipped(QStringLiteral("/proc/1"), tally.skippedFolders()));
    EXPECT_FALSE(RVFileTallyJob::isSkipped(QStringLiteral("/processes"), tally.skippedFolders()));
}

TEST_F(FileTally, UnreadableItemsAreLeftOut)
{
    if (getuid() == 0)
        GTEST_SKIP() << "rights are not checked for the superuser";
    writeFile(root + QStringLiteral("/docs/secret.txt"), 1);
    QFile::setPermissions(root + QStringLiteral("/docs/secret.txt"), QFileDevice::WriteOwner);
    auto docs = folder(root + QStringLiteral("/docs"));
    RVFileTally tally;
    tally.setInclusionsAndExclusions({docs}, {});
    ASSERT_TRUE(finished(tally));
    EXPECT_EQ(docs->fileTallyNoOfFiles(), 3);
}

TEST(Gauges, UnknownFreeSpaceIsNotAFullDisk)
{
    RVDiskFreeSpaceController gauge;
    gauge.setDiskFreeSize(-1);
    EXPECT_EQ(gauge.currentPage(), QStringLiteral("noDiskFreeSpace"));
    gauge.setDiskFreeSize(0);
    EXPECT_EQ(gauge.currentPage(), QStringLiteral("diskFreeSpace"));
    gauge.setDiskFreeSize(1000);
    gauge.setRequiredSize(899);
    EXPECT_EQ(gauge.level(), 0);
    gauge.setRequiredSize(900);
    EXPECT_EQ(gauge.level(), 1);
    gauge.setRequiredSize(990);
    EXPECT_EQ(gauge.level(), 2);
    EXPECT_EQ(gauge.levelIndicator()->value(), 990);

    auto a = folder(QStringLiteral("/a"));
    auto b = folder(QStringLiteral("/b"));
    a->fileTallyIncreaseTotalSize(300);
    a->fileTallyIncrementNoOfFiles();
    b->fileTallyIncreaseTotalSize(400);
    b->setIsActive(false);
    gauge.updateRequiredSize({a, b});
    EXPECT_EQ(gauge.requiredSize(), 300);

    RVInclusionScanningController line;
    EXPECT_EQ(line.currentPage(), QStringLiteral("scanningNotStarted"));
    line.setScanningState(1);
    line.setScanningState(1);
    EXPECT_EQ(line.animationStarts(), 1);
    EXPECT_EQ(line.currentPage(), QStringLiteral("scanning"));
    line.setScanningState(2);
    EXPECT_FALSE(line.isScanAnimationRunning());
    EXPECT_EQ(line.currentPage(), QStringLiteral("scanningDone"));
}
