// The rules behind the set-up windows, as tables: plan names, exclusion rules, folder picks,
// check propagation in filter trees, quick picks, photo-site keys, filter comparison, icons.
#include "app/Views/Setup/RVBackupPlanNameRules.h"
#include "app/Views/Setup/RVChangeFilesController.h"
#include "app/Views/Setup/RVChangeSettingsController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVExclusionRules.h"
#include "app/Views/Setup/RVFilterImageProvider.h"
#include "app/Views/Setup/RVFilterTreeRules.h"
#include "app/Views/Setup/RVFolderSelection.h"
#include "app/Views/Setup/RVQuickPicksProvider.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "kit/Filters/RVHomeDirectoryFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Filters/RViPhotoAllAlbumsFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using Verdict = RVBackupPlanNameRules::Verdict;

// Runs each name through the check against two names in use. Outer spaces do not count: three
// blanks are Empty, " .. " is refused like "..", and " DOCUMENTS " clashes with "Documents".
// Slashes and control characters are refused, while leading dots with more text behind them are
// fine. The length limit lies between the 50 characters that pass and the 51 that do not.
TEST(PlanNameRules, NamesAreOneFolderNameNotInUseIgnoringCase)
{
    const QStringList inUse = {QStringLiteral("Documents"), QStringLiteral("Photos on Disk")};
    const struct {
        QString name;
        Verdict verdict;
    } cases[] = {
        {QString(), Verdict::Empty},
        {QStringLiteral("   "), Verdict::Empty},
        {QStringLiteral("a/b"), Verdict::NotAFolderName},
        {QStringLiteral("."), Verdict::NotAFolderName},
        {QStringLiteral(".."), Verdict::NotAFolderName},
        {QStringLiteral(" .. "), Verdict::NotAFolderName},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), Verdict::NotAFolderName},
        {QStringLiteral("tab\there"), Verdict::NotAFolderName},
        {QString(51, QLatin1Char('x')), Verdict::TooLong},
        {QStringLiteral("documents"), Verdict::Exists},
        {QStringLiteral(" DOCUMENTS "), Verdict::Exists},
        {QStringLiteral("Documents 2"), Verdict::Ok},
        {QStringLiteral("...hidden? no: dots"), Verdict::Ok},
        {QString(50, QLatin1Char('x')), Verdict::Ok},
        {QStringLiteral("Pläne für Fotos"), Verdict::Ok},
    };
    // EXPECT and not ASSERT, so one wrong row does not hide those after it. The printed name tells
    // which row it was.
    for (const auto &c : cases)
        EXPECT_EQ(RVBackupPlanNameRules::check(c.name, inUse), c.verdict) << qPrintable(c.name);
    EXPECT_EQ(RVBackupPlanNameRules::alertMessage(Verdict::Exists), QStringLiteral("Backup Plan Already Exists Alert Message Text"));
    EXPECT_EQ(RVBackupPlanNameRules::alertMessage(Verdict::Empty), QStringLiteral("You must provide a name for your Backup Plan."));
}

// The fixed part "'s Backup" takes 9 characters and the user name is cut at 40, so the longest
// default is 49 and stays within the 50 that the name check accepts. A name of 40 is kept whole,
// one of 41 loses its last character, and both give the same default.
TEST(PlanNameRules, DefaultNameCutsLongUserNamesToFitFiftyCharacters)
{
    const QString format = QStringLiteral("%1's Backup");
    const QString u40(40, QLatin1Char('u')), u41(41, QLatin1Char('u'));
    EXPECT_EQ(RVBackupPlanNameRules::defaultName(u40, format), u40 + QStringLiteral("'s Backup"));
    EXPECT_EQ(RVBackupPlanNameRules::defaultName(u41, format), u40 + QStringLiteral("'s Backup"));
    EXPECT_EQ(RVBackupPlanNameRules::defaultName(u41, format).size(), 49);
    EXPECT_EQ(RVBackupPlanNameRules::defaultName(QStringLiteral("ann"), format), QStringLiteral("ann's Backup"));
}

