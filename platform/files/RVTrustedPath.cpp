/*
 * Decides whether a path can be changed only by root or the effective user, by checking owner and
 * mode of each entry from "/" downwards. The path is walked first as it was given, where links are
 * judged by owner alone. realpath then resolves the links, and a result that differs is walked
 * under the same rules. The first refusal ends the check and fills `error`.
 */
#include "platform/files/RVTrustedPath.h"

#include "platform/files/RVFileName.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace RVTrustedPath {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// One entry of the walk, looked at without following it.
bool entryIsTrusted(const QByteArray &path, bool last, QString *error)
{
    struct stat st {};
    const QString name = RVFileName::decode(path);
    if (::lstat(path.constData(), &st) != 0) {
        setError(error, name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        setError(error, name + QStringLiteral(" belongs to another account"));
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return true; // the link itself cannot be written; where it leads is walked too
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    // The sticky bit excuses a writable folder only on the way: with mode 1777, /tmp passes as a
    // parent but is refused as the last entry. A root-owned folder with mode 0775 is refused in
    // either place.
    if (othersMayWrite && (last || !stickyFolder)) {
        setError(error, name + QStringLiteral(" may be changed by other accounts"));
        return false;
    }
    return true;
}

bool walk(const QByteArray &path, QString *error)
{
    if (!entryIsTrusted("/", false, error))
        return false;
    const QList<QByteArray> parts = path.split('/');
    qsizetype lastPart = parts.size() - 1;
    // Trailing slashes leave empty parts: "/a/b/" splits into "", "a", "b", "", and stepping back
    // to "b" lets it be judged as the last entry.
    while (lastPart >= 0 && parts.at(lastPart).isEmpty())
        --lastPart;
    QByteArray walked;
    for (qsizetype i = 0; i <= lastPart; ++i) {
        const QByteArray &part = parts.at(i);
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            setError(error, QStringLiteral("refused path component in ") + RVFileName::decode(path));
            return false;
        }
        walked += '/' + part;
        if (!entryIsTrusted(walked, i == lastPart, error))
            return false;
    }
    return true;
}

} // namespace

bool isTrusted(const QString &path, QString *error)
{
    const QByteArray encoded = RVFileName::encode(path);
    if (!encoded.startsWith('/')) {
        setError(error, QStringLiteral("not an absolute path: ") + path);
        return false;
    }
    if (!walk(encoded, error))
        return false;
    char resolved[PATH_MAX];
    if (!::realpath(encoded.constData(), resolved)) {
        setError(error, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // An unchanged path holds no link, so the first walk has already covered it.
    return QByteArray(resolved) == encoded || walk(QByteArray(resolved), error);
}

} // namespace RVTrustedPath
