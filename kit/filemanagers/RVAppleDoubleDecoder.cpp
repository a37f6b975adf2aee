#include "kit/filemanagers/RVAppleDoubleDecoder.h"

#include "kit/filemanagers/RVAppleDoubleHeader.h"
#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/info/RVException.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

[[noreturn]] void fail(const QString &reason)
{
    RVException::raise(QString::fromLatin1(kAppleDoubleExceptionName), reason);
}

} // namespace

void RVAppleDoubleDecoder::decodeForTargetFile(const QByteArray &sideFile, int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        fail(QStringLiteral("The file the side file describes cannot be read or is a folder"));
    RVAppleDoubleHeader header;
    QString error;
    if (!header.parse(sideFile, &error))
        fail(error);

    // The fork first: when it cannot be set, the Finder information stays as it was.
    if (const auto fork = header.entryWithID(RVAppleDoubleEntry::RVResourceForkEntry)) {
        if (fsetxattr(fd, kRVResourceForkAttributeName, fork->data().constData(), size_t(fork->data().size()), 0) != 0)
            fail(QStringLiteral("Unable to set the resource fork: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
    CompleteFinderInfo info;
    const auto finder = header.entryWithID(RVAppleDoubleEntry::RVCompleteFinderInfoEntry);
    if (finder && finder->completeFinderInfo(&info)) {
        // Written back through the records, so the reserved words are zero whatever was sent.
        const QByteArray bytes = RVAppleDoubleConversions::completeFinderInfoToBig(info);
        // A file without Finder information travels with 32 zero bytes: it gets none back.
        if (bytes.count('\0') != bytes.size()
            && fsetxattr(fd, kRVFinderInfoAttributeName, bytes.constData(), size_t(bytes.size()), 0) != 0)
            fail(QStringLiteral("Unable to set the Finder information: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
}
