/*
 * Checks the verdicts of the file name, category, hidden and size filters on items that mostly
 * exist only as paths. A matching item gives 1 from an inclusion filter and 0 from an exclusion
 * filter, and -1 means the filter does not match. Files go through acceptsItem and folders through
 * mayScanFolder, whose second argument is true for a shallow scan. Most tests flip setIsInclusion
 * on the same filter to compare both directions.
 */
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileNameFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "kit/info/RVException.h"
#include "tests/kit/Filters/FilterTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using FilterTest::file;
using FilterTest::folder;

TEST(RVFileNameFilter, CoversOneFileAndTheFoldersAboveIt)
{
    auto filter = RVFileNameFilter::fileNameFilterWithFileName("/Users/x/a.txt");
    EXPECT_EQ(filter->acceptsItem(file("/Users/x/a.txt")), 1);
    EXPECT_EQ(filter->acceptsItem(file("/Users/x/A.txt")), -1);
    const struct {
        const char *path;
        RVFilterVerdict deep;
        // A shallow scan does not descend, so only the folder that directly holds the file gives
        // 1. "/Users" leads to the file on a deep scan only.
        RVFilterVerdict shallow;
    } folders[] = {
        {"/Users/x", 1, 1},
        {"/Users", 1, -1},
        {"/", 1, -1},
        {"/Users/X", -1, -1},  // a case-sensitive volume
        {"/Users/x/sub", -1, -1},
    };
    for (const auto &f : folders) {
        EXPECT_EQ(filter->mayScanFolder(folder(f.path), false), f.deep) << f.path;
        EXPECT_EQ(filter->mayScanFolder(folder(f.path), true), f.shallow) << f.path;
    }
    EXPECT_EQ(filter->rootDirectories(), QStringList{"/Users/x"});

    // As an exclusion the filter rejects the one file but gives no verdict on its folder, since
    // the other files there must still be reached. It also names no root to scan.
    filter->setIsInclusion(false);
    EXPECT_EQ(filter->acceptsItem(file("/Users/x/a.txt")), 0);
    EXPECT_EQ(filter->mayScanFolder(folder("/Users/x"), true), -1);
    EXPECT_TRUE(filter->rootDirectories().isEmpty());

    EXPECT_THROW(filter->setFileName(QString()), RVException);
}

TEST(RVFileNameFilter, CountsTheFileOnDisk)
{
    TestSupport::TemporaryFolder tmp;
    QFile data(tmp.filePath("data.bin"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(300, 'x'));
    // Closing flushes the 300 bytes, so the size read from disk below is complete.
    data.close();
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("data.bin")).constData(),
                        QFile::encodeName(tmp.filePath("link")).constData()),
              0);
    QDir().mkpath(tmp.filePath("folder"));

    // A symbolic link counts as the file it points to, with that file's 300 bytes. A folder or a
    // missing path counts as no file and no bytes instead of failing.
    const struct {
        const char *name;
        int files;
        qint64 size;
    } cases[] = {{"data.bin", 1, 300}, {"link", 1, 300}, {"folder", 0, 0}, {"missing", 0, 0}};
    for (const auto &c : cases) {
        auto filter = RVFileNameFilter::fileNameFilterWithFileName(tmp.filePath(c.name));
        EXPECT_EQ(filter->noOfFiles(), c.files) << c.name;
        EXPECT_EQ(filter->totalSize(), c.size) << c.name;
    }
}

// One matching criterion is enough. Extensions are compared as a whole and without regard to case:
// "JPG" matches "jpg", "jpeg" does not.
TEST(RVFileCategoryFilter, MatchesByExtensionTypeOrCreator)
{
    auto filter = RVFileCategoryFilter::fileCategoryFilter();
    filter->setExtensions(QStringList{"jpg"});
    filter->setFileTypes(QList<quint32>{0x54455854});

    // These two names have no extension, so only the type or creator code can make them match.
    auto typed = file("/home/ann/notes");
    typed.setFileType(0x54455854);
    auto created = file("/home/ann/draft");
    created.setCreatorCode(0x4D535744);

    EXPECT_EQ(filter->acceptsItem(file("/home/ann/Photo.JPG")), 1);
    EXPECT_EQ(filter->acceptsItem(file("/home/ann/photo.jpeg")), -1);
    EXPECT_EQ(filter->acceptsItem(typed), 1);
    EXPECT_EQ(filter->acceptsItem(created), -1);
    EXPECT_EQ(filter->acceptsItem(file("/home/ann/noextension")), -1) << "creator code 0 matches nothing";
    // Inside a package the package folder is judged.
    EXPECT_EQ(filter->acceptsItem(file("/home/ann/Album.photolibrary/Masters/a.jpg")), -1);
    // A dotted folder that is no package does not hide the files below it.
    EXPECT_EQ(filter->acceptsItem(file("/srv/www.example.org/img/a.jpg")), 1);
    // The same item gave -1 above; setting the creator code on the filter is what turns it into 1.
    filter->setCreatorCode(0x4D535744);
    EXPECT_EQ(filter->acceptsItem(created), 1);

    // Matching files may lie in any folder, so an inclusion filter lets every folder be scanned
    // and starts at "/".
    EXPECT_EQ(filter->mayScanFolder(folder("/anything"), true), 1);
    EXPECT_EQ(filter->rootDirectories(), QStringList{"/"});
    filter->setIsInclusion(false);
    EXPECT_EQ(filter->acceptsItem(file("/home/ann/Photo.jpg")), 0);
    EXPECT_EQ(filter->mayScanFolder(folder("/anything"), false), -1);
    EXPECT_TRUE(filter->rootDirectories().isEmpty());

    // The inner file ends in "rtf", which is not in the list. The match comes from the enclosing
    // "Report.rtfd".
    auto packages = RVFileCategoryFilter::fileCategoryFilter();
    packages->setExtensions(QStringList{"rtfd"});
    EXPECT_EQ(packages->acceptsItem(file("/home/ann/Report.rtfd/TXT.rtf")), 1);
}

