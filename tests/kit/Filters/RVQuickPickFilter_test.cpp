/*
 * Checks filters built from quick picks, dictionaries that describe what to take through nodes
 * with an operation, graft paths, prune paths and an optional qualifier. The fixture points HOME
 * at a temporary folder, so that patterns beginning with ~ expand to files the tests control. Many
 * tests build a pick from nodes and then ask for verdicts on files and folders or for the root
 * directories. Others cover refused dictionaries, the stored form of a pick, and the reader that
 * loads picks from bundles and derives their ids from their names.
 */
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileNameFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/Filters/RVQuickPickReader.h"
#include "kit/info/RVException.h"
#include "platform/coding/RVKeyedCoder.h"
#include "tests/kit/Filters/FilterTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using FilterTest::file;
using FilterTest::folder;

namespace {

// A private home folder for the test: "~" in quick picks expands to it.
class QuickPickTest : public ::testing::Test {
protected:
    // Creates the folders and the one file that the tests expect to exist. HOME is saved before
    // anything can fail, because googletest runs TearDown even after a fatal failure here, and it
    // would then restore an empty value.
    void SetUp() override
    {
        m_oldHome = qgetenv("HOME");
        home = m_tmp.filePath("x");
        QDir().mkpath(home + "/Documents/Trips");
        QDir().mkpath(home + "/Documents/Cache");
        QDir().mkpath(home + "/Pictures/Private");
        QDir().mkpath(home + "/Desktop");
        // Opening for writing is enough to create the file, which is closed when notes goes out of
        // scope. PathFiltersFollowWhatExists relies on it being a file and not a folder.
        QFile notes(home + "/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        qputenv("HOME", QFile::encodeName(home));
    }
    // HOME belongs to the whole process, so tests that run later would see the temporary folder if
    // it were left changed.
    void TearDown() override { qputenv("HOME", m_oldHome); }

    // Builds one node in the form that quick pick dictionaries use, with each path wrapped in a
    // dictionary of its own under "pattern". Prune Paths and Qualifier are written only when
    // given, so the tests also cover nodes that lack these keys.
    static RVDictionary node(const QString &operation, const QStringList &grafts, const QStringList &prunes = {},
                             const QString &qualifier = QString())
    {
        auto paths = [](const QStringList &patterns) {
            RVArray out;
            for (const QString &pattern : patterns)
                out.append(RVDictionary{{"pattern", pattern}});
            return out;
        };
        RVDictionary dict{{"Operation", operation}, {"Graft Paths", paths(grafts)}};
        if (!prunes.isEmpty())
            dict.insert("Prune Paths", paths(prunes));
        if (!qualifier.isNull())
            dict.insert("Qualifier", qualifier);
        return dict;
    }
    // Wraps the nodes in a complete pick. The name and description are fixed, so a test can tell
    // from the name whether a later dictionary was taken over or refused.
    static std::shared_ptr<RVQuickPickFilter> pick(const RVArray &nodes)
    {
        auto filter = RVQuickPickFilter::quickPickFilter();
        filter->setQuickPickInfo(RVDictionary{{"Name", "Pick"}, {"Description", "About"}, {RVQuickPick_Nodes, nodes}});
        return filter;
    }

    QString home;

private:
    TestSupport::TemporaryFolder m_tmp;
    QByteArray m_oldHome;
};

const char *kJpeg =
    "(node.name.pathExtension.lowercaseString = 'jpg') or (node.name.pathExtension.lowercaseString = 'jpeg')";

} // namespace

TEST_F(QuickPickTest, IncludeNodeCoversItsPaths)
{
    auto filter = pick({node("Include", {"~/Documents"})});
    EXPECT_EQ(filter->name(), "Pick");
    EXPECT_EQ(filter->longDescription(), "About");
    EXPECT_EQ(filter->acceptsItem(file(home + "/Documents/a.txt")), 1);
    EXPECT_EQ(filter->acceptsItem(file(home + "/Desktop/b.txt")), -1);
    // Cuts off the last part, so for a home of /tmp/t/x this is /tmp/t. A deep scan has to pass
    // through this folder on its way to Documents, hence 1, but a shallow look there finds nothing
    // of the pick, hence -1.
    const QString top = home.left(home.lastIndexOf('/'));
    EXPECT_EQ(filter->mayScanFolder(folder(top), false), 1);
    EXPECT_EQ(filter->mayScanFolder(folder(top), true), -1);
    EXPECT_EQ(filter->rootDirectories(), QStringList{home + "/Documents"});

    // With a qualifier: files must also satisfy it, folders inside the paths are entered.
    auto photos = pick({node("include", {"~/Documents"}, {}, kJpeg)});
    EXPECT_EQ(photos->acceptsItem(file(home + "/Documents/IMG.JPG")), 1);
    EXPECT_EQ(photos->acceptsItem(file(home + "/Documents/a.txt")), -1);
    EXPECT_EQ(photos->mayScanFolder(folder(home + "/Documents/Trips"), true), 1);
    EXPECT_EQ(photos->rootDirectories(), QStringList{home + "/Documents"});
}

TEST_F(QuickPickTest, PrunePathsAreLeftOut)
{
    // Cache exists as a folder and gone.txt does not exist, so a prune has to work without its
    // path being there.
    auto filter = pick({node("Include", {"~/Documents"}, {"~/Documents/Cache", "~/Documents/gone.txt"})});
    EXPECT_EQ(filter->acceptsItem(file(home + "/Documents/a.txt")), 1);
    // Tested as "not 1" instead of an exact value: a pruned item must not be taken by this pick,
    // but whether it is refused or left undecided is not fixed here.
    EXPECT_NE(filter->acceptsItem(file(home + "/Documents/Cache/blob")), 1);
    EXPECT_NE(filter->mayScanFolder(folder(home + "/Documents/Cache"), false), 1);
    EXPECT_NE(filter->mayScanFolder(folder(home + "/Documents/Cache"), true), 1);
    EXPECT_NE(filter->acceptsItem(file(home + "/Documents/gone.txt")), 1);
    EXPECT_EQ(filter->rootDirectories(), QStringList{home + "/Documents"}) << "pruned paths add no roots";

    // Also with a qualifier, and for folders the qualifier would take.
    auto photos = pick({node("Include", {"~/Pictures"}, {"~/Pictures/Private"}, "isFile or node.name = 'Private'")});
    EXPECT_EQ(photos->acceptsItem(file(home + "/Pictures/a.jpg")), 1);
    EXPECT_NE(photos->acceptsItem(file(home + "/Pictures/Private/a.jpg")), 1);
    EXPECT_NE(photos->mayScanFolder(folder(home + "/Pictures/Private"), false), 1);

    // In the plan, the pruned items are not taken.
    auto plan = RVGroupFilter::planFilter({}, {filter}, {});
    EXPECT_NE(plan->acceptsItem(file(home + "/Documents/Cache/blob")), 1);
    EXPECT_EQ(plan->acceptsItem(file(home + "/Documents/a.txt")), 1);
}

TEST_F(QuickPickTest, PathFiltersFollowWhatExists)
{
    const struct {
        QString path;
        std::vector<QString> classes;
    } cases[] = {
        {home + "/Documents", {"RVDirectoryFilter"}},
        {home + "/notes.txt", {"RVFileNameFilter"}},
        {home + "/missing", {"RVDirectoryFilter", "RVFileNameFilter"}},
    };
    for (const auto &c : cases) {
        // A path that exists gets one filter of the kind that fits it. For a missing path the kind
        // is unknown, so it gets both, the folder filter first; the comparison by index fixes that
        // order. The false argument makes the filters exclusions.
        const auto filters = RVQuickPickFilter::createPathFiltersForPath(c.path, false);
        ASSERT_EQ(filters.size(), c.classes.size()) << c.path.toStdString();
        for (size_t i = 0; i < filters.size(); ++i) {
            EXPECT_EQ(filters[i]->className(), c.classes[i]);
            EXPECT_FALSE(filters[i]->isInclusion());
        }
    }
    // A missing pattern roots the pick at its parent folder.
    EXPECT_EQ(pick({node("Include", {"~/missing"})})->rootDirectories(), QStringList{home});
}

TEST_F(QuickPickTest, ExcludeNodeWithOnlyGraftsVetoesNothing)
{
    // The Exclude node names a folder inside the included one, and still the file there gets 1:
    // graft paths in an Exclude node neither veto nor add roots.
    auto filter = pick({node("Include", {"~/Documents"}), node("Exclude", {"~/Documents/Trips"})});
    EXPECT_EQ(filter->acceptsItem(file(home + "/Documents/Trips/a.txt")), 1);
    EXPECT_EQ(filter->rootDirectories(), QStringList{home + "/Documents"});
    // On its own such a node leaves the file undecided and gives a scan no place to start.
    auto onlyExclude = pick({node("Exclude", {"~/Documents"})});
    EXPECT_EQ(onlyExclude->acceptsItem(file(home + "/Documents/a.txt")), -1);
    EXPECT_TRUE(onlyExclude->rootDirectories().isEmpty());
}

TEST_F(QuickPickTest, KeysAreFoundInAnyLetterCase)
{
    auto filter = RVQuickPickFilter::quickPickFilter();
    // The keys and the operation's value all differ in letter case from what node() writes, at
    // each level of the dictionary, so the lookup has to ignore case all the way down to the
    // pattern.
    filter->setQuickPickInfo(RVDictionary{
        {"name", "Lower"},
        {QString::fromLatin1(RVQuickPick_Nodes).toUpper(),
         RVArray{RVDictionary{{"operation", "INCLUDE"}, {"graft paths", RVArray{RVDictionary{{"PATTERN", "~/Desktop"}}}}}}}});
    EXPECT_EQ(filter->name(), "Lower");
    EXPECT_EQ(filter->acceptsItem(file(home + "/Desktop/a")), 1);

    // The filter's own dictionary form holds the pick under "quickPickInfo", found in any case.
    RVDictionary dict = filter->toDictionary(false);
    // take() removes the entry and returns its value, so afterwards only the re-cased key holds
    // the pick and the factory cannot fall back on the first spelling.
    dict.insert("QuickPickInfo", dict.take("quickPickInfo"));
    auto rebuilt = RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->acceptsItem(file(home + "/Desktop/a")), 1);
}