TEST(ExclusionRules, SizeAndExtensionEntries)
{
    // -1 is the answer for text that is not a size, so a typed -1 cannot be told from "abc". Zero
    // is a real size. Outer spaces are allowed, but a unit, an exponent or a second point makes
    // the text invalid: "1e3" gives -1, not 1000.
    const struct {
        QString text;
        double size;
    } sizes[] = {{QStringLiteral("10"), 10}, {QStringLiteral(" 0 "), 0},     {QStringLiteral("2.5"), 2.5},
                 {QStringLiteral("-1"), -1}, {QStringLiteral("10 MB"), -1}, {QStringLiteral("abc"), -1},
                 {QString(), -1},            {QStringLiteral("1e3"), -1},   {QStringLiteral("1.2.3"), -1}};
    // Comparing doubles exactly works here because 10, 0, 2.5 and -1 have exact binary forms. Keep
    // to such values when adding rows.
    for (const auto &c : sizes)
        EXPECT_EQ(RVExclusionRules::fileSizeFromText(c.text), c.size) << qPrintable(c.text);

    // One empty entry spoils the whole text: "mp3," splits into "mp3" and nothing, so there is no
    // list at all, not a shorter one. Letter case is kept as typed.
    const struct {
        QString text;
        std::optional<QStringList> extensions;
    } lists[] = {{QStringLiteral("mp3, wav"), QStringList{QStringLiteral("mp3"), QStringLiteral("wav")}},
                 {QStringLiteral("MP3,Wav"), QStringList{QStringLiteral("MP3"), QStringLiteral("Wav")}},
                 {QStringLiteral("mp3,,wav"), std::nullopt},
                 {QStringLiteral("mp3,"), std::nullopt},
                 {QString(), std::nullopt}};
    for (const auto &c : lists)
        EXPECT_EQ(RVExclusionRules::extensionsFromText(c.text), c.extensions) << qPrintable(c.text);
    EXPECT_EQ(RVExclusionRules::filterNameFromExtensions({QStringLiteral("mp3"), QStringLiteral("wav")}),
              QStringLiteral("*.mp3, *.wav"));

    // The factory returns the general filter type, and the cast proves which class was made. The
    // text " 10 " is stored without its spaces, and that trimmed text also goes into the name.
    auto rule = std::dynamic_pointer_cast<RVFileSizeFilter>(RVExclusionRules::sizeRule(QStringLiteral(" 10 "), false, QStringLiteral("MB")));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->fileSize(), QStringLiteral("10"));
    EXPECT_EQ(rule->sizeUnit(), QStringLiteral("MB"));
    EXPECT_FALSE(rule->sizeIsLess());
    EXPECT_FALSE(rule->isInclusion());
    EXPECT_EQ(rule->name(), QStringLiteral("Size greater than 10MB"));
    // The same entry made twice gives two rules with ids of their own, so one can be told from the
    // other in a list.
    auto again = RVExclusionRules::sizeRule(QStringLiteral("10"), false, QStringLiteral("MB"));
    EXPECT_NE(again->instanceId(), rule->instanceId());
    // A unit that is not a key (a translated title) makes no rule rather than a rule matching nothing.
    EXPECT_FALSE(RVExclusionRules::sizeRule(QStringLiteral("10"), false, QStringLiteral("Mo")));
    // A bad size gives no rule even with a good unit, so callers have to expect null.
    EXPECT_FALSE(RVExclusionRules::sizeRule(QStringLiteral("-1"), true, QStringLiteral("KB")));
    EXPECT_EQ(RVExclusionRules::extensionRule(QStringLiteral("mp3, wav"))->name(), QStringLiteral("*.mp3, *.wav"));
}

TEST(ExclusionRules, TheHiddenRuleIsFoundByItsClassNotItsName)
{
    auto hidden = RVExclusionRules::hiddenRule();
    ASSERT_TRUE(hidden);
    // The class id stays the same when the shown name is translated or changed, which makes it the
    // thing to look for.
    EXPECT_EQ(hidden->filterClassId(), RVHiddenFilter::classId());
    const auto defaults = RVSelectionResources::defaultExclusions();
    ASSERT_FALSE(defaults.empty());
    // Gathers over the whole list, so the default rule may stand at any place among the default
    // exclusions.
    bool defaultRule = false;
    for (const auto &f : defaults)
        defaultRule = defaultRule || f->instanceId() == RVSelectionResources::defaultExclusionInstanceId();
    EXPECT_TRUE(defaultRule);
}

