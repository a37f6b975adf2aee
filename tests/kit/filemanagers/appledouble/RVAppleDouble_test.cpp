/*
 * Checks the bytes of AppleDouble side files and what decoding them does to a real file. The
 * builder reads the Finder info and the resource fork from a file's extended attributes, and the
 * decoder writes them back to another descriptor; the tests compare attributes on both ends.
 * Damaged input is put together by hand, field by field, because the builder would not produce it.
 * A decode that throws must leave the target without either attribute.
 */
#include "kit/filemanagers/RVAppleDoubleBuilder.h"
#include "kit/filemanagers/RVAppleDoubleDecoder.h"
#include "kit/filemanagers/RVAppleDoubleHeader.h"
#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/info/RVException.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Reads four bytes with no bounds check, so callers first assert the size of the array. The offset
// need not be aligned.
uint32_t be32(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<uint32_t>(bytes.constData() + offset);
}

// A small file with an open descriptor, through which its attributes are set and read. The
// destructor's body closes the descriptor before the members, the folder among them, are
// destroyed.
class Scratch {
public:
    Scratch()
    {
        path = folder.filePath(QStringLiteral("file"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    }
    ~Scratch() { ::close(fd); }
    QByteArray attribute(const char *name) const
    {
        // More room than the largest fork a side file may carry, 65536 bytes, so such a value is
        // read whole. A failed read gives an empty array, so a missing attribute and an empty one
        // look alike here.
        QByteArray value(70000, '\0');
        const ssize_t n = fgetxattr(fd, name, value.data(), size_t(value.size()));
        return n < 0 ? QByteArray() : value.left(n);
    }
    void set(const char *name, const QByteArray &value) const
    {
        // A failed assertion returns from this helper only; the calling test goes on, though it is
        // marked as failed.
        ASSERT_EQ(fsetxattr(fd, name, value.constData(), size_t(value.size()), 0), 0);
    }

    TestSupport::TemporaryFolder folder;
    QString path;
    int fd = -1;
};

TEST(AppleDouble, LayoutOfBuiltSideFiles)
{
    Scratch plain;
    const QByteArray side = RVAppleDoubleBuilder::buildForDescriptor(plain.fd);
    // 26 bytes of header, one descriptor of 12 and 32 bytes of Finder info make 70. The entry is
    // there although the file has no Finder info of its own.
    ASSERT_EQ(side.size(), 70);
    EXPECT_EQ(be32(side, 0), 0x00051607u);
    EXPECT_EQ(be32(side, 4), 0x00020000u);
    // The entry count sits at 24 and the first descriptor at 26, as id, offset and length. Its
    // data starts at 38, which is 26 + 12.
    EXPECT_EQ(qFromBigEndian<uint16_t>(side.constData() + 24), 1);
    EXPECT_EQ(be32(side, 26), 9u);
    EXPECT_EQ(be32(side, 30), 38u);
    EXPECT_EQ(be32(side, 34), 32u);

    Scratch forked;
    forked.set(kRVResourceForkAttributeName, QByteArray(100, 'f'));
    const QByteArray withFork = RVAppleDoubleBuilder::buildForDescriptor(forked.fd);
    // A second descriptor moves the data on by 12: Finder info fills bytes 50 to 81, and the fork
    // starts at 82.
    ASSERT_EQ(withFork.size(), 26 + 24 + 32 + 100);
    EXPECT_EQ(be32(withFork, 38), 2u);
    EXPECT_EQ(be32(withFork, 42), 82u);
    EXPECT_EQ(be32(withFork, 46), 100u);
    EXPECT_EQ(withFork.mid(82), QByteArray(100, 'f'));

    const QByteArray link = RVAppleDoubleBuilder::buildForSymbolicLink();
    EXPECT_EQ(link.size(), 70);
    // The Finder info opens with this type and creator, which mark the file as standing for a
    // symbolic link.
    EXPECT_EQ(link.mid(38, 8), "slnkrhap");

    // A fork larger than a side file may carry is refused when building.
    Scratch large;
    // At 65537 bytes the fork is one over the limit. The check runs only where the file system
    // takes an attribute of that size.
    if (fsetxattr(large.fd, kRVResourceForkAttributeName, QByteArray(65536 + 1, 'x').constData(), 65537, 0) == 0)
        EXPECT_THROW(RVAppleDoubleBuilder::buildForDescriptor(large.fd), RVException);
}

TEST(AppleDouble, DecodingRestoresForkAndFinderInfoWithReservedWordsCleared)
{
    Scratch source;
    QByteArray info(32, '\0');
    memcpy(info.data(), "TEXTttxt", 8);
    // Set to a nonzero value so that the clearing shows. The test looks only at the end of the
    // round trip, so either the builder or the decoder may do it.
    info[18] = 0x55; // a reserved word
    source.set(kRVFinderInfoAttributeName, info);
    source.set(kRVResourceForkAttributeName, "fork bytes");
    const QByteArray side = RVAppleDoubleBuilder::buildForDescriptor(source.fd);

    Scratch target;
    RVAppleDoubleDecoder::decodeForTargetFile(side, target.fd);
    QByteArray expected = info;
    expected[18] = 0;
    EXPECT_EQ(target.attribute(kRVFinderInfoAttributeName), expected);
    EXPECT_EQ(target.attribute(kRVResourceForkAttributeName), "fork bytes");
}

// Lays out header, descriptors and then dataBytes of filler, without checking that they agree, so
// that a test can make them disagree. Data starts at 26 + 12 * n: 38 for one descriptor, 50 for
// two, 74 for four. A count of 0xFFFF stands for the true number of descriptors; another value is
// written as it is.
QByteArray sideFile(const QList<std::array<uint32_t, 3>> &descriptors, int dataBytes, uint16_t count = 0xFFFF)
{
    QByteArray out(26, '\0');
    qToBigEndian<uint32_t>(0x00051607u, out.data());
    qToBigEndian<uint32_t>(0x00020000u, out.data() + 4);
    qToBigEndian<uint16_t>(count == 0xFFFF ? uint16_t(descriptors.size()) : count, out.data() + 24);
    for (const auto &d : descriptors) {
        char bytes[12];
        qToBigEndian<uint32_t>(d[0], bytes);
        qToBigEndian<uint32_t>(d[1], bytes + 4);
        qToBigEndian<uint32_t>(d[2], bytes + 8);
        out.append(bytes, 12);
    }
    out.append(QByteArray(dataBytes, 'z'));
    return out;
}

// The decoder has to check every entry before it writes the first attribute. The last case shows
// why: its fork at 50 to 53 is good, but the Finder info after it has 8 bytes where 32 are needed,
// and the fork must still not be written.
TEST(AppleDouble, DamagedSideFilesChangeNothing)
{
    QByteArray badMagic = sideFile({{9, 38, 32}}, 32);
    badMagic[3] = 0x08;
    QByteArray badVersion = sideFile({{9, 38, 32}}, 32);
    badVersion[5] = 0x01;
    // With one descriptor and 32 data bytes a file has 70 bytes, so 38 + 1000 runs past its end.
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would pass for a position within the file if the
    // sum were not taken in a wider type.
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"short header", sideFile({}, 0).left(20)},
        {"bad magic", badMagic},
        {"bad version", badVersion},
        {"more descriptors than bytes", sideFile({{9, 38, 32}}, 32, 500)},
        {"data past the end", sideFile({{2, 38, 1000}}, 32)},
        {"offset wrapping round", sideFile({{2, 0xFFFFFFF0u, 0x20}}, 32)},
        {"offset inside the descriptors", sideFile({{9, 10, 32}}, 32)},
        {"finder info of the wrong size", sideFile({{9, 38, 31}}, 32)},
        {"fork over the cap", sideFile({{2, 38, 70000}}, 70000)},
        // The fork comes first and is valid; the Finder info that follows is damaged.
        {"valid fork, damaged info", sideFile({{2, 50, 4}, {9, 54, 8}}, 40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new target for each case, so an attribute written by one cannot be blamed on another.
        Scratch target;
        EXPECT_THROW(RVAppleDoubleDecoder::decodeForTargetFile(c.bytes, target.fd), RVException);
        EXPECT_TRUE(target.attribute(kRVFinderInfoAttributeName).isEmpty());
        EXPECT_TRUE(target.attribute(kRVResourceForkAttributeName).isEmpty());
    }
}

TEST(AppleDouble, UnknownAndInformationalEntriesAreIgnored)
{
    // Ids 3 (unknown), 8 (dates) and 10 (file information) are read or passed over; only 9 acts.
    QByteArray bytes = sideFile({{3, 74, 5}, {8, 79, 16}, {10, 95, 4}, {9, 99, 32}}, 5 + 16 + 4 + 32);
    // Four descriptors put the data at 26 + 48 = 74, and the three entries passed over take 5 + 16
    // + 4 bytes, so the Finder info begins at 99.
    bytes.replace(99, 8, "APPLappl");
    Scratch target;
    RVAppleDoubleDecoder::decodeForTargetFile(bytes, target.fd);
    EXPECT_EQ(target.attribute(kRVFinderInfoAttributeName).left(8), "APPLappl");
    EXPECT_TRUE(target.attribute(kRVResourceForkAttributeName).isEmpty());

    // A folder is no target.
    TestSupport::TemporaryFolder folder;
    // A folder cannot be opened for writing, hence the read-only mode. The same bytes were
    // accepted for a file just above, so the refusal is due to the target.
    const int dir = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    EXPECT_THROW(RVAppleDoubleDecoder::decodeForTargetFile(bytes, dir), RVException);
    ::close(dir);
}

} // namespace
