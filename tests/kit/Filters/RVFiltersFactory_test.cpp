/*
 * Checks that the filters factory can turn a class id, a dictionary or a coder archive back into
 * the right filter. sampleFilters() builds the populated filters, and the round-trip test feeds
 * them through their dictionary form and two coders, with the first dictionary as the yardstick.
 * The other tests pin the table of known class ids, the null result for ids that match nothing,
 * the key names in a keyed archive, and the rule that stored filters which cannot be rebuilt drop
 * out of a list without losing their neighbours.
 */
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileNameFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVHiddenFilter.h"
#include "kit/Filters/RVHomeDirectoryFilter.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "platform/coding/RVKeyedCoder.h"
#include "platform/coding/RVSequentialCoder.h"

#include <gtest/gtest.h>

namespace {

// Returns a reference, not a copy, so the identity check at the end of the class id test compares
// addresses of the one shared object.
RVFiltersFactory &factory()
{
    return RVFiltersFactory::sharedInstance();
}

// One filter of every class, each with non-default values in every field.
RVBackupFilterArray sampleFilters()
{
    RVBackupFilterArray out;

    auto category = RVFileCategoryFilter::fileCategoryFilter();
    category->setExtensions(QStringList{"jpg", "png"});
    category->setFileTypes(QList<quint32>{0x4A504547});
    category->setCreatorCode(0x3842494D);
    category->setName("Pictures");
    category->setLongDescription("All pictures");
    // The length is passed so that exactly four bytes are taken. Byte 0x89 is not valid UTF-8 on
    // its own, so a round trip that pushed the icon through UTF-8 text would change it.
    category->setIconData(QByteArray("\x89PNG", 4));
    out.push_back(category);

    auto folder = RVDirectoryFilter::directoryFilterWithDirectory("/home/ann/Documents");
    folder->addAbsolutePathExclusion("/home/ann/Documents/Private");
    folder->setIsInclusion(false);
    folder->setIsEditable(false);
    out.push_back(folder);

    auto home = std::make_shared<RVHomeDirectoryFilter>();
    home->setDirectory("/home/ann");
    home->setRelPath("Music");
    out.push_back(home);

    auto hidden = RVHiddenFilter::hiddenFilter();
    hidden->setIsVisible(false);
    hidden->setIsActive(false);
    out.push_back(hidden);

    out.push_back(RVFileNameFilter::fileNameFilterWithFileName("/home/ann/notes.txt"));

    auto size = RVFileSizeFilter::fileSizeFilter();
    size->setFileSize("1.5", "KB");
    size->setSizeIsLess(true);
    out.push_back(size);

    out.push_back(RVQualifierFilter::qualifierFilterWithQualifier("node.name.pathExtension.lowercaseString = 'jpg'"));

    auto pick = RVQuickPickFilter::quickPickFilter();
    // The path is absolute, so the sample does not depend on the home folder. The pick has to
    // carry its nested node and path dictionaries through each form unchanged.
    pick->setQuickPickInfo(RVDictionary{
        {"Name", "Docs"},
        {RVQuickPick_Nodes,
         RVArray{RVDictionary{{"Operation", "Include"},
                              {"Graft Paths", RVArray{RVDictionary{{"pattern", "/nonexistent/Docs"}}}}}}}});
    out.push_back(pick);

    // The children are filters in their own right, so rebuilding the group makes the factory
    // rebuild two more filters with it.
    auto group = RVGroupFilter::groupFilterWithChildren({RVHiddenFilter::hiddenFilter(),
                                                        RVFileNameFilter::fileNameFilterWithFileName("/x/y")});
    group->setIsAndFilter(true);
    out.push_back(group);
    return out;
}

} // namespace

TEST(RVFiltersFactory, KnowsTheClassIdsExactly)
{
    // Rows are compared by index, so the order of the factory's table counts as well as its
    // content. The base class is listed with a null id, which keeps it out of the instance check
    // below.
    const std::vector<std::pair<QString, QString>> expected = {
        {"RVBackupFilter", QString()},
        {"RVFileCategoryFilter", "3A3AFB63-1FD5-4F72-BCB6-CF06201F49D4"},
        {"RVGroupFilter", "33B5EF79-CA01-4575-9910-84887664C237"},
        {"RVDirectoryFilter", "DE0ED1B4-22D1-404E-9898-3A77D3B3C0B7"},
        {"RVHomeDirectoryFilter", "DC0AD1C8-E740-4374-8C0F-E3807544E883"},
        {"RVHiddenFilter", "195B33DD-47D4-405E-B8CF-0964F378B1E6"},
        {"RVFileNameFilter", "42E44EED-7942-487C-BD24-052B6F700372"},
        {"RVQuickPickFilter", "893BF777-F4BD-4C19-8BD7-97EEC335EC60"},
        {"RVQualifierFilter", "F94ED714-83B0-444A-9B3A-EDF26CC60994"},
        {"RVFileSizeFilter", "E94C2A78-D7D5-4072-9FD4-A7A400EE6AE8"},
        {"RViPhotoFilter", "859EED78-0B44-4311-99E6-3D7A493DB5BD"},
        {"RViPhotoAlbumFilter", "2CFFF087-70C8-4E93-B1C8-001149475136"},
        {"RViPhotoAllAlbumsFilter", "C962B6FE-2924-45E4-AD65-4C5A39E795D7"},
    };
    const auto &known = factory().knownFilters();
    // Fatal, because the loop indexes both tables with the same i and would run past the end of a
    // shorter one.
    ASSERT_EQ(known.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(known[i].className, expected[i].first);
        EXPECT_EQ(known[i].classId, expected[i].second) << known[i].className.toStdString();
        if (!expected[i].second.isNull()) {
            // Goes the whole way round: the id makes an instance, and the instance must report the
            // same class name and the same id.
            auto made = factory().instanceForFilterClassId(expected[i].second);
            ASSERT_TRUE(made);
            EXPECT_EQ(made->className(), expected[i].first);
            EXPECT_EQ(made->filterClassId(), expected[i].second);
        }
    }
    EXPECT_EQ(&RVFiltersFactory::sharedInstance(), &factory());
}

