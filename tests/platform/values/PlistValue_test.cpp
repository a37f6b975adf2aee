/*
 * Pins down how the PlistValue functions convert, compare and describe values held in QVariant.
 * Numbers enter through the from functions and leave through the to functions, which wrap, clamp
 * or parse depending on the source. The optional ok flag says whether the source really was a
 * number; the returned value is defined either way.
 */
#include "platform/values/PlistValue.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QTimeZone>

#include <limits>

using namespace PlistValue;

TEST(PlistValue, NumberAccessorsConvertLikeTheOldPlatform)
{
    // 4294967294 read as a signed 32-bit value is -2.
    EXPECT_EQ(toInt32(fromUInt32(4294967294u)), -2);
    EXPECT_EQ(toInt32(fromInt64(4294967294LL)), -2);
    EXPECT_EQ(toUInt32(fromInt32(-1)), 4294967295u);
    // -2 is widened with its sign first, which gives 2^64 - 2, one below the maximum.
    EXPECT_EQ(toUInt64(fromInt32(-2)), std::numeric_limits<quint64>::max() - 1);
    // The whole unsigned 64-bit range survives.
    EXPECT_EQ(toUInt64(fromUInt64(std::numeric_limits<quint64>::max())), std::numeric_limits<quint64>::max());
    EXPECT_EQ(toInt64(fromUInt64(std::numeric_limits<quint64>::max())), -1);
    // A bool of an integer is non-zero.
    EXPECT_TRUE(toBool(fromInt32(2)));
    // The low 32 bits of 1 << 40 are all zero, so a test that went through a 32-bit integer would
    // wrongly give false.
    EXPECT_TRUE(toBool(fromUInt64(1ULL << 40)));
    EXPECT_FALSE(toBool(fromInt64(0)));
    EXPECT_TRUE(toBool(fromDouble(0.5)));
    EXPECT_EQ(toInt32(fromBool(true)), 1);
    // Doubles are cut towards zero, so -3.9 gives -3 and not -4. Out of range they stop at the
    // limit, whereas the integers above wrap.
    EXPECT_EQ(toInt32(fromDouble(-3.9)), -3);
    EXPECT_EQ(toInt32(fromDouble(1e20)), std::numeric_limits<qint32>::max());
    EXPECT_DOUBLE_EQ(toDouble(fromUInt32(7)), 7.0);
}

