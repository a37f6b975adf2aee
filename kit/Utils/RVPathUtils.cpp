/*
 * Answers every question from the text of the paths alone: the disk is not consulted, so links and
 * names such as ".." count as written. pathComponents() and pathWithComponents() split and rejoin
 * a path, and the prefix walks of ancestors() and bundlePathForPath() rest on them.
 * path_isDescendantOfPath() is the one covering test; unionOnPaths() applies it pairwise, and
 * intersectionOnRootDirectories() uses it to merge filter after filter, reducing each round with
 * unionOnPaths(). No state is kept between calls.
 */
#include "kit/Utils/RVPathUtils.h"

#include "kit/info/RVException.h"

namespace {

Qt::CaseSensitivity sensitivity(bool caseInsensitiveFS)
{
    return caseInsensitiveFS ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// A name's extension is the text after its last dot; a name whose only dot leads it (a
// hidden file such as ".config") has none.
bool hasExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 fails the first test and a closing dot the second, so ".config" and "name."
    // have no extension, while ".config.bak" has one.
    return dot > 0 && dot + 1 < name.size();
}

// A path that taking apart and joining again gives back unchanged: not empty, no "//", no
// trailing "/" but for the root itself.
bool isPlainPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return false;
    return !path.contains(QLatin1String("//"));
}

} // namespace

QStringList RVPathUtils::pathComponents(const QString &path)
{
    QStringList components;
    if (path.startsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components.append(name);
    return components;
}

QString RVPathUtils::pathWithComponents(const QStringList &components, qsizetype count)
{
    QString path;
    for (qsizetype i = 0; i < count && i < components.size(); ++i) {
        // The root component already ends in "/", so "/" and "Users" join to "/Users" and not
        // "//Users". A count beyond the list is cut to its size.
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += components.at(i);
    }
    return path;
}

bool RVPathUtils::path_isDescendantOfPath(const QString &path, const QString &ancestor, bool caseInsensitiveFS)
{
    if (path.isNull() || ancestor.isNull())
        return false;
    // Paths without empty components compare as they stand (filters ask this for every scanned
    // item); the others are taken apart first.
    if (isPlainPath(path) && isPlainPath(ancestor)) {
        // The root needs its own case: the test below would look for "/" at index 1 of "/Users",
        // find "U" and answer false.
        if (ancestor == QLatin1String("/"))
            return path.startsWith(QLatin1Char('/'));
        // A shared beginning is not enough. "/Users/annex" starts with "/Users/ann" but has "e" at
        // index 10, so it lies outside; equal length means the same path, which counts as a
        // descendant.
        return path.startsWith(ancestor, sensitivity(caseInsensitiveFS))
               && (path.size() == ancestor.size() || path.at(ancestor.size()) == QLatin1Char('/'));
    }
    // Cutting the path to as many components as the ancestor has drops its empty names:
    // "//Users//ann" against "/Users" is cut to two components, joined to "/Users", and matches.
    const QStringList pathParts = pathComponents(path);
    const qsizetype count = pathComponents(ancestor).size();
    if (pathParts.size() < count)
        return false;
    return pathWithComponents(pathParts, count).compare(ancestor, sensitivity(caseInsensitiveFS)) == 0;
}

bool RVPathUtils::path_isParentOfPath(const QString &ancestor, const QString &path, bool caseInsensitiveFS)
{
    return path_isDescendantOfPath(path, ancestor, caseInsensitiveFS);
}

// Keeps the invariant that no entry of the result covers another. For "/a/b", "/a", "/a/c" the
// second path removes the first and is appended, and the third is dropped, leaving "/a".
QStringList RVPathUtils::unionOnPaths(const QStringList &paths, bool caseInsensitiveFS)
{
    QStringList result;
    for (const QString &path : paths) {
        bool keep = true;
        for (qsizetype i = 0; i < result.size();) {
            const QString &entry = result.at(i);
            // The length test spares the costlier comparison and sends paths of equal length to
            // the second branch, so of two duplicates the one met first stays.
            if (path.size() < entry.size() && path_isDescendantOfPath(entry, path, caseInsensitiveFS)) {
                // The next entry moves into position i, so the index must not advance. The
                // reference `entry` is no longer valid after the removal.
                result.removeAt(i);
                continue;
            }
            if (path.size() >= entry.size() && path_isDescendantOfPath(path, entry, caseInsensitiveFS)) {
                keep = false;
                break;
            }
            ++i;
        }
        if (keep)
            result.append(path);
    }
    return result;
}

std::optional<QStringList> RVPathUtils::intersectionOnRootDirectories(const QList<QStringList> &rootsOfFilters,
                                                                      bool caseInsensitiveFS)
{
    // No filters at all gives nullopt, which differs from an empty list: a filter without roots
    // leaves the pairing below with nothing to add, and the result stays empty from then on.
    if (rootsOfFilters.isEmpty())
        return std::nullopt;
    QStringList current = rootsOfFilters.first();
    for (qsizetype f = 1; f < rootsOfFilters.size(); ++f) {
        QStringList next;
        const auto add = [&next](const QString &path) {
            if (!next.contains(path))
                next.append(path);
        };
        for (const QString &root : rootsOfFilters.at(f)) {
            for (const QString &kept : current) {
                // Of two related paths the descendant is the longer text, so length decides which
                // one to test. "/Users" with "/Users/ann" adds only the latter; "/a" with "/b"
                // adds both.
                const bool keptDeeper = kept.size() >= root.size();
                const QString &deeper = keptDeeper ? kept : root;
                const QString &shallower = keptDeeper ? root : kept;
                if (!path_isDescendantOfPath(deeper, shallower, caseInsensitiveFS))
                    add(shallower);
                add(deeper);
            }
        }
        // The pairs can bring in paths that cover one another, so the list is reduced before the
        // next filter is paired with it.
        current = unionOnPaths(next, caseInsensitiveFS);
    }
    return current;
}

QStringList RVPathUtils::ancestors(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths) {
        const QStringList parts = pathComponents(path);
        // For an absolute path the first component is "/", so starting at two leaves the root out.
        // The last round adds the path itself.
        for (qsizetype k = 2; k <= parts.size(); ++k) {
            const QString prefix = pathWithComponents(parts, k);
            if (!result.contains(prefix))
                result.append(prefix);
        }
    }
    return result;
}

