// Photos picked from a photo library's albums: the library, album and all-albums filters.
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Filters/RViPhotoAllAlbumsFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A library "Photos" under a temporary root whose album data names files below it.
class iPhotoFilters : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each one gets its own root and its
    // own copy of the album data. A fatal failure in here keeps the test body from running.
    void SetUp() override
    {
        QString text = QString::fromUtf8([] {
            QFile f(TestSupport::fixturePath(QStringLiteral("iphoto/AlbumData.xml")));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }());
        // The fixture stores absolute photo paths below a fixed folder. They are moved below the
        // temporary library, since otherwise they could not equal the paths that file() builds.
        text.replace(QStringLiteral("/photos/Library"), library());
        // Opening a file for writing creates the file but not its parent folders, so the folder
        // must come first. No photo is ever created, so the verdicts below do not depend on the
        // photos being on disk.
        QDir().mkpath(library());
        QFile out(library() + QStringLiteral("/AlbumData.xml"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
    }

    // The same place is spelled a second time in the dictionaries, as the root directory plus
    // "Pictures/Library/AlbumData.xml". The two must change together.
    QString library() const { return m_root.filePath(QStringLiteral("Pictures/Library")); }

    // Describes an active library filter in the saved form that the factory reads. Without
    // children the key is left out altogether, and the filter then makes its children from the
    // album data. With children, the given ones and their flags are restored.
    RVDictionary libraryDictionary(const RVArray &children = {}) const
    {
        RVDictionary dict{{QStringLiteral("classId"), RViPhotoFilter::classId()},
                          {QStringLiteral("instanceId"), QStringLiteral("LIB")},
                          {QStringLiteral("isActive"), true},
                          {QStringLiteral("isInclusion"), true},
                          {QStringLiteral("isAndFilter"), false},
                          {QStringLiteral("iPhotoRootDirectory"), m_root.path()},
                          {QStringLiteral("iPhotoAlbumsDataRelPath"), QStringLiteral("Pictures/Library/AlbumData.xml")}};
        if (!children.isEmpty())
            dict.insert(QStringLiteral("children"), children);
        return dict;
    }

    // Splits the full path into parent folder and name, because an item is made from those two
    // parts: "Originals/2008/a.jpg" becomes the folder <library>/Originals/2008 and the name
    // a.jpg. QFileInfo takes both from the text of the path, so the file need not exist.
    RVBackupFilterItem file(const QString &relative) const
    {
        const QString full = library() + QLatin1Char('/') + relative;
        return RVBackupFilterItem::fileItem(QFileInfo(full).path(), QFileInfo(full).fileName());
    }

    TestSupport::TemporaryFolder m_root;
};

} // namespace

// Follows one filter through three states: no album active, Trips active, and rebuilt from its own
// saved dictionary. The library's own isActive flag is true throughout, so the verdicts change
// only with the flags of the children.
TEST_F(iPhotoFilters, ALibraryFilterMakesInactiveAlbumChildrenAndJudgesByItsActiveAlbums)
{
    // The factory picks the class by classId. The cast gives null for any other class, which is
    // why the pointer is asserted before use.
    auto filter = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(libraryDictionary()));
    ASSERT_TRUE(filter);
    // Asserted rather than expected, because the lines below index into the children.
    ASSERT_EQ(filter->children().size(), 3u);
    for (const auto &child : filter->children())
        EXPECT_FALSE(child->isActive());
    EXPECT_EQ(filter->children().at(1)->name(), QStringLiteral("Trips"));
    EXPECT_EQ(filter->children().at(1)->longDescription(), QStringLiteral("Summer trips"));
    // No active album: nothing is taken.
    EXPECT_EQ(filter->acceptsItem(file(QStringLiteral("Originals/2008/a.jpg"))), RVFilterExclude);

    // The flag is set on the existing child and counts at the next verdict, with no reload. It
    // also turns the answer for photos outside the active album from an exclusion into no opinion.
    filter->children().at(1)->setIsActive(true); // Trips
    struct Case {
        const char *file;
        RVFilterVerdict verdict;
    } cases[] = {{"Originals/2008/a.jpg", RVFilterInclude},
                 {"Originals/2008/clip.mov", RVFilterNoOpinion},
                 {"Originals/2009/same.jpg", RVFilterNoOpinion},
                 {"Originals/2008/unknown.jpg", RVFilterNoOpinion}};
    for (const Case &c : cases)
        EXPECT_EQ(filter->acceptsItem(file(QLatin1String(c.file))), c.verdict) << c.file;

    // The dictionary form brings the children and their flags back.
    const RVDictionary saved = filter->toDictionary(false);
    auto again = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(saved));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->children().size(), 3u);
    EXPECT_TRUE(again->children().at(1)->isActive());
    // This depends on the restored flag: had Trips come back inactive, the verdict would be an
    // exclusion as at the start.
    EXPECT_EQ(again->acceptsItem(file(QStringLiteral("Originals/2008/a.jpg"))), RVFilterInclude);
    // Root directory and relative path were saved separately and are joined again here.
    EXPECT_EQ(again->albumsDataFullPath(), library() + QStringLiteral("/AlbumData.xml"));
}

