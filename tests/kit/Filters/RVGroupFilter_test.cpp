/*
 * Pins how a group filter combines the answers of its children into one verdict: 1 takes an item,
 * 0 refuses it and -1 leaves it undecided. Most tests use FixedFilter children with preset
 * verdicts, so that only the folding rules are at work: exclusion vetoes first, then inclusion
 * answers joined by OR or AND. Folder verdicts, tallies and root directories follow rules of their
 * own and are checked apart. The plan test uses real filters instead and looks at the group that
 * combines sources, exclusions and destinations.
 */
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "kit/info/RVException.h"
#include "tests/kit/Filters/FilterTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using FilterTest::file;
using FilterTest::FixedFilter;
using FilterTest::folder;

namespace {

// Builds a group from bare verdicts. The exclusion children go first in the list and the inclusion
// children after them; leaving out the second list means no exclusions.
std::shared_ptr<RVGroupFilter> groupOf(bool isAnd, std::initializer_list<RVFilterVerdict> inclusions,
                                       std::initializer_list<RVFilterVerdict> exclusions = {})
{
    RVBackupFilterArray children;
    for (RVFilterVerdict v : exclusions)
        children.push_back(FixedFilter::make(v, false));
    for (RVFilterVerdict v : inclusions)
        children.push_back(FixedFilter::make(v, true));
    auto group = RVGroupFilter::groupFilterWithChildren(children);
    group->setIsAndFilter(isAnd);
    return group;
}

} // namespace

TEST(RVGroupFilter, FileVerdictFoldsInclusionAnswersAfterExclusionVetoes)
{
    // The inner lists are initialised in place, so their backing arrays live as long as this
    // table; a copied row would still point at the same arrays. With OR, {-1, 1, 0} gives 1
    // because one child takes the file, while {0, -1} gives -1 and {0, 0} gives 0, so a 0 counts
    // there only if no child is undecided. With AND, {1, 0, -1} gives 0, since a single 0
    // outweighs the rest, and {1, -1} gives -1, since not all children agree.
    const struct {
        bool isAnd;
        std::initializer_list<RVFilterVerdict> inclusions;
        std::initializer_list<RVFilterVerdict> exclusions;
        RVFilterVerdict expected;
    } cases[] = {
        {false, {}, {}, -1},
        {false, {}, {1, -1}, -1},
        {false, {}, {-1, 0}, 0},
        {false, {-1, 1, 0}, {}, 1},
        {false, {0, -1}, {}, -1},
        {false, {0, 0}, {}, 0},
        {false, {0, 1}, {}, 1},   // an inclusion child's 0 does not veto in OR
        {false, {-1}, {1}, -1},   // an exclusion child's 1 takes nothing
        {false, {1}, {1, 0}, 0},
        {true, {1, -1}, {}, -1},
        {true, {1, 0, -1}, {}, 0},
        {true, {-1, 0}, {}, 0},
        {true, {1, 1}, {}, 1},
        {true, {1, 1}, {0}, 0},
    };
    for (const auto &c : cases) {
        auto group = groupOf(c.isAnd, c.inclusions, c.exclusions);
        EXPECT_EQ(group->acceptsItem(file("/a/b")), c.expected)
            << (c.isAnd ? "AND " : "OR ") << c.inclusions.size() << " inclusions, " << c.exclusions.size()
            << " exclusions";
    }
}

TEST(RVGroupFilter, FirstVetoStopsAndFolderVerdictIgnoresAnd)
{
    // The children record how often they are asked. The first exclusion answers 0, so the counters
    // of the other two must stay at 0: nothing behind the first veto is consulted.
    auto veto = FixedFilter::make(0, false);
    auto later = FixedFilter::make(0, false);
    auto inclusion = FixedFilter::make(1, true);
    auto group = RVGroupFilter::groupFilterWithChildren({veto, later, inclusion});
    EXPECT_EQ(group->acceptsItem(file("/a/b")), 0);
    EXPECT_EQ(later->asked, 0);
    EXPECT_EQ(inclusion->asked, 0);

    // Folders: the first inclusion 1 wins, AND or not; 0 only through an exclusion child.
    EXPECT_EQ(groupOf(true, {1, 0})->mayScanFolder(folder("/a"), false), 1);
    // For a file, OR over {0, 0} gives 0. For a folder the same children give -1, as an inclusion
    // child's 0 has no force here.
    EXPECT_EQ(groupOf(false, {0, 0})->mayScanFolder(folder("/a"), true), -1);
    EXPECT_EQ(groupOf(false, {1}, {0})->mayScanFolder(folder("/a"), false), 0);
    EXPECT_EQ(groupOf(false, {})->mayScanFolder(folder("/a"), false), -1);

    // The file questions accept only files and the folder question only folders. A mix-up raises
    // instead of returning a verdict that a scan would act on.
    EXPECT_THROW(group->acceptsItem(folder("/a")), RVException);
    EXPECT_THROW(group->mayScanFolder(file("/a"), false), RVException);
    EXPECT_THROW(group->fileTallyAcceptsItem(folder("/a")), RVException);
}

