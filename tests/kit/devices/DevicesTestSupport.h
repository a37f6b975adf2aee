#pragma once
// Copies of the fixture bundles with explicit modes, so ownership rules see root-owned,
// non-writable trees whatever the build's umask.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace DevicesTest {

inline QString fixtureRoot() { return QStringLiteral(DEVICES_FIXTURE_ROOT); }

inline bool copyTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to) || chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return false;
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return true;
    }
    if (!QFile::copy(from, to))
        return false;
    return chmod(QFile::encodeName(to).constData(), info.isExecutable() ? 0755 : 0644) == 0;
}

} // namespace DevicesTest