QString RVPathUtils::bundlePathForPath(const QString &path)
{
    if (path.isEmpty())
        RVException::raise(QStringLiteral("NSInternalInconsistencyException"),
                           QStringLiteral("Invalid parameter not satisfying: path != nil && [path length] > 0"));
    if (path == QLatin1String("/"))
        return QString();
    const QStringList parts = pathComponents(path);
    // Searching from the front finds the outermost bundle: "/Apps/One.app/Contents/a.txt" gives
    // "/Apps/One.app". The path's own last name is tested too.
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts.at(i) != QLatin1String("/") && hasExtension(parts.at(i)))
            return pathWithComponents(parts, i + 1);
    return QString();
}

QString RVPathUtils::longestCommonAncestorOfPath_andPath(const QString &first, const QString &second,
                                                         bool caseInsensitiveFS)
{
    const qsizetype limit = std::min(first.size(), second.size());
    qsizetype i = 0;
    for (; i < limit; ++i) {
        const QChar a = first.at(i), b = second.at(i);
        if (a == b)
            continue;
        // Characters differing only in case continue the match, and the result takes the spelling
        // of `first`. The cut can fall inside a name: "/data/ab" and "/data/ac" give "/data/a".
        if (caseInsensitiveFS && a.toCaseFolded() == b.toCaseFolded())
            continue;
        break;
    }
    return first.left(i);
}

QString RVPathUtils::parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString RVPathUtils::lastComponent(const QString &path)
{
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole text; a path ending in
    // "/" gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString RVPathUtils::joinedPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

void RVPathUtils::deleteLastPathComponent(QString &path)
{
    if (path == QLatin1String("/"))
        return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        path.clear();
    else
        path.truncate(slash);
}