TEST_F(QuickPickTest, RefusedDictionariesRaiseAndLeaveTheFilterUnchanged)
{
    // Starts as a working pick, and the same object is offered each bad dictionary in turn, so a
    // partial change would show in the checks after that attempt.
    auto filter = pick({node("Include", {"~/Documents"})});
    // The rows fail at different depths: no dictionary at all, a node that is a text, a node
    // without an operation, a path without a pattern, and a qualifier that does not parse. The
    // last row carries a new name and a usable path, so it shows that nothing is taken over before
    // the whole pick has been read.
    const struct {
        QVariant info;
        const char *reason;
    } cases[] = {
        {QVariant(), "quickPickInfo != nil"},
        {RVDictionary{{RVQuickPick_Nodes, RVArray{"not a node"}}}, "quickPickProps != nil"},
        {RVDictionary{{RVQuickPick_Nodes, RVArray{RVDictionary{{"Graft Paths", RVArray{}}}}}}, "Operation is nil"},
        {RVDictionary{{RVQuickPick_Nodes,
                       RVArray{RVDictionary{{"Operation", "Include"}, {"Graft Paths", RVArray{RVDictionary{}}}}}}},
         "path != nil"},
        {RVDictionary{{"Name", "Other"},
                      {RVQuickPick_Nodes,
                       RVArray{node("Include", {"~/Desktop"}, {}, "node.name.pathExtension = ")}}},
         "Cannot parse qualifier"},
    };
    for (const auto &c : cases) {
        try {
            filter->setQuickPickInfo(c.info);
            // Non-fatal, so the checks after the catch and the remaining rows still run.
            ADD_FAILURE() << c.reason;
        } catch (const RVException &exception) {
            EXPECT_TRUE(exception.reason().contains(c.reason)) << exception.reason().toStdString();
        }
        EXPECT_EQ(filter->name(), "Pick");
        EXPECT_EQ(filter->acceptsItem(file(home + "/Documents/a.txt")), 1);
    }
    // A stored quick-pick filter without its pick cannot be rebuilt; the factory skips it.
    EXPECT_FALSE(RVFiltersFactory::sharedInstance().instanceFromDictionary(
        {{"classId", RVQuickPickFilter::classId()}, {"instanceId", "x"}}));
}

