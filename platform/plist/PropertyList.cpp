/*
 * Reads property lists from memory or from a file and writes them back as XML. Reading checks the
 * size limit, then picks the binary or the XML reader from the content itself; strings files have
 * their own entry point and are never detected. Writing builds the full XML in memory, stores it
 * in a temporary file beside the target and renames that over it. Failure shows as an invalid
 * QVariant, an empty byte array or false, with the reason in `error` where the caller passed one.
 */
#include "platform/plist/PropertyList.h"

#include "platform/files/RVFileIO.h"

#include "platform/plist/PlistBinaryReader.h"
#include "platform/plist/PlistXmlReader.h"
#include "platform/plist/PlistXmlWriter.h"
#include "platform/plist/StringsFileReader.h"
#include "platform/files/RVFileName.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PropertyList {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The three texts are substituted in one arg() call, so a path that contains "%3" is left as it
// is.
QString systemError(const QString &what, const QString &path, int err)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

// Reads a regular file of at most `maxBytes` bytes. Never blocks on FIFOs or devices.
bool readWholeFile(const QString &path, qint64 maxBytes, QByteArray *out, QString *error)
{
    const QByteArray native = RVFileName::encode(path);
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is checked afterwards on the descriptor, so the
    // file examined is the file read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("cannot open"), path, errno));
        return false;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        setError(error, systemError(QStringLiteral("cannot examine"), path, errno));
    } else if (!S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("\"%1\" is not a regular file").arg(path));
    } else if (maxBytes >= 0 && st.st_size > maxBytes) {
        setError(error, QStringLiteral("\"%1\" holds %2 bytes, more than the limit of %3 bytes")
                            .arg(path).arg(qint64(st.st_size)).arg(maxBytes));
    } else {
        // The size from fstat is only a first guess; the end of the file is known when read()
        // returns 0. With 10 bytes, the first read fills the buffer, it grows to 4106, the next
        // read returns 0 and truncate() brings it back to 10. A file that reports size 0 gets its
        // first 4096 bytes of room before any read.
        QByteArray data;
        data.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        ok = true;
        // The file may grow while being read: read at most one byte past the limit to notice.
        for (;;) {
            if (done == data.size()) {
                if (maxBytes >= 0 && done > maxBytes) {
                    setError(error, QStringLiteral("\"%1\" grew past the limit of %2 bytes").arg(path).arg(maxBytes));
                    ok = false;
                    break;
                }
                data.resize(done + 4096);
            }
            const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
            // A signal interrupted the call before any data arrived, so it is simply repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                setError(error, systemError(QStringLiteral("cannot read"), path, errno));
                ok = false;
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        if (ok) {
            data.truncate(done);
            *out = data;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

QVariant readData(const QByteArray &data, const ReadLimits &limits, QString *error)
{
    // A negative limit means no limit. File contents pass here too, so the test covers the bytes
    // actually read and not just the size reported earlier.
    if (limits.maxBytes >= 0 && data.size() > limits.maxBytes) {
        setError(error, QStringLiteral("property list of %1 bytes exceeds the limit of %2 bytes")
                            .arg(data.size()).arg(limits.maxBytes));
        return QVariant();
    }
    if (PlistBinaryReader::looksBinary(data))
        return PlistBinaryReader(limits).read(data, error);
    // all_of is true for an empty range, so zero bytes and pure white space give the same clear
    // message instead of an XML parse error.
    const bool blank = std::all_of(data.cbegin(), data.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (blank) {
        setError(error, QStringLiteral("empty property list"));
        return QVariant();
    }
    return PlistXmlReader(limits).read(data, error);
}

QVariant readData(const QByteArray &data, QString *error)
{
    return readData(data, ReadLimits(), error);
}

QVariant readFile(const QString &path, const ReadLimits &limits, QString *error)
{
    QByteArray data;
    if (!readWholeFile(path, limits.maxBytes, &data, error))
        return QVariant();
    // Collected separately so the path can be put in front; messages from readWholeFile() already
    // name it.
    QString why;
    QVariant value = readData(data, limits, &why);
    if (!value.isValid())
        setError(error, QStringLiteral("\"%1\": %2").arg(path, why));
    else if (error)
        error->clear();
    return value;
}

QVariant readFile(const QString &path, QString *error)
{
    return readFile(path, ReadLimits(), error);
}

QVariant readStrings(const QByteArray &data, const ReadLimits &limits, QString *error)
{
    return StringsFileReader(limits).read(data, error);
}

QVariant readStrings(const QByteArray &data, QString *error)
{
    return readStrings(data, ReadLimits(), error);
}

QByteArray toXml(const QVariant &value, QString *error)
{
    return PlistXmlWriter::write(value, error);
}

// Whoever opens `path` meanwhile sees either the old file or the complete new one. The new file
// replaces the directory entry: if `path` is a symbolic link, the link itself is replaced, and the
// mode of the old file is not carried over.
bool writeFileAtomically(const QString &path, const QVariant &value, mode_t mode, QString *error)
{
    // Done before the disk is touched, so a value that cannot be written leaves no trace. toXml()
    // has already set `error`.
    const QByteArray xml = toXml(value, error);
    if (xml.isEmpty())
        return false;

    // The temporary file must share the target's folder, because rename() does not work across
    // file systems. Its name takes at most 222 bytes: a dot, 200 of the target's name, a dot, 16
    // hex digits and ".tmp".
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // Hidden, beside the target, short enough for any file-name limit.
    const QByteArray prefix = RVFileName::encode(folder) + "/." + RVFileName::encode(target.fileName()).left(200) + '.';
    int fd = -1;
    QByteArray temporary;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".tmp";
        // O_EXCL makes an existing name fail with EEXIST, the one error worth another random name.
        // Mode 0600 keeps the contents private until fchmod() sets the final mode.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            setError(error, systemError(QStringLiteral("cannot create a temporary file in"), folder, errno));
            return false;
        }
    }
    if (fd < 0) {
        setError(error, QStringLiteral("cannot find a free temporary name in \"%1\"").arg(folder));
        return false;
    }

    // Holds the first failure, and each later step runs only while it is empty, except close(),
    // which must run regardless. Flushing comes before the rename; otherwise a crash could leave
    // the final name on incomplete contents.
    QString failure;
    if (!RVFileIO::writeAll(fd, xml))
        failure = systemError(QStringLiteral("cannot write"), QString::fromLocal8Bit(temporary), errno);
    else if (::fchmod(fd, mode & 07777) != 0)
        failure = systemError(QStringLiteral("cannot set the mode of"), QString::fromLocal8Bit(temporary), errno);
    else if (::fsync(fd) != 0)
        failure = systemError(QStringLiteral("cannot flush"), QString::fromLocal8Bit(temporary), errno);
    if (::close(fd) != 0 && failure.isEmpty())
        failure = systemError(QStringLiteral("cannot close"), QString::fromLocal8Bit(temporary), errno);
    // Until this call succeeds the old target is untouched, so any earlier failure costs only the
    // temporary file.
    if (failure.isEmpty() && ::rename(temporary.constData(), RVFileName::encode(path).constData()) != 0)
        failure = systemError(QStringLiteral("cannot rename into place"), path, errno);
    if (!failure.isEmpty()) {
        ::unlink(temporary.constData());
        setError(error, failure);
        return false;
    }

    // Make the rename itself durable.
    RVFileIO::syncFolder(RVFileName::encode(folder));
    if (error)
        error->clear();
    return true;
}

// 0644 is set through fchmod(), so the process umask does not narrow it.
bool writeFileAtomically(const QString &path, const QVariant &value, QString *error)
{
    return writeFileAtomically(path, value, 0644, error);
}

} // namespace PropertyList
