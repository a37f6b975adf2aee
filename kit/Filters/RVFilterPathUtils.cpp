/*
 * Takes POSIX paths apart and joins them as plain text, without looking at the disk. The functions
 * that split a path first drop its trailing slashes, so "/a/b/" and "/a/b" give the same parts,
 * and they treat "/" as a path of its own.
 */
#include "kit/Filters/RVFilterPathUtils.h"

namespace {

QString withoutTrailingSlashes(const QString &path)
{
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

} // namespace

QString RVFilterPathUtils::appendPathComponent(const QString &base, const QString &component)
{
    if (base.isEmpty())
        return component;
    if (component.isEmpty())
        return base;
    const bool baseSlash = base.endsWith(QLatin1Char('/'));
    const bool componentSlash = component.startsWith(QLatin1Char('/'));
    if (baseSlash && componentSlash)
        return base + component.mid(1);
    if (baseSlash || componentSlash)
        return base + component;
    return base + QLatin1Char('/') + component;
}

QString RVFilterPathUtils::lastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    // Without this case the text after the slash would be returned, which is empty for "/".
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString RVFilterPathUtils::deletingLastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString(QLatin1String(""));
    // Cutting at position 0 would lose the root, so "/a" needs its own answer.
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString RVFilterPathUtils::pathExtension(const QString &path)
{
    // Only the last component is searched, so the dot in "/a.b/c" does not count; "x.tar.gz" gives
    // "gz" and ".profile" gives "profile".
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString(QLatin1String(""));
    return name.mid(dot + 1);
}