TEST(PlistValue, StringsReadByTheirLeadingNumber)
{
    struct Case { const char *text; qint32 asInt; bool asBool; };
    // Leading zeros do not mean octal, and too large a number stops at the limit. The bool is not
    // simply the number's: "yes" and "T" are true although they read as 0, while "abc" is false.
    const Case cases[] = {
        {"42", 42, true}, {"  -7abc", -7, true}, {"abc", 0, false}, {"yes", 0, true},
        {"T", 0, true}, {"0009", 9, true}, {"", 0, false}, {"99999999999", std::numeric_limits<qint32>::max(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toInt32(QString::fromLatin1(c.text)), c.asInt);
        EXPECT_EQ(toBool(QString::fromLatin1(c.text)), c.asBool);
    }
    EXPECT_DOUBLE_EQ(toDouble(QStringLiteral("2.5")), 2.5);
}

// A caller that checks `ok` never takes a word, or a number with something after it, for a
// number (a level set to "loud" would have been the debug level).
TEST(PlistValue, OnlyWholeNumbersInTextAreNumbers)
{
    struct Case { const char *text; bool number; };
    // The same verdict holds for all three accessors, so "2.5" and "1e3" count as numbers even
    // when an integer is asked for.
    const Case cases[] = {{"42", true},   {" -7 ", true},  {"2.5", true},    {"1e3", true},  {"loud", false},
                          {"12abc", false}, {"", false},    {"  ", false},    {"nan", false}, {"inf", false},
                          {"4 2", false},  {"0x10", false}, {"--1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        // Starting from the opposite of the expected result catches an accessor that leaves ok
        // untouched.
        bool ok = !c.number;
        toInt32(text, &ok);
        EXPECT_EQ(ok, c.number);
        ok = !c.number;
        toUInt64(text, &ok);
        EXPECT_EQ(ok, c.number);
        ok = !c.number;
        toDouble(text, &ok);
        EXPECT_EQ(ok, c.number);
    }
    bool ok = false;
    EXPECT_EQ(toInt32(QStringLiteral("12abc"), &ok), 12); // still read by its leading number
    EXPECT_FALSE(ok);
}

TEST(PlistValue, AbsentAndWrongKindsAreReported)
{
    bool ok = true;
    EXPECT_EQ(toInt32(QVariant(), &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(toUInt64(QVariant(QByteArray("x")), &ok), 0u);
    EXPECT_FALSE(ok);
    toUInt32(fromUInt32(3), &ok);
    EXPECT_TRUE(ok);
    // A number is not turned into text; a wrong kind gives a null string.
    EXPECT_TRUE(toString(fromInt32(3)).isNull());
    EXPECT_FALSE(toDate(QStringLiteral("2020")).isValid());
    EXPECT_TRUE(toDictionary(RVArray{1}).isEmpty());
}

TEST(PlistValue, KindsAreTold)
{
    EXPECT_EQ(kindOf(QVariant()), Kind::Absent);
    EXPECT_EQ(kindOf(nullPlaceholder()), Kind::Null);
    EXPECT_EQ(kindOf(fromUInt32(1)), Kind::UInt32);
    EXPECT_EQ(kindOf(fromInt64(1)), Kind::Int64);
    EXPECT_EQ(kindOf(fromUInt64(1)), Kind::UInt64);
    // A QStringList counts as an array although it is not an RVArray.
    EXPECT_EQ(kindOf(QVariant(QStringList{QStringLiteral("a")})), Kind::Array);
    EXPECT_EQ(kindOf(QVariant(QPoint())), Kind::Unsupported);
}

TEST(PlistValue, DatesAreKeptInUtc)
{
    // The zone is 3600 seconds ahead of UTC, so 12:00 local is stored as 11:00.
    const QDateTime local(QDate(2024, 3, 1), QTime(12, 0), QTimeZone(3600));
    const QDateTime stored = toDate(fromDate(local));
    EXPECT_EQ(stored.timeSpec(), Qt::UTC);
    EXPECT_EQ(stored.time(), QTime(11, 0));
    EXPECT_TRUE(isAbsent(fromDate(QDateTime())));
}

TEST(PlistValue, DeepEqualityAndPropertyListCheck)
{
    // The two dictionaries differ only in the width and signedness of their numbers, also inside
    // the nested array, and still compare equal.
    const RVDictionary a{{QStringLiteral("n"), fromUInt32(5)}, {QStringLiteral("l"), RVArray{QStringLiteral("x"), fromInt64(-1)}}};
    const RVDictionary b{{QStringLiteral("n"), fromInt64(5)}, {QStringLiteral("l"), RVArray{QStringLiteral("x"), fromInt32(-1)}}};
    EXPECT_TRUE(equals(a, b));
    // Both have the same 64 bits, but equality goes by value.
    EXPECT_FALSE(equals(fromInt64(-1), fromUInt64(std::numeric_limits<quint64>::max())));
    EXPECT_TRUE(isPropertyList(a));
    // A null or absent value anywhere inside a container disqualifies the whole of it.
    EXPECT_FALSE(isPropertyList(RVArray{nullPlaceholder()}));
    EXPECT_FALSE(isPropertyList(RVDictionary{{QStringLiteral("k"), QVariant()}}));
}

TEST(PlistValue, DescribeGivesReadableText)
{
    const RVDictionary d{{QStringLiteral("name"), QStringLiteral("My Plan")}, {QStringLiteral("n"), fromUInt32(3)}};
    // The entries come out in key order, n before name, not in the order given.
    EXPECT_EQ(describe(d), QStringLiteral("{ n = 3; name = \"My Plan\"; }"));
    EXPECT_EQ(describe(RVArray{QByteArray("\x01\xff", 2)}), QStringLiteral("(<01ff>)"));
}