// A deep scan may enter a folder if the library lies in or above it, or below it. A shallow scan
// sees only the folder's own files, so a parent of the library gives it nothing: Pictures is
// included when deep and gets no opinion when shallow. LibraryOther begins with the library's path
// as text, so it shows that whole folder names are compared.
TEST_F(iPhotoFilters, ScansReachTheLibraryFolderOnly)
{
    auto filter = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(libraryDictionary()));
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->rootDirectories(), QStringList{library()});
    struct Case {
        QString folder;
        bool shallow;
        RVFilterVerdict verdict;
    } cases[] = {{library(), false, RVFilterInclude},
                 {library() + QStringLiteral("/Originals/2008"), true, RVFilterInclude},
                 {m_root.filePath(QStringLiteral("Pictures")), false, RVFilterInclude},
                 {m_root.filePath(QStringLiteral("Pictures")), true, RVFilterNoOpinion},
                 {m_root.filePath(QStringLiteral("Documents")), false, RVFilterNoOpinion},
                 {m_root.filePath(QStringLiteral("Pictures/LibraryOther")), false, RVFilterNoOpinion}};
    for (const Case &c : cases) {
        // The item again takes parent and name, so the library itself is passed as the folder
        // <root>/Pictures and the name Library.
        const QFileInfo info(c.folder);
        EXPECT_EQ(filter->mayScanFolder(RVBackupFilterItem::folderItem(info.path(), info.fileName()), c.shallow), c.verdict)
            << c.folder.toStdString() << " shallow " << c.shallow;
    }
}

TEST_F(iPhotoFilters, RefreshingKeepsTheUsersChoicesAndNeverEmptiesOnAnUnreadableLibrary)
{
    auto filter = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(libraryDictionary()));
    ASSERT_TRUE(filter);
    // Children start inactive, so a refresh that built them anew without carrying the flags over
    // would lose this choice.
    filter->children().at(2)->setIsActive(true); // Family
    filter->refreshAlbumsList();
    ASSERT_EQ(filter->children().size(), 3u);
    EXPECT_TRUE(filter->children().at(2)->isActive());

    // A library that cannot be read keeps the children as they are.
    RVDictionary broken = libraryDictionary(PlistValue::toArray(filter->toDictionary(false).value(QStringLiteral("children"))));
    // Replaces the path put in by libraryDictionary(), while the children saved from the working
    // filter stay, with Family active among them.
    broken.insert(QStringLiteral("iPhotoAlbumsDataRelPath"), QStringLiteral("Pictures/Missing/AlbumData.xml"));
    auto orphan = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(broken));
    // An unreadable library does not keep the filter from being made.
    ASSERT_TRUE(orphan);
    orphan->refreshAlbumsList();
    EXPECT_EQ(orphan->children().size(), 3u);
    EXPECT_TRUE(orphan->children().at(2)->isActive());
    // One album is active, so the answer is no opinion and not the exclusion that a library
    // without active albums gives.
    EXPECT_EQ(orphan->acceptsItem(file(QStringLiteral("Originals/2009/same.jpg"))), RVFilterNoOpinion);
}

// This filter has no album flags to set: being active is enough for B.jpg to count. The same
// dictionary is used twice with only isInclusion changed, so the flag alone turns the include into
// an exclude.
TEST_F(iPhotoFilters, AllAlbumsIncludesOrExcludesEveryAlbumPhoto)
{
    RVDictionary dict{{QStringLiteral("classId"), RViPhotoAllAlbumsFilter::classId()},
                      {QStringLiteral("isActive"), true},
                      {QStringLiteral("isInclusion"), true},
                      {QStringLiteral("iPhotoRootDirectory"), m_root.path()},
                      {QStringLiteral("iPhotoAlbumsDataRelPath"), QStringLiteral("Pictures/Library/AlbumData.xml")}};
    auto inclusion = RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
    ASSERT_TRUE(std::dynamic_pointer_cast<RViPhotoAllAlbumsFilter>(inclusion));
    EXPECT_EQ(inclusion->acceptsItem(file(QStringLiteral("Originals/2008/B.jpg"))), RVFilterInclude);
    // The movie gets no opinion here, just as it did from the library filter with Trips active.
    EXPECT_EQ(inclusion->acceptsItem(file(QStringLiteral("Originals/2008/clip.mov"))), RVFilterNoOpinion);
    dict.insert(QStringLiteral("isInclusion"), false);
    auto exclusion = RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
    // Used as an exclusion it vetoes the album photos.
    EXPECT_EQ(exclusion->acceptsItem(file(QStringLiteral("Originals/2008/B.jpg"))), RVFilterExclude);
    // Root directories tell a scan where to look for files to take. An exclusion takes none, so it
    // offers none, unlike the including library filter, which names its library folder.
    EXPECT_TRUE(exclusion->rootDirectories().isEmpty());
}