TEST(FolderSelection, PickSequences)
{
    // Picking a parent swallows the folders already picked below it: "/a/b" and "/a/c" give way to
    // "/a". "/Data/Photos2" starts with the same letters as "/Data/Photos" but is not below it, so
    // both stay; a plain text prefix test would get this row wrong.
    const struct {
        QStringList picks;
        QStringList expected; // directory[:exclusion,...]
    } cases[] = {
        {{"/Data/Photos", "/Data"}, {"/Data"}},
        {{"/Data/Photos", "/Data/Photos2"}, {"/Data/Photos", "/Data/Photos2"}},
        {{"/Data", "/Data/Photos"}, {"/Data"}}, // already covered: nothing added
        {{"/a/b", "/a/c", "/a"}, {"/a"}},
    };
    for (const auto &c : cases) {
        // A new selection for each row, so picks from one row cannot cover those of the next.
        RVFolderSelection s;
        for (const QString &p : c.picks)
            s.selectPath(p);
        QStringList got;
        for (const auto &f : s.selectedFolders())
            got << f->directory();
        // Compares order as well as content: the folders come out in the order they were picked.
        EXPECT_EQ(got, c.expected) << qPrintable(c.picks.join(QLatin1Char(' ')));
    }

    // An excluded sub-folder picked again loses its exclusion; one below it becomes a folder of its own.
    RVFolderSelection s;
    // Exclusions are kept relative to the picked folder, with the leading slash:
    // "/Data/Photos/Old" less "/Data/Photos" leaves "/Old".
    s.selectPath(QStringLiteral("/Data/Photos"));
    s.deselectPath(QStringLiteral("/Data/Photos/Old"));
    EXPECT_EQ(s.selectedFolders().front()->exclusions(), QStringList{QStringLiteral("/Old")});
    // An exclusion reaches everything below it, so "2019" is out without being named, while "New"
    // is in because nothing excludes it.
    EXPECT_FALSE(s.isSelectedPath(QStringLiteral("/Data/Photos/Old/2019")));
    EXPECT_TRUE(s.isSelectedPath(QStringLiteral("/Data/Photos/New")));
    EXPECT_FALSE(s.isSelectedPath(QStringLiteral("/Data/Photos2")));
    // A branch of the test: t goes on with the folder inside the excluded one, while s stays with
    // its single folder for the steps further down.
    RVFolderSelection t = s;
    t.selectPath(QStringLiteral("/Data/Photos/Old/2019"));
    // The exclusion has to stay, or the rest of "Old" would come back in. The selection is now
    // "/Data/Photos" without "/Old", plus "/Data/Photos/Old/2019" as an entry of its own.
    ASSERT_EQ(t.selectedFolders().size(), 2u);
    EXPECT_EQ(t.selectedFolders().front()->exclusions(), QStringList{QStringLiteral("/Old")});
    // Picks exactly the excluded folder, so the exclusion is lifted and no second entry is added.
    s.selectPath(QStringLiteral("/Data/Photos/Old"));
    ASSERT_EQ(s.selectedFolders().size(), 1u);
    EXPECT_TRUE(s.selectedFolders().front()->exclusions().isEmpty());
    // Unchecking a picked folder drops it with the folders below.
    s.deselectPath(QStringLiteral("/Data/Photos"));
    EXPECT_TRUE(s.selectedFolders().empty());
}