TEST_F(QuickPickTest, ExpandTildeRewritesThePatterns)
{
    auto filter = pick({node("Include", {"~/Documents"}, {"~/Documents/Cache"})});
    // Replaces ~ in the stored dictionary itself, in graft and prune paths alike, and keeps the
    // operation as it is. The patterns then no longer depend on the HOME of the process that reads
    // them.
    filter->expandTildeInPath();
    const RVArray nodes = filter->quickPickInfo().value(QString::fromLatin1(RVQuickPick_Nodes)).toList();
    ASSERT_EQ(nodes.size(), 1);
    const RVDictionary first = nodes.first().toMap();
    EXPECT_EQ(first.value("Graft Paths").toList().first().toMap().value("pattern").toString(), home + "/Documents");
    EXPECT_EQ(first.value("Prune Paths").toList().first().toMap().value("pattern").toString(),
              home + "/Documents/Cache");
    EXPECT_EQ(first.value("Operation").toString(), "Include");
    EXPECT_EQ(filter->acceptsItem(file(home + "/Documents/a.txt")), 1);

    // Tally: the pick counts with its own counters.
    filter->fileTallyReset();
    // Asked directly, without a group around it, the pick gives its verdict of 1 but does not
    // credit itself, so its count stays at 0.
    EXPECT_EQ(filter->fileTallyAcceptsItem(file(home + "/Documents/a.txt", 5)), 1);
    EXPECT_EQ(filter->fileTallyNoOfFiles(), 0);
}

