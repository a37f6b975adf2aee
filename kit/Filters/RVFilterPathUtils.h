#pragma once
// Small string operations on POSIX paths that the filters share: joining, the last
// component, the folder part and the extension of a name.

#include <QString>

class RVFilterPathUtils {
public:
    RVFilterPathUtils() = delete;

    // `base` and `component` joined with exactly one "/" between them ("/" and "a" give "/a").
    static QString appendPathComponent(const QString &base, const QString &component);
    // The text after the last "/" ("/" stays "/"; trailing "/" are ignored).
    static QString lastPathComponent(const QString &path);
    // The path without its last component: "/a/b" gives "/a", "/a" gives "/", "a" gives "".
    static QString deletingLastPathComponent(const QString &path);
    // The text after the last "." of the last component, without the dot; empty when the
    // component has no dot.
    static QString pathExtension(const QString &path);
};
