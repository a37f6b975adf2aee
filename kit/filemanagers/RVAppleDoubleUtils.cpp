/*
 * Reads and writes Mac metadata as extended attributes, using the calls that act on a link itself
 * rather than its target. The two stream operations hold the whole fork in memory, copy it in
 * chunks and raise through fail() when something goes wrong. The setters that take values in
 * memory, and the size query, report failure in their result instead. Paths are encoded to local
 * bytes just before each system call.
 */
#include "kit/filemanagers/RVAppleDoubleUtils.h"

#include "kit/info/RVException.h"
#include "platform/files/RVFileName.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace {

[[noreturn]] void fail(const QString &reason)
{
    RVException::raise(QString::fromLatin1(kAppleDoubleExceptionName), reason);
}

// The resource fork of `path`, or an empty one when the file has none. Raises on other
// failures.
QByteArray loadResourceFork(const QString &path)
{
    const QByteArray local = RVFileName::encode(path);
    // The size is asked first and the data read second, so the fork can grow in between; the read
    // then fails with ERANGE and both steps are repeated, up to four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = lgetxattr(local.constData(), kRVResourceForkAttributeName, nullptr, 0);
        if (size < 0) {
            // No such attribute, or a file system without attributes, counts as an empty fork
            // rather than an error.
            if (errno == ENODATA || errno == ENOTSUP)
                return QByteArray();
            fail(QStringLiteral("Unable to read from resource fork for %1").arg(path));
        }
        QByteArray fork(size, Qt::Uninitialized);
        const ssize_t got = lgetxattr(local.constData(), kRVResourceForkAttributeName, fork.data(), size_t(size));
        if (got >= 0) {
            // The fork may have shrunk since its size was asked; this cuts off the uninitialised
            // tail.
            fork.truncate(got);
            return fork;
        }
        if (errno != ERANGE)
            fail(QStringLiteral("Unable to read from resource fork for %1").arg(path));
    }
    fail(QStringLiteral("Unable to read from resource fork for %1").arg(path));
}

bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    // Flags of 0 create the attribute or replace an existing one.
    return lsetxattr(RVFileName::encode(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

} // namespace

namespace RVAppleDoubleUtils {

QString resourceForkMagicPath(const QString &path)
{
    if (path.isNull())
        return QString();
    // A trailing slash is not doubled: "/a/b" and "/a/b/" both give "/a/b/..namedfork/rsrc".
    return path.endsWith(QLatin1Char('/')) ? path + QLatin1String(kMagicResourceForkName)
                                           : path + QLatin1Char('/') + QLatin1String(kMagicResourceForkName);
}

void readResourceFork(const QString &path, uint32_t expectedSize, QIODevice *stream)
{
    if (path.isEmpty() || !stream)
        fail(QStringLiteral("NULL param"));
    const QByteArray fork = loadResourceFork(path);
    qsizetype offset = 0;
    while (offset < fork.size()) {
        // A fork of 20000 bytes goes out as 8192, 8192 and 3616.
        const qsizetype chunk = qMin<qsizetype>(kChunkSize, fork.size() - offset);
        if (stream->write(fork.constData() + offset, chunk) != chunk)
            fail(QStringLiteral("Unable to write more bytes to stream for %1").arg(path));
        offset += chunk;
    }
    // Checked after the copy, so on a mismatch the stream has already received the whole fork.
    if (quint64(fork.size()) != expectedSize)
        fail(QStringLiteral("Number of bytes expected to be read doesn't match for %1").arg(path));
}

void writeResourceFork(const QString &path, uint32_t size, QIODevice *stream)
{
    if (path.isEmpty() || !stream)
        fail(QStringLiteral("NULL param"));
    // The fork is gathered completely before the attribute is set, so a stream that ends early
    // leaves the file's present fork untouched. A size of 0 reads nothing and stores an empty
    // fork.
    QByteArray fork;
    fork.reserve(size);
    uint32_t remaining = size;
    char chunk[kChunkSize];
    while (remaining > 0) {
        const qint64 want = qMin<uint32_t>(kChunkSize, remaining);
        qint64 got = 0;
        // A read may return fewer bytes than asked, so it is repeated until the chunk is full; 0
        // counts as a failure just like a negative result.
        while (got < want) {
            const qint64 n = stream->read(chunk + got, want - got);
            if (n <= 0)
                fail(QStringLiteral("Unable to read data stream"));
            got += n;
        }
        fork.append(chunk, want);
        remaining -= uint32_t(want);
    }
    if (!setAttribute(path, kRVResourceForkAttributeName, fork))
        fail(QStringLiteral("Unable to write data to resource fork"));
}

uint32_t resourceForkSize(const QString &path)
{
    if (path.isEmpty())
        return 0;
    // A null buffer of size 0 asks for the attribute's length without reading it.
    const ssize_t size = lgetxattr(RVFileName::encode(path).constData(), kRVResourceForkAttributeName, nullptr, 0);
    return size < 0 ? 0 : uint32_t(quint64(size) & 0xFFFFFFFFu);
}

bool setResourceFork(const QByteArray &bytes, const QString &path)
{
    // Empty bytes are refused, so a fork cannot be emptied this way; writeResourceFork() with size
    // 0 does that.
    if (bytes.isEmpty() || path.isEmpty())
        return false;
    return setAttribute(path, kRVResourceForkAttributeName, bytes);
}

bool setFinderInfo(const QByteArray &finderInfo, const QString &path)
{
    if (finderInfo.size() != 32 || path.isEmpty())
        return false;
    return setAttribute(path, kRVFinderInfoAttributeName, finderInfo);
}

bool setFinderDate(const QDateTime &, const QString &)
{
    return false;
}

bool setFinderComment(const QString &comment, const QString &path)
{
    // Only a null comment is refused; an empty one that is not null is stored as an empty
    // attribute.
    if (comment.isNull() || path.isEmpty())
        return false;
    return setAttribute(path, kRVFinderCommentAttributeName, comment.toUtf8());
}

QString stringForEntryID(uint32_t entryId)
{
    // Id 7 has no case and gets the default text, as do 0 and ids above 15.
    switch (entryId) {
    case 1: return QStringLiteral("Data fork entry");
    case 2: return QStringLiteral("Resource fork entry");
    case 3: return QStringLiteral("Real name entry");
    case 4: return QStringLiteral("File comment entry");
    case 5: return QStringLiteral("Black&White icon entry");
    case 6: return QStringLiteral("Color icon entry");
    case 8: return QStringLiteral("File dates entry");
    case 9: return QStringLiteral("Finder info entry");
    case 10: return QStringLiteral("Mac attributes entry");
    case 11: return QStringLiteral("ProDOS file info entry");
    case 12: return QStringLiteral("MS-DOS file info entry");
    case 13: return QStringLiteral("AFP short name entry");
    case 14: return QStringLiteral("AFP file info entry");
    case 15: return QStringLiteral("AFP dir ID entry");
    default: return QStringLiteral("Uknown entry");
    }
}

} // namespace RVAppleDoubleUtils