TEST_F(QuickPickTest, InstalledBundlesAreReadOneByOne)
{
    // Inside this test, folder is a path that hides the helper function of the same name, so only
    // file() items are judged here.
    const QString folder = TestSupport::fixturePath("kit/Filters/QuickPicks");
    const auto filters = RVQuickPickReader::quickPickFiltersFromPath(folder);
    // Fatal, because the references below point into this list. The name checks after it then fix
    // the order as well.
    ASSERT_EQ(filters.size(), 2u) << "the broken bundles are left out, the others kept";
    const auto &documents = filters[0];
    const auto &photos = filters[1];
    EXPECT_EQ(documents->name(), "Documents");
    EXPECT_EQ(photos->name(), "Photos");
    EXPECT_EQ(photos->longDescription(), "JPEG pictures in your Pictures folder");
    // A pick read from this bundle starts inactive. Its verdicts below are still 1, so acceptsItem
    // does not take the active flag into account.
    EXPECT_FALSE(photos->isActive());
    EXPECT_TRUE(photos->isInclusion());
    // The id comes from the name alone, so reading the bundle again gives the same id.
    EXPECT_EQ(photos->instanceId(), RVQuickPickReader::instanceIdFromName("Photos"));

    // XML definition with lower-case keys: a folder graft, a file graft and a prune.
    EXPECT_EQ(documents->acceptsItem(file(home + "/Documents/report.odt")), 1);
    EXPECT_EQ(documents->acceptsItem(file(home + "/notes.txt")), 1);
    EXPECT_NE(documents->acceptsItem(file(home + "/Documents/Cache/x")), 1);
    EXPECT_EQ(documents->acceptsItem(file(home + "/other.txt")), -1);
    // notes.txt is a file, so the folder that holds it, home, becomes a root. Documents lies
    // inside home and is merged into it, which leaves one root.
    EXPECT_EQ(documents->rootDirectories(), QStringList{home}) << "the file graft roots the pick at its folder";

    // Text-form definition with a qualifier and a prune.
    EXPECT_EQ(photos->acceptsItem(file(home + "/Pictures/IMG.JPG")), 1);
    EXPECT_EQ(photos->acceptsItem(file(home + "/Pictures/a.png")), -1);
    EXPECT_NE(photos->acceptsItem(file(home + "/Pictures/Private/IMG.JPG")), 1);

    QString error;
    // Read singly, a bad bundle gives a null filter and the reason as text, so the caller has no
    // exception to catch.
    EXPECT_FALSE(RVQuickPickReader::quickPickFilterFromBundle(folder + "/Broken.quickpick", &error));
    EXPECT_TRUE(error.contains("Operation is nil")) << error.toStdString();
    EXPECT_FALSE(RVQuickPickReader::quickPickFilterFromBundle(folder + "/BadQualifier.quickpick", &error));
    EXPECT_TRUE(error.contains("Cannot parse qualifier")) << error.toStdString();
    EXPECT_FALSE(RVQuickPickReader::quickPickFilterFromBundle(folder + "/Missing.quickpick", &error));

    // The bundle's dictionary survives the filter's dictionary and coder forms.
    auto rebuilt = RVFiltersFactory::sharedInstance().instanceFromDictionary(photos->toDictionary(false));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->acceptsItem(file(home + "/Pictures/IMG.JPG")), 1);
}

TEST(RVQuickPickReader, IdentifierFromNameIsStable)
{
    // The literal id pins the derivation itself. Comparing two calls with each other would not
    // notice a change in it, though such a change would give picks read from bundles new ids.
    EXPECT_EQ(RVQuickPickReader::instanceIdFromName("abc"), "41280CA9-D6D9-B1C4-848B-B3C98489B3C4");
    EXPECT_EQ(RVQuickPickReader::installedQuickPickFolders().size(), 2);
}
