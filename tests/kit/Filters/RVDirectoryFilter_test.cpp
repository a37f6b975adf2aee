/*
 * Checks the filters that cover a folder tree, with exclusions inside it, letter case by volume
 * and paths based on the home folder. Most verdicts come from tables of Case rows run through
 * check. The letter case test needs real folders and, for its last part, root rights to mount a
 * FAT image. The home folder tests change HOME for the whole process and put the old value back at
 * their end.
 */
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVHomeDirectoryFilter.h"
#include "kit/Filters/RVVolumeCaseSensitivity.h"
#include "kit/info/RVException.h"
#include "tests/kit/Filters/FilterTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using FilterTest::file;
using FilterTest::folder;

namespace {

// One path with its expected verdicts: 1 accepts, 0 rejects, -1 means the path is outside the
// filter's reach. File rows fill shallow with 0, and check ignores it.
struct Case {
    const char *path;
    bool isFile;
    RVFilterVerdict deep;     // files: the verdict; folders: on a deep scan
    RVFilterVerdict shallow;  // folders only
};

// Picks acceptsItem or mayScanFolder by kind, because each throws when given the other kind. The
// path is printed with a failure, since all rows share the same lines.
void check(const RVDirectoryFilter &filter, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        if (c.isFile) {
            EXPECT_EQ(filter.acceptsItem(file(c.path)), c.deep) << c.path;
        } else {
            EXPECT_EQ(filter.mayScanFolder(folder(c.path), false), c.deep) << c.path << " deep";
            EXPECT_EQ(filter.mayScanFolder(folder(c.path), true), c.shallow) << c.path << " shallow";
        }
    }
}

// True only if the program started, ended by itself within 30 seconds and returned 0. A program
// that is not installed gives false, which lets the caller skip instead of fail.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TEST(RVDirectoryFilter, InclusionFilterWithAnExclusion)
{
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory("/Users/x/Documents");
    filter->addAbsolutePathExclusion("/Users/x/Documents/Private");
    // Exclusions are stored relative to the filter's folder: "/Users/x/Documents/Private" without
    // "/Users/x/Documents" leaves "/Private".
    EXPECT_EQ(filter->exclusions(), QStringList{"/Private"});
    // Paths match by whole components, so "DocumentsOld" and "Private2" are not taken for
    // "Documents" and "Private". "/Users" gives 1 only on a deep scan, which can go on down to the
    // covered folder.
    check(*filter, {
                       {"/Users/x/Documents/Private/a.txt", true, 0, 0},
                       {"/Users/x/Documents/b.txt", true, 1, 0},
                       {"/Users/x/Desktop/c.txt", true, -1, 0},
                       {"/Users/x/Doc/a.txt", true, -1, 0},
                       {"/Users/x/DocumentsOld/a.txt", true, -1, 0},
                       {"/Users/x/Documents/Private", false, 0, 0},
                       {"/Users/x/Documents/Private2", false, 1, 1},
                       {"/Users/x/Documents", false, 1, 1},
                       {"/Users", false, 1, -1},
                       {"/Applications", false, -1, -1},
                   });
    EXPECT_EQ(filter->rootDirectories(), QStringList{"/Users/x/Documents"});
    EXPECT_THROW(filter->acceptsItem(folder("/Users/x/Documents/a")), RVException);
    EXPECT_THROW(filter->mayScanFolder(file("/Users/x/Documents/a"), false), RVException);

    filter->removeAbsolutePathExclusion("/Users/x/Documents/Private");
    EXPECT_TRUE(filter->exclusions().isEmpty());
}

TEST(RVDirectoryFilter, ExclusionFilterVetoesInsideAndReleasesItsExclusions)
{
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory("/media/Dest");
    filter->setIsInclusion(false);
    filter->addRelativePathExclusion("/Keep");
    // The verdicts are turned round: 0 inside the folder, 1 inside its exclusion, still -1
    // elsewhere. The parent "/media" gets -1 even on a deep scan, as an exclusion gives no reason
    // to scan it.
    check(*filter, {
                       {"/media/Dest/a", true, 0, 0},
                       {"/media/Dest/Keep/a", true, 1, 0},
                       {"/media/Other/a", true, -1, 0},
                       {"/media/Dest/sub", false, 0, 0},
                       {"/media", false, -1, -1},
                   });
    EXPECT_TRUE(filter->rootDirectories().isEmpty());

    // A filter on "/" with an exclusion stored without a leading separator.
    auto root = RVDirectoryFilter::directoryFilterWithDirectory("/");
    // Removing the one-character folder "/" from "/private" also takes the separator, so "private"
    // is stored. Matching must still find "/private/tmp/a" below it.
    root->addAbsolutePathExclusion("/private");
    EXPECT_EQ(root->exclusions(), QStringList{"private"});
    EXPECT_EQ(root->acceptsItem(file("/private/tmp/a")), 0);
    EXPECT_EQ(root->acceptsItem(file("/etc/a")), 1);
}

