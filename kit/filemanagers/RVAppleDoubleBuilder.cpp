/*
 * Turns the Mac metadata reachable through an open descriptor into the bytes of a side file. Each
 * build method fills an RVAppleDoubleHeader with entries and serialises it with toBytes; the
 * Finder entry goes in first, even when it is all zeros, and the others follow only when there is
 * something to carry. Attributes are read by readAttribute, which sizes them with attributeSize.
 * Errors leave through fail as an exception, so a caller never receives a partly built side file.
 */
#include "kit/filemanagers/RVAppleDoubleBuilder.h"

#include "kit/filemanagers/RVAppleDoubleHeader.h"
#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/info/RVException.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

[[noreturn]] void fail(const QString &reason)
{
    RVException::raise(QString::fromLatin1(kAppleDoubleExceptionName), reason);
}

// Size of an attribute, 0 when the file has none; -1 with errno on a real failure.
ssize_t attributeSize(int fd, const char *name)
{
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP))
        return 0;
    return size;
}

QByteArray readAttribute(int fd, const char *name, size_t cap)
{
    // The size query and the read are two separate calls, so the attribute can grow between them.
    // The read then fails with ERANGE and the loop asks for the size again, giving up with an
    // exception after four tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = attributeSize(fd, name);
        if (size < 0)
            fail(QStringLiteral("Unable to read the attribute %1: %2").arg(QString::fromLatin1(name), QString::fromLocal8Bit(strerror(errno))));
        if (size == 0)
            return {};
        if (size_t(size) > cap)
            fail(QStringLiteral("The resource fork of %1 bytes is too large for a side file").arg(size));
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            // The attribute may also have shrunk since it was sized, which would leave
            // uninitialised bytes at the end.
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE)
            fail(QStringLiteral("Unable to read the attribute %1: %2").arg(QString::fromLatin1(name), QString::fromLocal8Bit(strerror(errno))));
    }
    fail(QStringLiteral("Unable to read the attribute %1").arg(QString::fromLatin1(name)));
}

constexpr uint32_t fourCharCode(const char code[5])
{
    // The first character becomes the highest byte: "slnk" gives 0x736C6E6B. Going through uint8_t
    // keeps a character above 0x7F from sign-extending over the other bytes.
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
           | uint32_t(uint8_t(code[3]));
}

} // namespace

QByteArray RVAppleDoubleBuilder::buildForDescriptor(int fd)
{
    struct statx stx {};
    if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0)
        fail(QStringLiteral("Cannot read the status of the file whose side file is made"));

    RVAppleDoubleHeader header;
    CompleteFinderInfo info;
    const QByteArray finderInfo = readAttribute(fd, kRVFinderInfoAttributeName, 4096);
    // An attribute of another size, or none, leaves info at its zero defaults, and the entry is
    // still added.
    if (finderInfo.size() == kCompleteFinderInfoSize)
        RVAppleDoubleConversions::completeFinderInfoFromBig(finderInfo, &info);
    header.addEntry(RVAppleDoubleEntry::completeFinderInfoEntry(info));

    uint32_t flags = 0;
    // The mask tells whether the file system reports the immutable flag at all; without it the
    // attribute bit means nothing.
    if ((stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (stx.stx_attributes & STATX_ATTR_IMMUTABLE))
        flags |= RVAppleDoubleEntry::kLockedBit;
    if (flags)
        header.addEntry(RVAppleDoubleEntry::macintoshFileInfoEntry(flags));

    const QByteArray fork = readAttribute(fd, kRVResourceForkAttributeName, RVAppleDoubleHeader::kMaxResourceForkSize);
    if (!fork.isEmpty())
        header.addEntry(RVAppleDoubleEntry::resourceForkEntry(fork));
    return header.toBytes();
}

QByteArray RVAppleDoubleBuilder::buildEmpty()
{
    RVAppleDoubleHeader header;
    header.addEntry(RVAppleDoubleEntry::completeFinderInfoEntry(CompleteFinderInfo()));
    return header.toBytes();
}

QByteArray RVAppleDoubleBuilder::buildForSymbolicLink()
{
    RVAppleDoubleHeader header;
    CompleteFinderInfo info;
    info.fdType = fourCharCode("slnk");
    info.fdCreator = fourCharCode("rhap");
    header.addEntry(RVAppleDoubleEntry::completeFinderInfoEntry(info));
    return header.toBytes();
}

bool RVAppleDoubleBuilder::shouldUseFileStreamForFile(int fd)
{
    // A fork of exactly 2097152 bytes gives false, and so does a failed size query, which returns
    // -1.
    return attributeSize(fd, kRVResourceForkAttributeName) > 2097152;
}
