#pragma once
// Questions about POSIX paths as strings: whether one lies at or below another, which of a
// list cover the others, which folders lie on the way down to a path, and which enclosing
// item of a path is a bundle.
//
// Components: the leading "/" of an absolute path is a component of its own, the names
// follow ("/Users/ann" has "/", "Users", "ann"); empty names (doubled or trailing "/") are
// not components. A null QString is an absent path.

#include <QString>
#include <QStringList>

#include <optional>

class RVPathUtils {
public:
    RVPathUtils() = delete;

    // True when `path` equals `ancestor` or lies below it.
    static bool path_isDescendantOfPath(const QString &path, const QString &ancestor, bool caseInsensitiveFS = true);
    // The same with the two paths swapped.
    static bool path_isParentOfPath(const QString &ancestor, const QString &path, bool caseInsensitiveFS = true);

    // The paths that no other kept path covers, in the order they were first kept.
    static QStringList unionOnPaths(const QStringList &paths, bool caseInsensitiveFS);

    // The union of the root folders of every filter (anything with `rootDirectories()`),
    // taken in filter order.
    template <typename FilterList>
    static QStringList unionOnRootDirectoriesOfFilters(const FilterList &filters, bool caseInsensitiveFS)
    {
        QStringList all;
        for (const auto &filter : filters)
            all += filter->rootDirectories();
        return unionOnPaths(all, caseInsensitiveFS);
    }

    // The combined list of the root folders of several filters: of two roots one of which
    // lies below the other, the deeper; of unrelated roots, both. Nothing for no filters.
    template <typename FilterList>
    static std::optional<QStringList> intersectionOnRootDirectoriesOfFilters(const FilterList &filters,
                                                                             bool caseInsensitiveFS)
    {
        QList<QStringList> roots;
        for (const auto &filter : filters)
            roots.append(filter->rootDirectories());
        return intersectionOnRootDirectories(roots, caseInsensitiveFS);
    }
    static std::optional<QStringList> intersectionOnRootDirectories(const QList<QStringList> &rootsOfFilters,
                                                                    bool caseInsensitiveFS);

    // The distinct prefix paths of every path, "/" excluded: "/Users/ann" gives "/Users" and
    // "/Users/ann".
    static QStringList ancestors(const QStringList &paths);

    // The outermost enclosing path whose last component has an extension, or a null string.
    // An empty or absent path is a programming error (raises).
    static QString bundlePathForPath(const QString &path);

    // The longest common leading text, character by character.
    static QString longestCommonAncestorOfPath_andPath(const QString &first, const QString &second,
                                                       bool caseInsensitiveFS);

    // "/" stays; else everything from the last "/" on is removed ("/Users" becomes "").
    static void deleteLastPathComponent(QString &path);

    // The folder that holds `path`: "/" for "/name", a null string for a path without "/".
    static QString parentPath(const QString &path);
    // The text after the last "/" (the whole path when it has none).
    static QString lastComponent(const QString &path);
    // `name` inside `folder`, with exactly one "/" between them.
    static QString joinedPath(const QString &folder, const QString &name);

    // Helpers of the above, for callers that need the same splitting.
    static QStringList pathComponents(const QString &path);
    static QString pathWithComponents(const QStringList &components, qsizetype count);
};