TEST(RVFiltersFactory, UnknownMissingOrMiscasedClassIdGivesNothing)
{
    // An unlisted id, no id at all, and a real id in lower case. The ids in the table are upper
    // case and the lookup does not fold letter case, so the third row finds nothing.
    for (const RVDictionary &dict :
         {RVDictionary{{"classId", "00000000-0000-0000-0000-000000000000"}, {"instanceId", "a"}},
          RVDictionary{{"instanceId", "a"}},
          RVDictionary{{"classId", RVDirectoryFilter::classId().toLower()}}}) {
        EXPECT_FALSE(factory().instanceFromDictionary(dict)) << PlistValue::describe(dict).toStdString();
    }
    EXPECT_FALSE(factory().instanceForFilterClassId("nope"));
    // RVBackupFilter stands in the table with a null id, so a null lookup must be turned away
    // rather than match that row.
    EXPECT_EQ(factory().classForFilterClassId(QString()), nullptr);
}

TEST(RVFiltersFactory, EveryClassRoundTripsThroughItsDictionaryAndBothCoders)
{
    for (const auto &filter : sampleFilters()) {
        // Names the class in the message of a failure inside this pass, as the checks below are
        // the same for each filter.
        SCOPED_TRACE(filter->className().toStdString());
        // Taken once, before anything is rebuilt. The rebuilt filter and both decoded ones are
        // measured against this same value.
        const RVDictionary dict = filter->toDictionary(false);
        EXPECT_EQ(dict.value("classId").toString(), filter->filterClassId());

        auto rebuilt = factory().instanceFromDictionary(dict);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->className(), filter->className());
        EXPECT_TRUE(PlistValue::equals(rebuilt->toDictionary(false), dict))
            << PlistValue::describe(rebuilt->toDictionary(false)).toStdString();
        EXPECT_TRUE(rebuilt->isEqual(*filter));

        for (bool keyed : {true, false}) {
            std::unique_ptr<RVCoder> encoder;
            if (keyed)
                encoder = std::make_unique<RVKeyedCoder>();
            else
                encoder = std::make_unique<RVSequentialCoder>();
            // The same coder object writes and reads. Only the archive is handed to decodeFilter,
            // so the decoded filter cannot borrow anything from the original.
            const QVariant archive = RVFiltersFactory::encodeFilter(*encoder, filter);
            auto decoded = factory().decodeFilter(*encoder, archive);
            ASSERT_TRUE(decoded) << (keyed ? "keyed" : "sequential");
            EXPECT_TRUE(PlistValue::equals(decoded->toDictionary(false), dict)) << (keyed ? "keyed" : "sequential");
        }
    }
}

TEST(RVFiltersFactory, KeyedCoderUsesTheDictionaryKeys)
{
    auto size = RVFileSizeFilter::fileSizeFilter();
    size->setFileSize("10", "MB");
    RVKeyedCoder coder;
    size->encodeWithCoder(coder);
    // Looks at the raw archive instead of decoding it. A round trip would still pass if a key were
    // renamed on both the writing and the reading side, while archives saved earlier would no
    // longer match.
    const RVDictionary archive = coder.dictionary();
    EXPECT_EQ(archive.value("fileSize").toString(), "10");
    EXPECT_EQ(archive.value("sizeUnit").toString(), "MB");
    EXPECT_EQ(archive.value("instanceId").toString(), size->instanceId());
    // No value was set for this field, so only its presence is checked: a field left at its
    // default is still written.
    EXPECT_TRUE(archive.contains("sizeIsLess"));
}

TEST(RVFiltersFactory, FiltersThatCannotBeRebuiltAreSkippedAndTheOthersKept)
{
    // Five entries, of which the first and the last can be rebuilt. Between them stand a class id
    // the factory does not know, a qualifier text that ends after the equals sign and so does not
    // parse, and a file name filter without its name. Three different failures must have the same
    // outcome, a skipped entry and no exception.
    const RVArray stored = {
        RVHiddenFilter().toDictionary(false),
        RVDictionary{{"classId", "11111111-2222-3333-4444-555555555555"}, {"instanceId", "from-a-newer-version"}},
        RVDictionary{{"classId", RVQualifierFilter::classId()}, {"qualifier", "name = "}},
        RVDictionary{{"classId", RVFileNameFilter::classId()}},  // no "fileName"
        RVFileNameFilter::fileNameFilterWithFileName("/a/b")->toDictionary(false),
    };
    const RVBackupFilterArray filters = factory().filtersFromDictionaries(stored);
    // Fatal, since the next lines index the result. The survivors close up: entry 4 of the stored
    // list becomes filter 1.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0]->className(), "RVHiddenFilter");
    EXPECT_EQ(filters[1]->className(), "RVFileNameFilter");

    // The same inside a group: the unknown child is left out, the others keep their order
    // and get the group as parent.
    RVDictionary groupDict = RVGroupFilter().toDictionary(false);
    // Gives the group the mixed list as its stored children, replacing whatever an empty group
    // wrote under that key.
    groupDict.insert("children", stored);
    auto group = factory().instanceFromDictionary(groupDict);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->children().size(), 2u);
    EXPECT_EQ(group->children()[0]->className(), "RVHiddenFilter");
    // The child kept after the three skipped ones must also be linked to its new group, so the
    // parent has to be set during rebuilding.
    EXPECT_EQ(group->children()[1]->parent(), group);
}