TEST(RVHiddenFilter, MatchesInvisibleItemsAndDotFolders)
{
    RVHiddenFilter filter;
    filter.setIsInclusion(false);
    auto invisible = file("/home/ann/Icon");
    // The name has no leading dot, so only this attribute can make the item match.
    invisible.setMacAttributes(0x2);
    // A dot folder anywhere above a file is enough, as with ".ssh/config". A name that starts with
    // two dots, such as "..data", does not count as hidden.
    const struct {
        RVBackupFilterItem item;
        RVFilterVerdict expected;
    } cases[] = {
        {file("/home/ann/.ssh/config"), 0},
        {invisible, 0},
        {file("/home/ann/.bashrc"), 0},
        {folder("/home/ann/.Trash"), 0},
        {file("/home/ann/..data/a"), -1},
        {file("/home/ann/a.txt"), -1},
        {folder("/home/ann"), -1},
    };
    for (const auto &c : cases) {
        const RVFilterVerdict verdict =
            c.item.isFile() ? filter.acceptsItem(c.item) : filter.mayScanFolder(c.item, false);
        EXPECT_EQ(verdict, c.expected) << c.item.fullPath().toStdString();
    }
    EXPECT_TRUE(filter.rootDirectories().isEmpty());
    filter.setIsInclusion(true);
    EXPECT_EQ(filter.acceptsItem(file("/home/ann/.profile")), 1);
    EXPECT_EQ(filter.rootDirectories(), QStringList{"/"});

    // An empty name is refused with an exception instead of getting a verdict.
    RVBackupFilterItem nameless;
    nameless.setName("");
    EXPECT_THROW(filter.acceptsItem(nameless), RVException);
}

// Units are powers of 1024: 10 MB is 10 * 1024 * 1024 = 10485760, and a file of exactly that size
// matches neither "more" nor "less". Units are case-sensitive, and with "mb" or "TB" even a huge
// file gives -1. In " 2GB" the leading space and trailing letters are ignored, which leaves 2 *
// 1024^3 = 2147483648, one byte below the tested size.
TEST(RVFileSizeFilter, ComparesStrictlyWithTheLimit)
{
    const struct {
        const char *size;
        const char *unit;
        bool less;
        uint64_t fileSize;
        RVFilterVerdict expected;
    } cases[] = {
        {"10", "MB", false, 10485760, -1},
        {"10", "MB", false, 10485761, 1},
        {"10", "MB", true, 10485759, 1},
        {"10", "MB", true, 10485760, -1},
        {"10", "mb", false, 999999999, -1},
        {"1.5", "KB", false, 1537, 1},
        {"1.5", "KB", false, 1536, -1},
        {" 2GB", "GB", false, 2147483649ULL, 1},
        {"abc", "KB", false, 1, 1},  // a text without a number is 0
        {"4", "TB", false, 1ULL << 50, -1},
    };
    for (const auto &c : cases) {
        RVFileSizeFilter filter;
        filter.setFileSize(c.size, c.unit);
        filter.setSizeIsLess(c.less);
        EXPECT_EQ(filter.acceptsItem(file("/a/b", c.fileSize)), c.expected)
            << c.size << " " << c.unit << (c.less ? " less " : " more ") << c.fileSize;
    }
    RVFileSizeFilter sized;
    sized.setFileSize("1.5", "KB");
    EXPECT_DOUBLE_EQ(sized.sizeInBytes(), 1536.0);

    // Without settings the limit is 0 and the direction is "more", so every file except an empty
    // one matches.
    RVFileSizeFilter plain;
    EXPECT_EQ(plain.acceptsItem(file("/a/b", 1)), 1);
    EXPECT_EQ(plain.acceptsItem(file("/a/b", 0)), -1);
    plain.setIsInclusion(false);
    EXPECT_EQ(plain.acceptsItem(file("/a/b", 1)), 0);
    EXPECT_EQ(plain.mayScanFolder(folder("/a"), true), -1);
}
