/*
 * Gathers facts about the running computer from uname, sysconf, small text files and the mount
 * table, and hands each back as a ready-made string. The methods are static, share no state and
 * read their source again at each call. A source that cannot be read raises no error: the answer
 * falls back to a coarser source or a placeholder.
 */
#include "app/Utils/Services/RVSystemInformation.h"

#include "platform/mounts/RVMountTable.h"

#include <QFile>
#include <QStringList>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Reads at most 256 bytes, so a longer line is cut. A file that cannot be opened gives the same
// empty string as a blank first line.
QString firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

} // namespace

QString RVSystemInformation::OSVersion(const QString &osReleasePath)
{
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine(1024)).trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
                continue;
            // 12 is the length of PRETTY_NAME=, so what remains is the value with its quotes; one
            // matching outer pair is then removed.
            QString value = line.mid(12);
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
                && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            // An empty value does not end the search: later lines are tried, then uname.
            if (!value.isEmpty())
                return value;
        }
    }
    struct utsname names {};
    if (uname(&names) == 0)
        return QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.release);
    return QStringLiteral("Unknown");
}

QString RVSystemInformation::machineType()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return QStringLiteral("Unknown");
    const QString product = firstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    const QString machine = QString::fromUtf8(names.machine);
    return product.isEmpty() ? machine : machine + QLatin1Char(' ') + product;
}

QString RVSystemInformation::processorType()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return QStringLiteral("?");
    return QString::fromUtf8(names.machine);
}

QString RVSystemInformation::nrOfProcessors()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? QString::number(count) : QStringLiteral("Unknown");
}

QString RVSystemInformation::mountedVolumes()
{
    QStringList points;
    // A source beginning with a slash keeps device nodes and leaves out pseudo file systems such
    // as proc. A mount point that occurs twice is listed once.
    for (const RVVolumeInfo &volume : RVMountTable::read())
        if ((volume.source.startsWith(QLatin1Char('/')) || volume.isNetwork()) && !points.contains(volume.mountPoint))
            points.append(volume.mountPoint);
    return points.join(QStringLiteral(", "));
}