TEST(RVGroupFilter, TallyCreditsTheAcceptingChildren)
{
    // Both children would take the file. With OR each one is credited, so the group, whose figures
    // are the sum of its children, shows 2 files and a size of 200 for a single file of size 100.
    // With AND only the first child is credited, which gives 1 and 100.
    for (bool isAnd : {false, true}) {
        auto first = FixedFilter::make(1, true);
        auto second = FixedFilter::make(1, true);
        auto group = RVGroupFilter::groupFilterWithChildren({first, second});
        group->setIsAndFilter(isAnd);
        group->fileTallyReset();
        EXPECT_EQ(group->fileTallyAcceptsItem(file("/a/b", 100)), 1);
        EXPECT_EQ(first->fileTallyNoOfFiles(), 1);
        EXPECT_EQ(first->fileTallyTotalSize(), 100);
        EXPECT_EQ(second->fileTallyNoOfFiles(), isAnd ? 0 : 1) << (isAnd ? "AND" : "OR");
        EXPECT_EQ(group->fileTallyNoOfFiles(), isAnd ? 1 : 2);
        EXPECT_EQ(group->fileTallyTotalSize(), isAnd ? 100 : 200);

        // Inactive children are not summed; an exclusion group sums nothing.
        second->setIsActive(false);
        EXPECT_EQ(group->fileTallyNoOfFiles(), 1);
        group->setIsInclusion(false);
        EXPECT_EQ(group->fileTallyNoOfFiles(), 0);
        EXPECT_EQ(group->fileTallyTotalSize(), 0);
        // The group is an exclusion at this point, and the reset still reaches its children.
        group->fileTallyReset();
        EXPECT_EQ(first->fileTallyNoOfFiles(), 0);
    }

    // A nested group among the inclusions credits its children even when an outer exclusion
    // then vetoes the file; the outer group credits nothing.
    auto inner = FixedFilter::make(1, true);
    auto nested = RVGroupFilter::groupFilterWithChildren({inner});
    auto outer = RVGroupFilter::groupFilterWithChildren({FixedFilter::make(0, false), nested});
    EXPECT_EQ(outer->fileTallyAcceptsItem(file("/a/b", 7)), 0);
    EXPECT_EQ(inner->fileTallyNoOfFiles(), 1);
    // Calls the base class version, because the group's own version would return the sum of its
    // children, here 1, and hide that the nested group's own counter was left at 0.
    EXPECT_EQ(nested->RVBackupFilter::fileTallyNoOfFiles(), 0);
}

