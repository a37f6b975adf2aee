/*
 * Turns the text of an os-release file into a few fields and judges from them whether the system
 * is accepted. read takes the first path that opens and hands at most 64 KiB of it to parse, which
 * goes line by line and works out the major number last, once the version text is settled.
 * isSupported uses only the parsed fields, so an object with no id is refused.
 */
#include "kit/Utils/RVSystemRelease.h"

#include <QFile>

namespace {
// An os-release file is a few hundred bytes.
constexpr qint64 kMaxBytes = 64 * 1024;

QString unquoted(QString value)
{
    value = value.trimmed();
    // The size check keeps a value that is one lone quote from counting as both its opening and
    // its closing mark.
    if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\'')))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// Reads at most nine ASCII digits, so toInt cannot overflow: "12.4" gives 12, "sid" and "" give
// -1.
int leadingNumber(const QString &text)
{
    qsizetype end = 0;
    while (end < text.size() && end < 9 && text.at(end).isDigit() && text.at(end).unicode() < 128)
        ++end;
    return end == 0 ? -1 : text.left(end).toInt();
}
} // namespace

RVSystemRelease RVSystemRelease::read(const QStringList &paths)
{
    for (const QString &path : paths) {
        QFile file(path);
        // The first file that opens ends the search, even when it is empty or has no ID line;
        // files are not merged.
        if (file.open(QIODevice::ReadOnly))
            return parse(file.read(kMaxBytes));
    }
    return {};
}

RVSystemRelease RVSystemRelease::parse(const QByteArray &osRelease)
{
    RVSystemRelease system;
    for (const QByteArray &rawLine : osRelease.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // An index of 0 means an empty key and -1 means no "=" at all; both are skipped along with
        // comment lines.
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unquoted(line.mid(equals + 1));
        if (key == QLatin1String("ID"))
            system.m_id = value;
        else if (key == QLatin1String("NAME"))
            system.m_name = value;
        else if (key == QLatin1String("PRETTY_NAME"))
            system.m_prettyName = value;
        else if (key == QLatin1String("VERSION_ID"))
            system.m_versionId = value;
    }
    system.m_major = leadingNumber(system.m_versionId);
    return system;
}

bool RVSystemRelease::isSupported() const
{
    if (!isKnown())
        return false;
    if (m_id != QLatin1String("debian") || m_versionId.isEmpty())
        return true; // other systems, and Debian's testing and unstable
    // A Debian version without a leading number has major -1 and so fails here.
    return m_major >= kOldestDebianRelease;
}

QString RVSystemRelease::oldestSupported()
{
    return QStringLiteral("Debian %1").arg(kOldestDebianRelease);
}
