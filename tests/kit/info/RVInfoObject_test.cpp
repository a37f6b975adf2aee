/*
 * Tests the base record, which carries an id, and the helpers that take such records through
 * dictionaries, coders and lists. A record is written to one coder, the output is handed to a
 * second one, and a fresh record reads it back. The keyed form finds values by name and the
 * sequential form by position, so there the reads must follow the order of the writes. An absent
 * id stays absent: the dictionary leaves the key out, while the sequential list holds its place
 * with a null placeholder.
 */
#include "kit/AppleCategories/NSCatArray.h"
#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/AppleCategories/NSCatDictionary.h"
#include "kit/info/RVInfoObject.h"
#include "platform/coding/RVKeyedCoder.h"
#include "platform/coding/RVSequentialCoder.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

TEST(RVInfoObject, FreshObjectHasNoIdUntilGenerated)
{
    RVInfoObject object;
    EXPECT_TRUE(object.id().isNull());
    EXPECT_FALSE(object.toDictionary(false).contains(QStringLiteral("id")));
    object.generateId();
    const QString id = PlistValue::toString(object.toDictionary(false).value(QStringLiteral("id")));
    // The id is five groups of 8, 4, 4, 4 and 12 hexadecimal digits, 36 characters with the
    // hyphens, and small letters do not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(id).hasMatch()) << id.toStdString();
}

TEST(RVInfoObject, DictionaryRoundTrip)
{
    auto object = RVInfoObject::infoObjectWithDictionary({{QStringLiteral("id"), QStringLiteral("X-1")}});
    EXPECT_EQ(object->id(), QStringLiteral("X-1"));
    EXPECT_TRUE(PlistValue::equals(object->toDictionary(false), RVDictionary{{QStringLiteral("id"), QStringLiteral("X-1")}}));
    // An empty dictionary gives a null id; none is generated on the way.
    EXPECT_TRUE(RVInfoObject::infoObjectWithDictionary({})->id().isNull());
    // A copy is independent of its original.
    auto copy = object->copy();
    copy->setId(QStringLiteral("Y"));
    EXPECT_EQ(object->id(), QStringLiteral("X-1"));
}

TEST(RVInfoObject, KeyedAndSequentialCoding)
{
    RVInfoObject object;
    object.setId(QStringLiteral("A"));

    RVKeyedCoder keyed;
    object.encodeWithCoder(keyed);
    EXPECT_EQ(keyed.dictionary().value(QStringLiteral("id")).toString(), QStringLiteral("A"));
    // The reader is a separate coder built on the finished dictionary, so nothing else can carry
    // the id across.
    RVKeyedCoder keyedIn(keyed.dictionary());
    RVInfoObject fromKeyed;
    fromKeyed.initWithCoder(keyedIn);
    EXPECT_EQ(fromKeyed.id(), QStringLiteral("A"));

    RVSequentialCoder sequential;
    object.encodeWithCoder(sequential);
    // The id is the one value this record codes, so the list has one entry; with another count the
    // decoding below would prove little.
    ASSERT_EQ(sequential.list().size(), 1);
    RVSequentialCoder sequentialIn(sequential.list());
    RVInfoObject fromSequential;
    fromSequential.initWithCoder(sequentialIn);
    EXPECT_EQ(fromSequential.id(), QStringLiteral("A"));

    // An absent id travels as the null placeholder and decodes to absent.
    RVSequentialCoder withNull;
    RVInfoObject().encodeWithCoder(withNull);
    EXPECT_TRUE(PlistValue::isNullPlaceholder(withNull.list().at(0)));
    RVSequentialCoder withNullIn(withNull.list());
    RVInfoObject decoded;
    // The old value shows that decoding overwrites: if the placeholder were skipped, "stale" would
    // survive and the last check would fail.
    decoded.setId(QStringLiteral("stale"));
    decoded.initWithCoder(withNullIn);
    EXPECT_TRUE(decoded.id().isNull());
}

TEST(RVInfoObject, NestedRecordsCodeAsNestedArchives)
{
    auto inner = std::make_shared<RVInfoObject>();
    inner->setId(QStringLiteral("inner"));
    for (bool keyed : {true, false}) {
        std::unique_ptr<RVCoder> out;
        if (keyed)
            out = std::make_unique<RVKeyedCoder>();
        else
            out = std::make_unique<RVSequentialCoder>();
        // The sequential form has no names to search by, so the two reads below come in the same
        // order as these two writes.
        NSCatCoder::encodeRecord(*out, inner, QStringLiteral("nested"));
        NSCatCoder::encodeRecord(*out, std::shared_ptr<RVInfoObject>(), QStringLiteral("none"));
        // The encoder makes its own decoder, so both passes get a reader of the matching kind
        // without asking which one it is.
        auto in = out->makeDecoder(out->archive());
        auto back = NSCatCoder::decodeRecord<RVInfoObject>(*in, QStringLiteral("nested"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id(), QStringLiteral("inner"));
        // A null pointer comes back as a null pointer, not as a record without an id.
        EXPECT_FALSE(NSCatCoder::decodeRecord<RVInfoObject>(*in, QStringLiteral("none")));
    }
}

TEST(NSCatArray, ListsOfRecords)
{
    std::vector<std::shared_ptr<RVInfoObject>> none;
    EXPECT_TRUE(NSCatArray::toDictionary(none, false).isEmpty());
    auto a = std::make_shared<RVInfoObject>();
    a->setId(QStringLiteral("a"));
    auto b = std::make_shared<RVInfoObject>();
    b->setId(QStringLiteral("b"));
    // Each record becomes one dictionary, and the list keeps the order of the records.
    const RVArray list = NSCatArray::toDictionary(std::vector{a, b}, true);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("a"));
    EXPECT_EQ(list.at(1).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("b"));
}

TEST(NSCatDictionary, CaseInsensitiveLookup)
{
    const RVDictionary onlyUpper{{QStringLiteral("Name"), 1}};
    const RVDictionary both{{QStringLiteral("Name"), 1}, {QStringLiteral("name"), 2}};
    EXPECT_EQ(NSCatDictionary::objectForCaseInsensitiveKey(onlyUpper, QStringLiteral("name")).toInt(), 1);
    // With both spellings present the exact one wins, although "Name" sorts before "name" and a
    // plain scan in key order would meet the value 1 first.
    EXPECT_EQ(NSCatDictionary::objectForCaseInsensitiveKey(both, QStringLiteral("name")).toInt(), 2);
    // No match gives an invalid value, which can be told from a stored one.
    EXPECT_FALSE(NSCatDictionary::objectForCaseInsensitiveKey(onlyUpper, QStringLiteral("title")).isValid());
}
