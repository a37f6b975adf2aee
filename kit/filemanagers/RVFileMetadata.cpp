/*
 * Fills one metadata object from a single source: a non-empty answer from the photo library ends
 * the work, and otherwise the file itself is read. In that second case one descriptor serves the
 * attributes, the content type and the change time, so all of them describe the same file even if
 * the path is renamed meanwhile. A file that cannot be opened leaves the fields at their defaults.
 */
#include "kit/filemanagers/RVFileMetadata.h"

#include "kit/filemanagers/RVSourceReader.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// A missing attribute, an empty one and one longer than the 4096-byte buffer (the call then fails)
// all give a null string, so callers cannot tell them apart.
QString attribute(int fd, const char *name)
{
    char buffer[4096];
    const ssize_t size = ::fgetxattr(fd, name, buffer, sizeof buffer);
    if (size <= 0)
        return QString();
    return QString::fromUtf8(buffer, qsizetype(size)).trimmed();
}

} // namespace

std::shared_ptr<RVFileMetadata> RVFileMetadata::fileMetadataWithFileAtPath(const QString &path,
                                                                           const std::shared_ptr<RViPhotoAlbumProvider> &library)
{
    auto metadata = std::make_shared<RVFileMetadata>();
    metadata->initWithFileAtPath(path, library);
    return metadata;
}

void RVFileMetadata::initWithFileAtPath(const QString &path, const std::shared_ptr<RViPhotoAlbumProvider> &library)
{
    if (library) {
        const RVDictionary known = library->metadataForPath(path);
        if (!known.isEmpty()) {
            m_title = PlistValue::toString(known.value(QStringLiteral("caption")));
            m_comment = PlistValue::toString(known.value(QStringLiteral("comment")));
            for (const QVariant &keyword : PlistValue::toArray(known.value(QStringLiteral("keywords"))))
                m_keywords.append(PlistValue::toString(keyword));
            // Without this key the date keeps its -1, since converting a missing value would look
            // like a real date.
            if (known.contains(QStringLiteral("metadataChangeDate")))
                m_metadataChangedDate = PlistValue::toDouble(known.value(QStringLiteral("metadataChangeDate")));
            return;
        }
    }
    const QByteArray local = RVFileName::encode(path);
    // A link as the last component is refused rather than followed, and O_NONBLOCK keeps a FIFO
    // without a writer from blocking the open.
    RVFileDescriptor fd(RVSourceReader::open(
        [&] { return ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (!fd.valid())
        return;
    m_title = attribute(fd.get(), "user.dublincore.title");
    if (m_title.isEmpty())
        m_title = attribute(fd.get(), "user.xdg.title");
    m_comment = attribute(fd.get(), "user.xdg.comment");
    // Splitting drops empty parts but not blank ones, hence the second check: "a, ,b" gives "a"
    // and "b".
    for (const QString &keyword : attribute(fd.get(), "user.xdg.tags").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = keyword.trimmed();
        if (!trimmed.isEmpty())
            m_keywords.append(trimmed);
    }
    QFile file;
    // The descriptor stays owned by fd, which fstat still needs below.
    if (file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        m_contentType = QMimeDatabase().mimeTypeForFileNameAndData(path, &file).name();
    struct stat st {};
    // Moves the inode change time from the 1970 epoch to 2001: 978307201.5 becomes 1.5.
    if (::fstat(fd.get(), &st) == 0)
        m_metadataChangedDate = double(st.st_ctim.tv_sec) + double(st.st_ctim.tv_nsec) / 1e9 - 978307200.0;
}