// A folder's box is partly ticked when only some of what lies below it is picked; ticking it
// then picks all of it.
TEST(FolderSelection, PartTicks)
{
    // The three steps leave two entries: "/Data/Photos" without "/Old", and
    // "/Data/Photos/Old/2019". The table below reads its ticks from this state.
    RVFolderSelection s;
    s.selectPath(QStringLiteral("/Data/Photos"));
    s.deselectPath(QStringLiteral("/Data/Photos/Old"));
    s.selectPath(QStringLiteral("/Data/Photos/Old/2019"));
    enum Tick { Off, Part, On };
    // Folders above a pick are Part although they were never picked themselves. "/Data/Photos" is
    // Part because some of it is excluded, and "Old" is Part because "2019" in it is picked again;
    // "2018" next to it stays Off.
    const struct {
        const char *path;
        Tick tick;
    } cases[] = {
        {"/", Part},
        {"/Data", Part},
        {"/Data/Photos", Part},
        {"/Data/Photos/New", On},
        {"/Data/Photos/Old", Part},
        {"/Data/Photos/Old/2019", On},
        {"/Data/Photos/Old/2018", Off},
        {"/Data/Photos2", Off},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        // The partly picked question comes first, so a path for which both answers are true counts
        // as Part.
        const Tick got = s.isPartlySelectedPath(path) ? Part : s.isSelectedPath(path) ? On : Off;
        EXPECT_EQ(got, c.tick) << c.path;
    }
    // Ticked again, the partly ticked folder is picked whole, once.
    s.selectPath(QStringLiteral("/Data/Photos"));
    ASSERT_EQ(s.selectedFolders().size(), 1u);
    EXPECT_EQ(s.selectedFolders().front()->directory(), QStringLiteral("/Data/Photos"));
    EXPECT_TRUE(s.selectedFolders().front()->exclusions().isEmpty());
    EXPECT_FALSE(s.isPartlySelectedPath(QStringLiteral("/Data/Photos")));
    EXPECT_TRUE(s.isSelectedPath(QStringLiteral("/Data/Photos/Old/2018")));
    // The parent stays partly ticked, since "Photos" is the only thing picked below it.
    EXPECT_TRUE(s.isPartlySelectedPath(QStringLiteral("/Data")));
}

namespace {

// A pick with two children, the second of which has two of its own.
struct Tree {
    // Nothing here switches the filters on: the tests rely on new filters starting active.
    std::shared_ptr<RVGroupFilter> root = RVGroupFilter::groupFilter();
    std::shared_ptr<RVGroupFilter> music = RVGroupFilter::groupFilter();
    RVBackupFilterPtr docs = RVFileCategoryFilter::fileCategoryFilter();
    RVBackupFilterPtr mp3 = RVFileCategoryFilter::fileCategoryFilter();
    RVBackupFilterPtr wav = RVFileCategoryFilter::fileCategoryFilter();
    Tree()
    {
        // The order matters to the tests: music is child 1 of the root and mp3 is child 0 of
        // music, and the copied tree further down is reached by these positions.
        music->setChildren({mp3, wav});
        root->setChildren({docs, music});
    }
};

} // namespace

// Follows one tree through a chain of ticks, each step starting from the state the last one left,
// so steps cannot be moved or dropped singly. Unchecking goes down to all children, and goes up
// only when no active child is left; checking turns on what lies below and the parents above, but
// not the siblings.
TEST(FilterTreeRules, CheckingAndUncheckingPropagate)
{
    Tree t;
    RVFilterTreeRules::uncheck(t.mp3);
    EXPECT_FALSE(t.mp3->isActive());
    EXPECT_TRUE(t.music->isActive()); // wav is still on
    // Asked before wav is unchecked, as it is true only while wav is still the one active child.
    EXPECT_TRUE(RVFilterTreeRules::isLastActiveChild(t.wav));
    RVFilterTreeRules::uncheck(t.wav);
    EXPECT_FALSE(t.music->isActive()); // its last child went
    // The root keeps its other active child, docs, so the change stops at music.
    EXPECT_TRUE(t.root->isActive());
    // Music was off, and ticking one child brings it back; wav stays off because a tick does not
    // spread sideways.
    RVFilterTreeRules::check(t.mp3);
    EXPECT_TRUE(t.music->isActive());
    EXPECT_FALSE(t.wav->isActive());
    RVFilterTreeRules::uncheck(t.music);
    EXPECT_FALSE(t.mp3->isActive());
    RVFilterTreeRules::check(t.root);
    // The list needs elements of one type, so music, a group pointer, is converted to the general
    // filter pointer.
    for (const auto &f : {t.docs, t.mp3, t.wav, RVBackupFilterPtr(t.music)})
        EXPECT_TRUE(f->isActive());

    // Flags copy between equal trees only; a tree that changed is refused, nothing raised.
    Tree other;
    // Writing the tree out and reading it back gives separate objects that still count as the same
    // tree, which a second Tree would not.
    auto copy = RVFiltersFactory::sharedInstance().instanceFromDictionary(t.root->toDictionary(false));
    copy->children().at(1)->children().at(0)->setIsActive(false);
    // The flags go from the second tree to the first: mp3 was switched off in the copy, and now it
    // is off in t as well.
    EXPECT_TRUE(RVFilterTreeRules::copyActiveFlags(t.root, copy));
    EXPECT_FALSE(t.mp3->isActive());
    // With the root ids made equal, the refusal has to come from a difference further down, so it
    // shows that children are compared too.
    other.root->setInstanceId(t.root->instanceId());
    EXPECT_FALSE(RVFilterTreeRules::copyActiveFlags(t.root, other.root));
}

