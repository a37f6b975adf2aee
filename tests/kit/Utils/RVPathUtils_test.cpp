/*
 * Checks path handling on literal strings: ancestry, merging of root lists, bundle lookup,
 * trimming and joining. No test creates a file or folder, so the expected results turn on slashes,
 * dots and letter case in the text. Larger sets of inputs sit in tables run by loops that print
 * the failing path. Null and empty results mean different things here, and since QString equality
 * treats them alike, some checks also ask isNull(). The tests share no state and can run in any
 * order.
 */
#include "kit/Utils/RVPathUtils.h"
#include "kit/info/RVException.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
// The union and intersection calls accept this type although it offers nothing but
// rootDirectories(), so that is all they may require of a filter.
struct FakeFilter {
    QStringList roots;
    QStringList rootDirectories() const { return roots; }
};
using Filters = std::vector<std::shared_ptr<FakeFilter>>;
std::shared_ptr<FakeFilter> filter(QStringList roots) { return std::make_shared<FakeFilter>(FakeFilter{roots}); }
} // namespace

TEST(RVPathUtils, DescendantTest)
{
    struct Case {
        const char *path;
        const char *ancestor;
        bool caseInsensitive;
        bool expected;
    };
    // A path counts as its own descendant, and a match must end at a component boundary, so
    // "/Users/anna" is not below "/Users/ann". Doubled and trailing slashes in the path are
    // tolerated, but a trailing slash on the ancestor "/Users/ann/" makes the match fail.
    const Case cases[] = {
        {"/Users/Ann/Documents", "/Users/ann", true, true},
        {"/Users/Ann/Documents", "/Users/ann", false, false},
        {"/Users/ann", "/Users/ann", false, true},
        {"/Users/anna", "/Users/ann", true, false},
        {"/Users", "/", false, true},
        {"/", "/", false, true},
        {"/Users", "/Users/ann", true, false},
        {"/Users//ann/", "/Users/ann", false, true},
        {"Users/ann", "Users", false, true},
        {"Users/ann", "/", false, false},
        {"/Users/ann/x", "/Users/ann/", false, false},
        {"/Users/ann//x", "/users/ANN", true, true},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf8(c.path), ancestor = QString::fromUtf8(c.ancestor);
        EXPECT_EQ(RVPathUtils::path_isDescendantOfPath(path, ancestor, c.caseInsensitive), c.expected)
            << c.path << " below " << c.ancestor;
        EXPECT_EQ(RVPathUtils::path_isParentOfPath(ancestor, path, c.caseInsensitive), c.expected);
    }
    EXPECT_TRUE(RVPathUtils::path_isDescendantOfPath(QStringLiteral("/A/b"), QStringLiteral("/a")))
        << "case-insensitive by default";
    // Equal paths match, yet two null ones do not: a null on either side gives false.
    EXPECT_FALSE(RVPathUtils::path_isDescendantOfPath(QString(), QString()));
    EXPECT_FALSE(RVPathUtils::path_isDescendantOfPath(QString(), QStringLiteral("/")));
    EXPECT_FALSE(RVPathUtils::path_isDescendantOfPath(QStringLiteral("/a"), QString()));
}

TEST(RVPathUtils, Unions)
{
    // "/a" arrives after "/a/b" and replaces it, "/c" is appended, and "/a/b/c" is dropped because
    // "/a" already covers it.
    EXPECT_EQ(RVPathUtils::unionOnPaths({"/a/b", "/a", "/c", "/a/b/c"}, false), (QStringList{"/a", "/c"}));
    // When case is ignored, the spelling that came first survives.
    EXPECT_EQ(RVPathUtils::unionOnPaths({"/A", "/a"}, true), (QStringList{"/A"}));
    EXPECT_EQ(RVPathUtils::unionOnPaths({"/A", "/a"}, false), (QStringList{"/A", "/a"}));
    // "/a" removes both "/a/b" and "/a/b2" and takes its place after "/x", so the order of the
    // result matters.
    EXPECT_EQ(RVPathUtils::unionOnPaths({"/x", "/a/b", "/x/y", "/a/b2", "/a"}, false), (QStringList{"/x", "/a"}));
    EXPECT_EQ(RVPathUtils::unionOnPaths({"/a", "/a"}, false), (QStringList{"/a"}));

    EXPECT_TRUE(RVPathUtils::unionOnRootDirectoriesOfFilters(Filters{}, true).isEmpty());
    EXPECT_EQ(RVPathUtils::unionOnRootDirectoriesOfFilters(Filters{filter({"/a/b", "/c"}), filter({"/a"})}, false),
              (QStringList{"/c", "/a"}));
}

