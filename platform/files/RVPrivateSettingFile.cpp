/*
 * Loads and creates small property-list dictionaries. Reading judges, sizes and loads the file
 * through one descriptor, so the checks hold for the very file whose bytes are parsed. Creating
 * writes a complete temporary file beside the target, then hard-links it into place. Both keep the
 * serialized text in a buffer that is cleared on every way out.
 */
#include "platform/files/RVPrivateSettingFile.h"

#include "platform/files/RVFileIO.h"
#include "platform/plist/PropertyList.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RVPrivateSettingFile {

namespace {

constexpr off_t kMaxSettingSize = 64 * 1024;

void setWhy(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

// Secrets pass through these buffers: clear them before they are freed.
struct WipedBytes {
    QByteArray bytes;
    ~WipedBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

} // namespace

ReadResult read(const QString &path, RVDictionary *content, QString *why)
{
    // O_NOFOLLOW makes a link as the last name fail here, and O_NONBLOCK keeps a FIFO without a
    // writer from blocking the open before fstat can turn it away.
    const int fd = ::open(RVFileName::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        setWhy(why, QString::fromLocal8Bit(std::strerror(errno)));
        return ReadResult::Refused;
    }
    struct stat st {};
    // 077 covers every group and other bit: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused. The size is bounded before it becomes the buffer's length; exactly 65536 bytes
    // still pass.
    const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSettingSize
        && (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 077) == 0;
    WipedBytes text;
    if (trusted) {
        text.bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < text.bytes.size()) {
            const ssize_t n = ::read(fd, text.bytes.data() + done, size_t(text.bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            // The file may have shrunk since fstat; the truncate below then cuts the tail that was
            // never filled.
            if (n <= 0)
                break;
            done += n;
        }
        text.bytes.truncate(done);
    }
    ::close(fd);
    if (!trusted) {
        setWhy(why, QStringLiteral("not a private regular file of this user"));
        return ReadResult::Refused;
    }
    QString error;
    const QVariant value = PropertyList::readData(text.bytes, &error);
    if (PlistValue::kindOf(value) != PlistValue::Kind::Dictionary) {
        setWhy(why, error.isEmpty() ? QStringLiteral("not a property-list dictionary") : error);
        return ReadResult::Refused;
    }
    *content = PlistValue::toDictionary(value);
    return ReadResult::Ok;
}

bool createOnce(const QString &path, const RVDictionary &content)
{
    const QString folder = QFileInfo(path).path();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            return false;
        ::chmod(RVFileName::encode(folder).constData(), 0700);
    }
    WipedBytes text{PropertyList::toXml(content)};
    if (text.bytes.isEmpty())
        return false;

    // Written under a temporary name and linked into place: link never replaces a setting
    // that another process made first.
    const QByteArray target = RVFileName::encode(path);
    const QByteArray temporary = target + ".tmp." + QByteArray::number(::getpid());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Flushed before the link, so the final name is not given to content still waiting to be
    // written.
    bool ok = ::fchmod(fd, 0600) == 0 && RVFileIO::writeAll(fd, text.bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    const int linkError = ok && ::link(temporary.constData(), target.constData()) != 0 ? errno : 0;
    ::unlink(temporary.constData());
    // EEXIST counts as success: another process's setting stands and `content` was dropped, so a
    // caller needs read() to learn the values in force.
    if (!ok || (linkError != 0 && linkError != EEXIST))
        return false;
    RVFileIO::syncFolder(RVFileName::encode(folder));
    return true;
}

} // namespace RVPrivateSettingFile