TEST(RVDirectoryFilter, LetterCaseFollowsTheVolumeHoldingTheFolder)
{
    TestSupport::TemporaryFolder tmp;
    QDir().mkpath(tmp.filePath("Docs"));
    // The two checks below hold only on a case-sensitive volume, so the test stops here if the
    // temporary folder is on another kind.
    ASSERT_FALSE(RVVolumeCaseSensitivity::isCaseInsensitivePath(tmp.path()));
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory(tmp.filePath("Docs"));
    EXPECT_EQ(filter->acceptsItem(file(tmp.filePath("Docs/a"))), 1);
    EXPECT_EQ(filter->acceptsItem(file(tmp.filePath("docs/a"))), -1);

    // An empty type name counts as case-sensitive, the same as the native Linux file systems
    // listed.
    const struct {
        const char *type;
        bool insensitive;
    } names[] = {{"ext4", false}, {"xfs", false}, {"btrfs", false}, {"tmpfs", false},
                 {"vfat", true},  {"exfat", true}, {"msdos", true}, {"", false}};
    for (const auto &n : names)
        EXPECT_EQ(RVVolumeCaseSensitivity::isCaseInsensitiveFileSystemTypeName(n.type), n.insensitive) << n.type;

    // The skip leaves the test here, but the checks above have already run and still count.
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting a FAT volume needs root";
    const QString image = tmp.filePath("fat.img");
    const QString mountPoint = tmp.filePath("fat");
    QDir().mkpath(mountPoint);
    // The order matters: the image file must exist before it is formatted, and be formatted before
    // it is mounted. The first step that fails ends the chain.
    if (!run("truncate", {"-s", "8M", image}) || !run("mkfs.vfat", {image})
        || !run("mount", {"-o", "loop", image, mountPoint}))
        GTEST_SKIP() << "cannot mount a FAT image here";
    // Created after mounting, so the folder lies on the FAT volume and not in the mount point
    // beneath it.
    QDir().mkpath(mountPoint + "/Docs");
    // The last component does not exist; the answer still comes from the volume that would hold
    // it.
    EXPECT_TRUE(RVVolumeCaseSensitivity::isCaseInsensitivePath(mountPoint + "/Docs/not-yet"));
    auto fat = RVDirectoryFilter::directoryFilterWithDirectory(mountPoint + "/Docs");
    EXPECT_EQ(fat->acceptsItem(file(mountPoint + "/DOCS/a")), 1);
    EXPECT_EQ(fat->mayScanFolder(folder(mountPoint + "/docs"), true), 1);
    // The option -l detaches the mount even while it is in use. It has to happen before tmp goes
    // out of scope.
    run("umount", {"-l", mountPoint});
}

TEST(RVHomeDirectoryFilter, CoversAFolderBelowTheHomeFolder)
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", "/home/x");
    RVHomeDirectoryFilter filter;
    EXPECT_EQ(filter.directory(), "/home/x");
    filter.setRelPath("Documents");
    EXPECT_EQ(filter.fullPath(), "/home/x/Documents");
    EXPECT_EQ(filter.rootDirectories(), QStringList{"/home/x/Documents"});
    // Exclusions are relative to the home folder, not to fullPath, so the stored text keeps
    // "/Documents".
    filter.addAbsolutePathExclusion("/home/x/Documents/Old");
    EXPECT_EQ(filter.exclusions(), QStringList{"/Documents/Old"});
    EXPECT_EQ(filter.acceptsItem(file("/home/x/Documents/Old/a.txt")), 0);
    EXPECT_EQ(filter.acceptsItem(file("/home/x/Documents/a.txt")), 1);
    EXPECT_EQ(filter.acceptsItem(file("/home/x/Music/a.mp3")), -1);

    // A dictionary without "directory" rebuilt by another user covers that user's folder.
    RVDictionary dict = filter.toDictionary(false);
    dict.remove("directory");
    EXPECT_EQ(dict.value("relPath").toString(), "Documents");
    // HOME must change before the new filter is built, so that its folder can only come from the
    // new value and the stored relPath.
    qputenv("HOME", "/home/y");
    RVHomeDirectoryFilter rebuilt;
    rebuilt.initWithDictionary(dict);
    EXPECT_EQ(rebuilt.fullPath(), "/home/y/Documents");

    // expandTildeInPath moves `directory`; fullPath follows only when relPath is set again.
    filter.expandTildeInPath();
    EXPECT_EQ(filter.directory(), "/home/y");
    EXPECT_EQ(filter.fullPath(), "/home/x/Documents");
    filter.setRelPath(filter.relPath());
    EXPECT_EQ(filter.fullPath(), "/home/y/Documents");
    qputenv("HOME", oldHome);
}

TEST(RVDirectoryFilter, ExpandTildeUsesTheRunningUsersHome)
{
    const QByteArray oldHome = qgetenv("HOME");
    // Set before the filter is made, so the expected path does not depend on the account that runs
    // the test.
    qputenv("HOME", "/home/ann");
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory("~/Pictures");
    filter->expandTildeInPath();
    EXPECT_EQ(filter->directory(), "/home/ann/Pictures");
    qputenv("HOME", oldHome);
}