TEST(RVGroupFilter, PlanGroupTakesInclusionsLessExclusionsAndNeverTheDestination)
{
    TestSupport::TemporaryFolder tmp;
    const QString home = tmp.filePath("home");
    // The destination lies inside the source folder, so without a veto the plan would take the
    // files in it as well.
    const QString dest = tmp.filePath("home/Backups");
    QDir().mkpath(dest);

    auto documents = RVDirectoryFilter::directoryFilterWithDirectory(home);
    auto movies = RVFileCategoryFilter::fileCategoryFilter();
    movies->setExtensions(QStringList{"mov"});
    movies->setIsInclusion(false);
    auto hidden = RVHiddenFilter::hiddenFilter();
    hidden->setIsInclusion(false);

    // Four children come back for three filters passed in: two exclusions, one source folder, and
    // a folder exclusion that the plan makes from the destination path and puts last. The plan
    // joins its inclusions with OR, so a file needs only one source to take it.
    auto plan = RVGroupFilter::planFilter({movies, hidden}, {documents}, {dest});
    ASSERT_EQ(plan->children().size(), 4u);
    EXPECT_TRUE(plan->isInclusion());
    EXPECT_FALSE(plan->isAndFilter());
    auto destination = std::dynamic_pointer_cast<RVDirectoryFilter>(plan->children().back());
    ASSERT_TRUE(destination);
    EXPECT_FALSE(destination->isInclusion());
    EXPECT_EQ(destination->directory(), dest);

    // The first file is taken by the source folder. The next three lie in it too, but each meets a
    // veto: the extension mov matched in capitals, the hidden folder .cache, and the destination.
    // A file outside the source stays at -1. The folder above the source shows what shallow
    // changes: a deep scan must pass through it to reach home, giving 1, while a shallow look
    // finds nothing to take there and gives -1.
    const struct {
        QString path;
        bool isFile;
        bool shallow;
        RVFilterVerdict expected;
    } cases[] = {
        {home + "/a.txt", true, false, 1},
        {home + "/clip.MOV", true, false, 0},
        {home + "/.cache/x", true, false, 0},
        {dest + "/Sorvane/a.txt", true, false, 0},
        {tmp.filePath("elsewhere.txt"), true, false, -1},
        {dest, false, false, 0},
        {dest, false, true, 0},
        {home + "/Pictures", false, true, 1},
        {tmp.path(), false, false, 1},   // above the root: a deep scan passes through
        {tmp.path(), false, true, -1},
    };
    for (const auto &c : cases) {
        const RVBackupFilterItem item = c.isFile ? file(c.path) : folder(c.path);
        const RVFilterVerdict verdict = c.isFile ? plan->acceptsItem(item) : plan->mayScanFolder(item, c.shallow);
        EXPECT_EQ(verdict, c.expected) << c.path.toStdString() << (c.shallow ? " shallow" : "");
    }
    // Exclusions contribute no roots, so the scan starts at the one source folder.
    EXPECT_EQ(plan->rootDirectories(), QStringList{home});

    // The plan group survives its dictionary form with the same shape.
    auto rebuilt = std::make_shared<RVGroupFilter>();
    rebuilt->initWithDictionary(plan->toDictionary(false));
    // The destination's exclusion is stored like the other two, hence 3, and the rebuilt plan
    // vetoes files there without being told the destination again.
    EXPECT_EQ(rebuilt->allExclusionFilters().size(), 3u);
    EXPECT_EQ(rebuilt->allInclusionFilters().size(), 1u);
    EXPECT_EQ(rebuilt->acceptsItem(file(dest + "/a.txt")), 0);
}

TEST(RVGroupFilter, RootsAreMergedByTheVolumesLetterCaseRule)
{
    TestSupport::TemporaryFolder tmp;  // a case-sensitive volume in the test environment
    auto a = FixedFilter::make(1, true);
    // Docs/Sub lies inside Docs, so it is dropped from the merged roots. None of these subfolders
    // is created, so the merge cannot depend on their being there.
    a->roots = {tmp.filePath("Docs"), tmp.filePath("Docs/Sub")};
    auto b = FixedFilter::make(1, true);
    b->roots = {tmp.filePath("docs"), tmp.path()};
    auto group = RVGroupFilter::groupFilterWithChildren({a});
    EXPECT_EQ(group->rootDirectories(), QStringList{tmp.filePath("Docs")});
    // tmp.path() contains the other three roots and replaces them.
    group->setChildren({a, b});
    EXPECT_EQ(group->rootDirectories(), QStringList{tmp.path()});
    auto docsLower = FixedFilter::make(1, true);
    docsLower->roots = {tmp.filePath("docs")};
    // Docs and docs are two folders on a case-sensitive volume, so both stay. Under a rule that
    // ignores case they would name the same folder.
    group->setChildren({a, docsLower});
    EXPECT_EQ(group->rootDirectories(), QStringList({tmp.filePath("Docs"), tmp.filePath("docs")}));
    // An exclusion group gives a scan no place to start, so its roots are empty whatever its
    // children report.
    group->setIsInclusion(false);
    EXPECT_TRUE(group->rootDirectories().isEmpty());
}