TEST(QuickPicks, CachedPicksWinAndStayOfferedAfterTheirBundleGoes)
{
    TestSupport::TemporaryFolder folder;
    const QString fixtures = TestSupport::fixturePath(QStringLiteral("kit/Filters/QuickPicks"));
    const QString all = folder.filePath(QStringLiteral("all")), user = folder.filePath(QStringLiteral("user"));
    // Both folders must exist before the copying: cp puts a bundle inside an existing folder, but
    // would turn a missing target into the bundle itself.
    QDir().mkpath(all);
    QDir().mkpath(user);
    // A bundle is a folder, hence -R. A failed copy returns from the lambda only; the test itself
    // goes on.
    auto copyBundle = [&](const QString &name, const QString &to) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), fixtures + QLatin1Char('/') + name, to}), 0);
    };
    copyBundle(QStringLiteral("Documents.quickpick"), all);
    copyBundle(QStringLiteral("Documents.quickpick"), user); // the same pick for the user: offered once
    copyBundle(QStringLiteral("Photos.quickpick"), user);
    copyBundle(QStringLiteral("Broken.quickpick"), user); // skipped
    // One provider serves the whole process, so the folders set here would still hold in later
    // tests; they are cleared at the end.
    RVQuickPicksProvider &provider = RVQuickPicksProvider::sharedInstance();
    provider.setFolders(all, user, folder.filePath(QStringLiteral("cache")));

    auto names = [](const RVBackupFilterArray &filters) {
        QStringList out;
        for (const auto &f : filters)
            out << f->name();
        return out;
    };
    const RVBackupFilterArray offered = provider.installedQuickPicks({});
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(names(offered), (QStringList{QStringLiteral("Documents"), QStringLiteral("Photos")}));
    for (const auto &f : offered) {
        // Offered picks come switched off, so being listed does not put them into the backup.
        EXPECT_FALSE(f->isActive());
        EXPECT_EQ(f->filterClassId(), RVQuickPickFilter::classId());
    }
    // A pick equal to a listed smart pick is not offered again.
    EXPECT_EQ(names(provider.installedQuickPicks({offered.front()})), QStringList{QStringLiteral("Photos")});
    // The bundle goes; the cache still offers it.
    QDir(user + QStringLiteral("/Photos.quickpick")).removeRecursively();
    EXPECT_EQ(names(provider.installedQuickPicks({})), (QStringList{QStringLiteral("Documents"), QStringLiteral("Photos")}));
    // A damaged cache counts as empty.
    QFile cache(folder.filePath(QStringLiteral("cache/CurrentUserQuicks.plist")));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text breaks off inside a key with no element closed, so it cannot be read as a property
    // list. Photos now has neither bundle nor cache entry and drops out; Documents is still found
    // in its folders.
    cache.write("<plist><array><dict><key>classId");
    // Closing writes the buffered text out, so the provider meets the damaged file and not an
    // empty one.
    cache.close();
    EXPECT_EQ(names(provider.installedQuickPicks({})), QStringList{QStringLiteral("Documents")});
    provider.setFolders({}, {}, {});
}

