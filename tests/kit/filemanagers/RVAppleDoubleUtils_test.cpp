/*
 * Writes resource forks, Finder comments and Finder info to real files and checks what can be read
 * back. Forks travel through a QBuffer with an explicit size, and the stored size is compared
 * after writing. Failures of the stream calls are turned into text by failureOf, so that the exact
 * wording can be tested, while the setters report theirs as false. The streaming test needs a
 * mounted scratch volume and is skipped without one; the others use a temporary folder.
 */
#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/info/RVException.h"
#include "tests/support/ScratchVolume.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace {

// The folder must exist already. The file is closed when the local object goes out of scope, so
// its four bytes are written before the caller uses the path.
QString makeFile(const QString &folder)
{
    const QString path = folder + QStringLiteral("/file");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("data");
    return path;
}

// Returns a marker text when nothing is thrown, so success and failure can be compared in the same
// way. Exceptions of another type are not caught.
QString failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const RVException &e) {
        EXPECT_EQ(e.name(), QString::fromLatin1(kAppleDoubleExceptionName));
        return e.reason();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(RVAppleDoubleUtils, ResourceForkStreamsCopyExactlyTheGivenSize)
{
    // Forks above one file-system block need a volume that holds large attributes.
    ScratchVolume volume(ScratchVolume::Kind::Tmpfs, 4096);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason().toStdString();
    const QString path = makeFile(volume.path());

    // The sizes include an empty fork, both sides of the 8 KiB boundary, and 20000, which is two
    // spans of 8192 plus 3616 bytes.
    for (const uint32_t size : {0u, 100u, 8192u, 8193u, 20000u}) {
        SCOPED_TRACE(size);
        QByteArray fork(int(size), Qt::Uninitialized);
        // The starting byte depends on the size, so data left from the previous round would not
        // match: 8192 starts with 0 and 8193 with 1.
        for (uint32_t i = 0; i < size; ++i)
            fork[i] = char(i * 3 + size);
        QByteArray input = fork + "trailing bytes stay in the stream";
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        RVAppleDoubleUtils::writeResourceFork(path, size, &in);
        // The input is longer than the fork, and the position proves that nothing beyond the given
        // size was consumed.
        EXPECT_EQ(in.pos(), qint64(size));
        EXPECT_EQ(RVAppleDoubleUtils::resourceForkSize(path), size);

        QByteArray output;
        QBuffer out(&output);
        out.open(QIODevice::WriteOnly);
        RVAppleDoubleUtils::readResourceFork(path, size, &out);
        EXPECT_EQ(output, fork);
    }
}

TEST(RVAppleDoubleUtils, StreamFailuresRaiseWithTheirTexts)
{
    TestSupport::TemporaryFolder folder;
    const QString path = makeFile(folder.path());
    EXPECT_EQ(RVAppleDoubleUtils::resourceForkSize(path), 0u);

    QByteArray sink;
    QBuffer out(&sink);
    out.open(QIODevice::WriteOnly);
    // A file without a fork counts as having one of size 0, so reading zero bytes succeeds while
    // asking for five fails. A null stream is refused even for zero bytes.
    EXPECT_EQ(failureOf([&] { RVAppleDoubleUtils::readResourceFork(path, 0, &out); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(failureOf([&] { RVAppleDoubleUtils::readResourceFork(path, 5, &out); }),
              QStringLiteral("Number of bytes expected to be read doesn't match for ") + path);
    EXPECT_EQ(failureOf([&] { RVAppleDoubleUtils::readResourceFork(path, 0, nullptr); }), QStringLiteral("NULL param"));

    // The input holds 10 bytes and 11 are asked for. The size check afterwards shows that no
    // partial fork was left behind.
    QByteArray shortInput("only ten b");
    QBuffer in(&shortInput);
    in.open(QIODevice::ReadOnly);
    EXPECT_EQ(failureOf([&] { RVAppleDoubleUtils::writeResourceFork(path, 11, &in); }), QStringLiteral("Unable to read data stream"));
    EXPECT_EQ(RVAppleDoubleUtils::resourceForkSize(path), 0u);
}

TEST(RVAppleDoubleUtils, SetsFinderMetadataAndNamesEntries)
{
    TestSupport::TemporaryFolder folder;
    const QString path = makeFile(folder.path());
    // The quotes and the backslash must be stored as they are, without escaping.
    const QString comment = QStringLiteral("a \"quoted\" \\ comment");
    ASSERT_TRUE(RVAppleDoubleUtils::setFinderComment(comment, path));
    char buffer[256];
    const ssize_t n = getxattr(QFile::encodeName(path).constData(), kRVFinderCommentAttributeName, buffer, sizeof buffer);
    // The attribute has no terminating zero, so the length returned by getxattr sets the end of
    // the text.
    EXPECT_EQ(QString::fromUtf8(buffer, n), comment);

    // Finder info is accepted at exactly 32 bytes; 31 is refused, not padded.
    EXPECT_TRUE(RVAppleDoubleUtils::setFinderInfo(QByteArray(32, 'f'), path));
    EXPECT_FALSE(RVAppleDoubleUtils::setFinderInfo(QByteArray(31, 'f'), path));
    EXPECT_TRUE(RVAppleDoubleUtils::setResourceFork("fork", path));
    EXPECT_EQ(RVAppleDoubleUtils::resourceForkSize(path), 4u);
    EXPECT_FALSE(RVAppleDoubleUtils::setResourceFork(QByteArray(), path));
    EXPECT_FALSE(RVAppleDoubleUtils::setFinderDate(QDateTime::currentDateTimeUtc(), path));
    EXPECT_EQ(RVAppleDoubleUtils::resourceForkMagicPath(QStringLiteral("/a/b")), QStringLiteral("/a/b/..namedfork/rsrc"));

    // The ids 0 and 16 lie just outside the named range and 7 is a gap within it; these get the
    // same fallback text.
    const std::pair<uint32_t, const char *> names[] = {
        {1, "Data fork entry"}, {2, "Resource fork entry"}, {5, "Black&White icon entry"}, {9, "Finder info entry"},
        {15, "AFP dir ID entry"}, {0, "Uknown entry"}, {7, "Uknown entry"}, {16, "Uknown entry"},
    };
    for (const auto &[id, name] : names)
        EXPECT_EQ(RVAppleDoubleUtils::stringForEntryID(id), QString::fromLatin1(name)) << id;
}