TEST(RVPathUtils, CombinedRoots)
{
    // No filters gives no value at all, which callers can tell apart from an empty list; the union
    // above returns an empty list instead.
    EXPECT_FALSE(RVPathUtils::intersectionOnRootDirectoriesOfFilters(Filters{}, true).has_value());
    EXPECT_EQ(*RVPathUtils::intersectionOnRootDirectoriesOfFilters(Filters{filter({"/a", "/b"})}, false),
              (QStringList{"/a", "/b"}));
    // Nested roots contribute the deeper one; unrelated roots both.
    EXPECT_EQ(*RVPathUtils::intersectionOnRootDirectoriesOfFilters(Filters{filter({"/Users"}), filter({"/Users/ann/Pictures"})},
                                                                   false),
              (QStringList{"/Users/ann/Pictures"}));
    // The later filter's root comes first in the result.
    EXPECT_EQ(*RVPathUtils::intersectionOnRootDirectoriesOfFilters(Filters{filter({"/x"}), filter({"/y"})}, false),
              (QStringList{"/y", "/x"}));
}

TEST(RVPathUtils, AncestorsBundlesAndText)
{
    // The given paths are part of the result, parents come before children, the shared "/Users"
    // appears once and "/" is left out.
    EXPECT_EQ(RVPathUtils::ancestors({"/Users/ann", "/Users/bob"}), (QStringList{"/Users", "/Users/ann", "/Users/bob"}));
    EXPECT_EQ(RVPathUtils::ancestors({"/Users/ann/Documents"}), (QStringList{"/Users", "/Users/ann", "/Users/ann/Documents"}));
    EXPECT_TRUE(RVPathUtils::ancestors({"/"}).isEmpty());

    struct Case {
        const char *path;
        const char *bundle; // nullptr: none
    };
    // The outermost component with text on both sides of a dot wins, so "b.pkg" is chosen over
    // "c.app" and a plain folder such as "ann.lee" qualifies. ".config" and "trailing." do not.
    const Case bundles[] = {
        {"/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app"},
        {"/Users/ann.lee/Documents", "/Users/ann.lee"},
        {"/Users/ann/Documents", nullptr},
        {"/", nullptr},
        {"/Users/ann/.config/x", nullptr},
        {"/Users/ann/trailing./x", nullptr},
        {"/a/b.pkg/c.app", "/a/b.pkg"},
    };
    for (const Case &c : bundles) {
        const QString result = RVPathUtils::bundlePathForPath(QString::fromUtf8(c.path));
        if (c.bundle)
            EXPECT_EQ(result, QString::fromUtf8(c.bundle)) << c.path;
        else
            EXPECT_TRUE(result.isNull()) << c.path << " gave " << result.toStdString();
    }
    // Null and empty input throw, unlike "/", which just yields null.
    EXPECT_THROW(RVPathUtils::bundlePathForPath(QString()), RVException);
    EXPECT_THROW(RVPathUtils::bundlePathForPath(QStringLiteral("")), RVException);

    EXPECT_EQ(RVPathUtils::longestCommonAncestorOfPath_andPath("/Users/ann", "/Users/anna", false), QStringLiteral("/Users/ann"));
    // The result takes its spelling from the first path. With case respected, the next check stops
    // at "U" against "u", leaving only "/".
    EXPECT_EQ(RVPathUtils::longestCommonAncestorOfPath_andPath("/Users/Ann", "/users/anna", true), QStringLiteral("/Users/Ann"));
    EXPECT_EQ(RVPathUtils::longestCommonAncestorOfPath_andPath("/Users/Ann", "/users/anna", false), QStringLiteral("/"));

    struct Trim {
        const char *before;
        const char *after;
    };
    // Trimming edits the string in place. "/" stays, but "/Users" becomes empty rather than "/",
    // unlike parentPath below; "a/b/" loses only its slash.
    const Trim trims[] = {{"/", "/"}, {"/Users", ""}, {"/Users/ann", "/Users"}, {"name", ""}, {"a/b/", "a/b"}};
    for (const Trim &t : trims) {
        QString path = QString::fromUtf8(t.before);
        RVPathUtils::deleteLastPathComponent(path);
        EXPECT_EQ(path, QString::fromUtf8(t.after)) << t.before;
    }
}

TEST(RVPathUtils, ParentLastComponentAndJoin)
{
    struct Case {
        const char *path, *parent, *last;
    };
    // A trailing slash means an empty last component, so the parent of "/a/b/" is "/a/b". A bare
    // name has a null parent.
    for (const Case &c : {Case{"/a/b/c.txt", "/a/b", "c.txt"}, Case{"/a", "/", "a"}, Case{"/", "/", ""},
                          Case{"name", nullptr, "name"}, Case{"/a/b/", "/a/b", ""}}) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(RVPathUtils::parentPath(path), c.parent ? QString::fromUtf8(c.parent) : QString()) << c.path;
        EXPECT_EQ(RVPathUtils::parentPath(path).isNull(), c.parent == nullptr) << c.path;
        EXPECT_EQ(RVPathUtils::lastComponent(path), QString::fromUtf8(c.last)) << c.path;
    }
    // The separator is added only where the first part does not already end in one.
    EXPECT_EQ(RVPathUtils::joinedPath(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
    EXPECT_EQ(RVPathUtils::joinedPath(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a/b"));
    EXPECT_EQ(RVPathUtils::joinedPath(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
}