TEST(ChangeFiles, PhotoSiteKeysFromTheChosenSources)
{
    // Starts with an album list in place, so the cases below can show that it is removed and not
    // just never added.
    RVDictionary flickr{{QStringLiteral("classId"), RVChangeFilesController::flickrClassId()},
                        {QStringLiteral("flickriPhotoAlbumIds"), RVArray{1, 2}}};
    // Folder picks only: the folders, no library, no stale album list.
    auto folderPick = RVGroupFilter::groupFilterWithChildren({RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/data/pics"))});
    auto home = std::make_shared<RVHomeDirectoryFilter>();
    home->setInstanceId(QStringLiteral("BD8AA02B-9DD4-4D13-A995-73DB59E27378"));
    home->setRelPath(QStringLiteral("Pictures"));
    auto homePick = RVGroupFilter::groupFilterWithChildren({home});
    // The result is a new dictionary and the one passed in is left alone, so the all-albums case
    // further down starts again with the album list. The folders are found inside the pick groups,
    // not on the top level.
    const RVDictionary folders = RVChangeFilesController::deriveFlickrKeys(flickr, {folderPick, homePick});
    EXPECT_FALSE(PlistValue::toBool(folders.value(QStringLiteral("flickriPhotoSmartpickSelected"))));
    // The key itself has to be gone; an empty list would not do.
    EXPECT_FALSE(folders.contains(QStringLiteral("flickriPhotoAlbumIds")));
    // The folders follow the order of the picks. The home pick turns into a full path: its
    // directory, then a slash and its relative path.
    EXPECT_EQ(PlistValue::toArray(folders.value(QStringLiteral("flickrFolders"))),
              (RVArray{QStringLiteral("/data/pics"), home->directory() + QStringLiteral("/Pictures")}));
    // The all-albums pick: the library is chosen, no album list.
    auto allAlbums = RVGroupFilter::groupFilterWithChildren({std::make_shared<RViPhotoAllAlbumsFilter>()});
    const RVDictionary all = RVChangeFilesController::deriveFlickrKeys(flickr, {allAlbums});
    EXPECT_TRUE(PlistValue::toBool(all.value(QStringLiteral("flickriPhotoSmartpickSelected"))));
    EXPECT_FALSE(all.contains(QStringLiteral("flickriPhotoAlbumIds")));
}

TEST(ChangeFiles, OnlyRealChangesCountAsChanges)
{
    auto a = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/a"));
    auto b = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/b"));
    // Written out while both filters are active. The dictionaries do not follow later changes to
    // the filters, which the last check depends on.
    const RVArray stored{a->toDictionary(false), b->toDictionary(false)};
    // Other order, other shown names: no change.
    auto b2 = RVFiltersFactory::sharedInstance().instanceFromDictionary(b->toDictionary(false));
    // Only the shown name differs from the stored filter, and the list below is also turned round;
    // neither counts as a change.
    b2->setName(QStringLiteral("renamed by the resources"));
    EXPECT_FALSE(RVChangeFilesController::filtersDiffer(stored, {b2, a}));
    EXPECT_TRUE(RVChangeFilesController::filtersDiffer(stored, {a}));
    // Same filters in the same order, but the stored form still has this one active, so the flag
    // alone makes the difference.
    a->setIsActive(false);
    EXPECT_TRUE(RVChangeFilesController::filtersDiffer(stored, {a, b}));
}

TEST(ChangeSettings, LivePlansKeepKindAndEncryptionAndAskBeforeFewerVersions)
{
    const RVDictionary current{{QStringLiteral("classId"), QStringLiteral("K")},
                               {QStringLiteral("instanceId"), QStringLiteral("I")},
                               {QStringLiteral("isSecure"), true},
                               {QStringLiteral("keepUpVersions"), true},
                               {QStringLiteral("numberOfVersions"), 5}};
    RVDictionary proposed = current;
    // Tries to change two keys that a running plan has to keep and, with the destination
    // directory, one that it may change.
    proposed.insert(QStringLiteral("isSecure"), false);
    proposed.insert(QStringLiteral("classId"), QStringLiteral("other"));
    proposed.insert(QStringLiteral("destinationDirectory"), QStringLiteral("/x"));
    // Merges the two: encryption and kind come from the current settings whatever was proposed,
    // and the new directory goes through.
    const RVDictionary sent = RVChangeSettingsController::keepLiveKeys(current, proposed);
    EXPECT_TRUE(PlistValue::toBool(sent.value(QStringLiteral("isSecure"))));
    EXPECT_EQ(sent.value(QStringLiteral("classId")).toString(), QStringLiteral("K"));
    EXPECT_EQ(sent.value(QStringLiteral("destinationDirectory")).toString(), QStringLiteral("/x"));

    // Measured against 5 kept versions: 5 and 6 lose nothing and 4 does. Switching versions off
    // also counts as lowering, even with the number still at 5.
    const struct {
        bool keep;
        int count;
        bool lowers;
    } cases[] = {{true, 5, false}, {true, 6, false}, {true, 4, true}, {false, 5, true}};
    for (const auto &c : cases) {
        // Starts from the current settings each time, so a row differs in the two version keys
        // alone.
        RVDictionary p = current;
        p.insert(QStringLiteral("keepUpVersions"), c.keep);
        p.insert(QStringLiteral("numberOfVersions"), c.count);
        EXPECT_EQ(RVChangeSettingsController::lowersVersions(current, p), c.lowers) << c.keep << " " << c.count;
    }
}

TEST(DestinationKinds, FilePlansOfferEveryKindButPhotoSitesAndFTPOnlyWhenAsked)
{
    const QString ftp = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");
    const QStringList never = {QStringLiteral("71F4B7BA-1A8F-4FEA-8FE5-FD63F9DD4FE1"),
                               QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2"),
                               QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711")};
    // The call returns a test to be asked with a class id, and the flag is fixed when it is made.
    // Both forms are kept side by side to show which answers depend on the flag.
    const auto without = RVDestinationSelectionPage::filePlanKinds(false);
    const auto with = RVDestinationSelectionPage::filePlanKinds(true);
    EXPECT_FALSE(without(ftp));
    EXPECT_TRUE(with(ftp));
    // These stay refused with the flag on as well: asking for FTP must not let other kinds in.
    for (const QString &id : never) {
        EXPECT_FALSE(without(id));
        EXPECT_FALSE(with(id));
    }
    // Ordinary kinds are offered without asking for FTP.
    EXPECT_TRUE(without(QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745")));
    EXPECT_TRUE(without(QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B")));
}

TEST(FilterImages, RulesByIdThenByClass)
{
    using Rule = RVFilterImageProvider::Choice::Rule;
    // Sets the id on the filter it is given and returns the same pointer, so a filter can be made
    // and given its id within a table row.
    auto withId = [](RVBackupFilterPtr f, const char *id) {
        f->setInstanceId(QString::fromLatin1(id));
        return f;
    };
    // The first two rows show the order of the rules: a size filter and a group have no picture by
    // class, as the rows near the end show, yet with a listed id they get a path or a file type.
    // Rows that end in Folder or None have an empty source.
    const struct {
        RVBackupFilterPtr filter;
        Rule rule;
        QString source;
    } cases[] = {
        // The id wins over the class.
        {withId(RVFileSizeFilter::fileSizeFilter(), "39F878F3-818C-48B7-82DA-8FC7A56D7B73"), Rule::Path, QStringLiteral("~/Documents")},
        {withId(RVGroupFilter::groupFilter(), "81504CF7-DC00-43CE-BBF6-2DC9A5B0AEC8"), Rule::FileType, QStringLiteral("mp3")},
        {std::make_shared<RViPhotoAlbumFilter>(), Rule::Folder, QString()},
        // A quick pick of an application that is not installed: the quick-pick icon.
        {withId(RVQuickPickFilter::quickPickFilter(), "CDAAA738-878D-E3C5-8389-B3C88489B3C5"), Rule::QuickPick, QStringLiteral("quickpick")},
        {RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/x")), Rule::Folder, QString()},
        {std::make_shared<RVHomeDirectoryFilter>(), Rule::Folder, QString()},
        {RVGroupFilter::groupFilter(), Rule::None, QString()},
        {RVFileSizeFilter::fileSizeFilter(), Rule::None, QString()},
        {RVHiddenFilter::hiddenFilter(), Rule::None, QString()},
    };
    for (const auto &c : cases) {
        // The provider gets a plain pointer, while the table row keeps the filter alive during the
        // call.
        const auto choice = RVFilterImageProvider::sharedInstance().choiceForFilter(c.filter.get());
        EXPECT_EQ(choice.rule, c.rule) << qPrintable(c.filter->className());
        EXPECT_EQ(choice.source, c.source) << qPrintable(c.filter->className());
    }
    // No filter at all gives the same answer as a filter without a picture, so callers need no
    // null check first.
    EXPECT_EQ(RVFilterImageProvider::sharedInstance().choiceForFilter(nullptr).rule, Rule::None);
}
