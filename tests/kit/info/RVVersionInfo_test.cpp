/*
 * Sends RVVersionInfo and the RVFileMetadataInfo records it holds through dictionaries, keyed and
 * sequential archives, copies and file items, and checks what comes out. The sample builders fill
 * part of the fields and leave the others unset, so one record tests both stored values and
 * absence. Round trips are judged by comparing the dictionaries of both ends, which makes
 * toDictionary the common yardstick. The routes treat absence differently: archives keep it,
 * dictionaries turn an absent metadata list into an empty one, and copies and file items turn
 * absent sizes into 0.
 */
#include "RecordRoundTrip.h"

#include "kit/Utils/crc64.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVVersionInfo.h"

#include <gtest/gtest.h>



namespace {

// 6 GiB is 6442450944, above the 32-bit limit of 4294967295. A size cut to 32 bits anywhere on the
// way would come back as 2147483648 and fail the comparison.
constexpr quint64 kBig = 6ull * 1024 * 1024 * 1024;

QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

std::shared_ptr<RVFileMetadataInfo> sampleMetadata(const QString &id)
{
    auto m = RVFileMetadataInfo::fileMetadataInfo();
    m->setId(id);
    m->setPOSIXPermissions(PlistValue::fromUInt32(0644));
    m->setOwnerUID(PlistValue::fromUInt32(501));
    m->setOwnerGID(PlistValue::fromUInt32(20));
    m->setMacAttributes(PlistValue::fromUInt32(0x1A5));
    m->setSpotlightComments(QStringLiteral("a comment"));
    m->setFileType(PlistValue::fromUInt32(0x54455854));
    // creator code left absent
    return m;
}

// The four dates all differ, so a getter or key that picks the wrong one is caught. Both resource
// fork sizes, the resource fork checksum and the access date are left unset for the absence
// checks.
RVVersionInfo sampleVersion()
{
    RVVersionInfo v;
    v.setId(QStringLiteral("V-1"));
    v.setOriginalPath(QStringLiteral("/home/ann/Docs/a.txt"));
    v.setChecksum(QStringLiteral("abc"));
    v.setVersionType(PlistValue::fromInt32(1));
    v.setEncrypted(PlistValue::fromBool(true));
    v.setOriginalSize(PlistValue::fromUInt64(kBig));
    v.setActualSize(PlistValue::fromUInt64(kBig + 16));
    v.setLastModifiedDate(at(1600000000));
    v.setCreateDate(at(1500000000));
    v.setBackupDate(at(1650000000));
    v.setVersionCreationDate(at(1700000000));
    v.setMetadata(RVFileMetadataList{sampleMetadata(QStringLiteral("M-1")), sampleMetadata(QStringLiteral("M-2"))});
    return v;
}

} // namespace

TEST(RVVersionInfo, DictionaryRoundTripWithMetadata)
{
    const RVVersionInfo v = sampleVersion();
    const RVDictionary dict = v.toDictionary(false);
    EXPECT_TRUE(PlistValue::isPropertyList(dict));
    // This key carries the version creation date, not the value given to setCreateDate, which
    // would be 1500000000.
    EXPECT_EQ(dict.value(QStringLiteral("creationDate")).toDateTime(), at(1700000000));
    EXPECT_FALSE(dict.contains(VERSIONINFO_RESFORKCHECKSUM));
    EXPECT_FALSE(dict.contains(VERSIONINFO_ACCESSDATE));
    const RVArray metadata = dict.value(VERSIONINFO_METADATA).toList();
    ASSERT_EQ(metadata.size(), 2);
    EXPECT_EQ(metadata.at(1).toMap().value(INFOOBJECT_ID).toString(), QStringLiteral("M-2"));
    EXPECT_FALSE(metadata.at(0).toMap().contains(FILEMETADATAINFO_CREATORCODE));

    auto back = RVVersionInfo::versionInfoWithDictionary(dict);
    EXPECT_TRUE(PlistValue::equals(back->toDictionary(false), dict));
    ASSERT_TRUE(back->metadata().has_value());
    EXPECT_EQ(back->metadata()->at(0)->spotlightComments(), QStringLiteral("a comment"));
    // The size is read back as a number because comparing dictionaries alone would miss a value
    // already damaged in both of them.
    EXPECT_EQ(PlistValue::toUInt64(back->originalSize()), kBig);
}

TEST(RVVersionInfo, MetadataListAndCreationDateKey)
{
    // No list in the dictionary: an empty list, written back as an empty list.
    auto noList = RVVersionInfo::versionInfoWithDictionary({{QStringLiteral("CreationDate"), at(5)}});
    ASSERT_TRUE(noList->metadata().has_value());
    EXPECT_TRUE(noList->metadata()->isEmpty());
    // Keys are matched by letter case: "CreationDate" is not the "creationDate" key that
    // toDictionary writes, so the date given above is ignored.
    EXPECT_FALSE(noList->versionCreationDate().isValid());
    const RVDictionary written = noList->toDictionary(false);
    EXPECT_TRUE(written.contains(VERSIONINFO_METADATA));
    EXPECT_TRUE(written.value(VERSIONINFO_METADATA).toList().isEmpty());
    // A fresh version has no list, yet its dictionary still carries an empty one.
    EXPECT_FALSE(RVVersionInfo().metadata().has_value());
    EXPECT_TRUE(RVVersionInfo().toDictionary(false).contains(VERSIONINFO_METADATA));
}

