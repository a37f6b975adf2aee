#include "kit/filemanagers/RVFolderListingCache.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QList<QByteArray> path(const char *text)
{
    QList<QByteArray> components;
    for (const QByteArray &part : QByteArray(text).split('/'))
        if (!part.isEmpty())
            components.append(part);
    return components;
}

RVFolderListingCache::Item file(const char *name, int64_t size = 1)
{
    RVFolderListingCache::Item item;
    item.name = QString::fromUtf8(name);
    item.size = size;
    return item;
}

} // namespace

// A listing is taken by one connection while others change its folder: what it keeps must say
// what the connections did last, whether the server's answer came before or after the change.
TEST(RVFolderListingCache, AListingTakenWhileOthersChangeItsFolderKeepsTheirChangesOrIsNotKept)
{
    struct Case {
        const char *what;
        std::function<void(RVFolderListingCache &)> meanwhile;
        bool kept;
        bool newShown;   // "a/new" stands there
        bool oldShown;   // "a/old" (in the listing as taken) stands there
    };
    const Case cases[] = {
        {"nothing", [](RVFolderListingCache &) {}, true, false, true},
        {"a file added", [](RVFolderListingCache &c) { c.noteChange(path("a/new"), file("new")); }, true, true, true},
        {"a file removed", [](RVFolderListingCache &c) { c.noteChange(path("a/old"), std::nullopt); }, true, false, false},
        {"renamed", [](RVFolderListingCache &c) {
             c.noteChange(path("a/old"), std::nullopt);
             c.noteChange(path("a/new"), file("new"));
         }, true, true, false},
        {"another folder changed", [](RVFolderListingCache &c) { c.noteChange(path("b/new"), file("new")); }, true, false, true},
        {"the folder forgotten", [](RVFolderListingCache &c) { c.forget(path("a")); }, false, false, false},
        {"a folder above dropped", [](RVFolderListingCache &c) { c.dropTree(path("")); }, false, false, false},
        {"the tree dropped", [](RVFolderListingCache &c) { c.dropTree(path("a")); }, false, false, false},
        {"a failed upload", [](RVFolderListingCache &c) { c.noteUpload(path("a/new"), false, 0); }, false, false, false},
        {"everything forgotten", [](RVFolderListingCache &c) { c.clear(); }, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RVFolderListingCache cache;
        const RVFolderListingCache::Generation asked = cache.generation("a");
        c.meanwhile(cache);
        cache.keep("a", {file("old")}, asked);
        EXPECT_EQ(cache.hasFresh("a"), c.kept);
        if (!c.kept)
            continue;
        EXPECT_EQ(cache.cachedItem(path("a/new")).has_value(), c.newShown);
        EXPECT_EQ(cache.knownMissing(path("a/new")), !c.newShown);
        EXPECT_EQ(cache.cachedItem(path("a/old")).has_value(), c.oldShown);
    }
}

TEST(RVFolderListingCache, ChangesAfterAListingIsKeptAreWrittenIntoItAndMissingIsKnownFromTheDeepestListing)
{
    RVFolderListingCache cache;
    cache.keep("", {file("a")}, cache.generation(""));
    cache.keep("a", {file("x", 3)}, cache.generation("a"));
    cache.noteUpload(path("a/y"), true, 7);
    ASSERT_TRUE(cache.cachedItem(path("a/y")));
    EXPECT_EQ(cache.cachedItem(path("a/y"))->size, 7);
    EXPECT_TRUE(cache.knownMissing(path("a/z")));
    EXPECT_TRUE(cache.knownMissing(path("b/z")));   // no "b" at the top
    EXPECT_TRUE(cache.knownMissing(path("c")));
    // Names with control bytes never appear in listings: they are not known to be missing.
    EXPECT_FALSE(cache.knownMissing(path("a/\x01")));
    cache.noteUpload(path("a/y"), false, 0);
    EXPECT_FALSE(cache.hasFresh("a"));
    EXPECT_FALSE(cache.knownMissing(path("a/z")));
}

// The folders a plan's uploads go into stay known while files are renamed into the folders
// above them (each settings file and version list is): forgetting what a folder holds says
// nothing about the folders below it, while a folder deleted or moved takes them along.
TEST(RVFolderListingCache, FoldersStayKnownWhenAFolderAboveIsForgottenButNotWhenItIsDropped)
{
    RVFolderListingCache cache;
    RVFolderListingCache::Item folder;
    folder.isDirectory = true;
    for (const char *made : {"plan", "plan/a", "plan/a/b", "other"})
        cache.noteChange(path(made), folder);
    cache.forget(path("plan"));
    EXPECT_FALSE(cache.hasFresh("plan"));
    for (const char *known : {"plan", "plan/a", "plan/a/b", "other"})
        EXPECT_TRUE(cache.knownFolder(path(known))) << known;
    cache.dropTree(path("plan/a"));
    EXPECT_TRUE(cache.knownFolder(path("plan")));
    EXPECT_FALSE(cache.knownFolder(path("plan/a")));
    EXPECT_FALSE(cache.knownFolder(path("plan/a/b")));
    cache.noteChange(path("plan"), std::nullopt);
    EXPECT_FALSE(cache.knownFolder(path("plan")));
    EXPECT_TRUE(cache.knownFolder(path("other")));
}