TEST(RVVersionInfo, CodedRoundTripsNestMetadataRecords)
{
    const RVVersionInfo v = sampleVersion();
    for (bool keyed : {true, false}) {
        QVariant archive;
        auto back = codedRoundTrip(v, keyed, &archive);
        EXPECT_TRUE(PlistValue::equals(back->toDictionary(false), v.toDictionary(false)))
            << PlistValue::describe(back->toDictionary(false)).toStdString();
        // The list length is pinned, so adding or dropping an encoded entry shows up here even
        // when encoder and decoder still agree with each other.
        if (!keyed)
            EXPECT_EQ(archive.toList().size(), 17);
    }
    // Absent fields and an absent list survive both archives as absent.
    for (bool keyed : {true, false}) {
        // Unlike the dictionary route, which yields an empty list, decoding an archive has to
        // leave the metadata list without a value.
        auto back = codedRoundTrip(RVVersionInfo(), keyed);
        EXPECT_FALSE(back->metadata().has_value());
        EXPECT_TRUE(back->originalPath().isNull());
        EXPECT_FALSE(back->lastModifiedDate().isValid());
    }
}

TEST(RVVersionInfo, CopyKeepsDatesAndZeroesAbsentSizes)
{
    const RVVersionInfo v = sampleVersion();
    auto copy = copyInfo(v);
    EXPECT_EQ(copy->createDate(), at(1500000000));
    EXPECT_EQ(copy->versionCreationDate(), at(1700000000));
    EXPECT_EQ(copy->id(), v.id());
    // The source has no such size, yet the copy writes the key with 0. A copy's dictionary is
    // therefore not equal to that of its source.
    EXPECT_TRUE(copy->toDictionary(false).contains(VERSIONINFO_RESFORKACTUALSIZE));
    EXPECT_EQ(PlistValue::toUInt64(copy->toDictionary(false).value(VERSIONINFO_RESFORKACTUALSIZE)), 0u);
    // The list is the copy's own; its records are shared.
    ASSERT_TRUE(copy->metadata().has_value());
    EXPECT_EQ(copy->metadata()->at(0).get(), v.metadata()->at(0).get());
    // The list is copied, shortened and set back on the copy. The original still counting 2
    // entries shows that the two versions do not share one list.
    RVFileMetadataList changed = *copy->metadata();
    changed.removeLast();
    copy->setMetadata(changed);
    EXPECT_EQ(v.metadata()->size(), 2);
}

TEST(RVFileMetadataInfo, RoundTripsKeepAbsentFieldsAbsent)
{
    auto m = sampleMetadata(QStringLiteral("M"));
    const RVDictionary dict = m->toDictionary(false);
    // Seven entries: the id, the permissions, two owner numbers, the attributes, the comment and
    // the file type. The unset creator code adds no key.
    EXPECT_EQ(dict.size(), 7);
    EXPECT_TRUE(PlistValue::equals(RVFileMetadataInfo::fileMetadataInfoWithDictionary(dict)->toDictionary(false), dict));
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(*m, keyed);
        EXPECT_TRUE(PlistValue::equals(back->toDictionary(false), dict));
        EXPECT_FALSE(back->creatorCode().isValid());
    }
}

TEST(RVVersionInfo, SetInFileItem)
{
    struct Row {
        const char *path;
        const char *name;
        const char *parent;
    };
    // The second row covers a file directly under the root, whose parent must be "/" and not an
    // empty path, since the two would hash differently.
    const Row rows[] = {
        {"/home/ann/Docs/a.txt", "a.txt", "/home/ann/Docs"},
        {"/a.txt", "a.txt", "/"},
    };
    for (const Row &row : rows) {
        RVVersionInfo v = sampleVersion();
        v.setOriginalPath(QString::fromUtf8(row.path));
        RVFileItem item;
        v.setInFileItem(item);
        EXPECT_EQ(item.name(), QString::fromUtf8(row.name));
        EXPECT_EQ(item.parentId(), crc_64(QString::fromUtf8(row.parent))) << row.path;
        // The item takes the original size; the actual size of the sample is 16 bytes larger, so a
        // mix-up would show.
        EXPECT_EQ(item.size(), kBig);
        EXPECT_EQ(item.resForkSize(), 0u);
        // 2020-09-13 12:26:40 UTC, counted from 2001-01-01 00:00 UTC.
        EXPECT_DOUBLE_EQ(item.lastModifiedDate(), 1600000000.0 - 978307200.0);
    }
}

TEST(RVFileMetadataInfo, FileItemExchange)
{
    RVFileItem source;
    source.setPOSIXPermissions(0755);
    source.setOwnerUID(501);
    source.setOwnerGID(20);
    source.setMacAttributes(0x42);
    source.setSpotlightComments(QStringLiteral("note"));
    source.setFileType(0x54455854);
    source.setCreatorCode(0x74747874);
    RVFileMetadataInfo m;
    m.setupWithFileItem(source);
    EXPECT_TRUE(PlistValue::isPropertyList(m.toDictionary(false)));
    EXPECT_EQ(m.spotlightComments(), QStringLiteral("note"));

    // The attribute number's low byte is written; absent fields write 0; the comment stays.
    m.setMacAttributes(PlistValue::fromUInt32(0x1A5));
    m.setFileType(QVariant());
    RVFileItem target;
    // The nonzero start value tells a written 0 from a field that was left alone.
    target.setFileType(0x11111111);
    target.setSpotlightComments(QStringLiteral("keep"));
    m.setInFileItem(target);
    EXPECT_EQ(target.macAttributes(), 0xA5);
    EXPECT_EQ(target.POSIXPermissions(), 0755);
    EXPECT_EQ(target.ownerUID(), 501u);
    EXPECT_EQ(target.ownerGID(), 20u);
    EXPECT_EQ(target.fileType(), 0u);
    EXPECT_EQ(target.creatorCode(), 0x74747874u);
    EXPECT_EQ(target.spotlightComments(), QStringLiteral("keep"));
}
