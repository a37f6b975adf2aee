/*
 * Pins down the XML side of PropertyList: the exact text toXml writes, the text readData accepts
 * or refuses, and the round trip between them. Values are built with the PlistValue helpers and
 * compared through StrictCompare, so a changed kind fails just like a changed value. Failure is
 * signalled in the result itself, an empty byte array from toXml or an invalid QVariant from
 * readData, with the reason in the error text. The refusal tables match a fragment of that text,
 * so the wording around the fragment may change without breaking them.
 */
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/PlistDocument.h"
#include "tests/platform/plist/StrictCompare.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QTimeZone>

#include <cmath>
#include <limits>

using namespace PlistValue;

namespace {

using PlistDocument::document;

// Depth counts the array elements themselves: 2 gives one empty array inside another, and 0 gives
// no text at all. The tags always balance, so the result is well formed at any depth and suits
// tests of the nesting limit.
QByteArray nestedArrays(int depth)
{
    return QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth);
}

} // namespace

// Compares the whole output as one text, so indentation, key order, line breaks and the header are
// all part of the contract. A deliberate change to the writer's layout has to be made here too.
TEST(PlistXml, WriterProducesTheStandardForm)
{
    // The entries are listed out of order on purpose of the check below, which expects them sorted
    // by key: Big, Blob, List, Name, Negative, When. The byte array is given its length of 3
    // because it starts with a NUL, where a plain C string would end.
    const RVDictionary value{
        {QStringLiteral("Name"), QStringLiteral("a<b>&c")},
        {QStringLiteral("Big"), fromUInt64(std::numeric_limits<quint64>::max())},
        {QStringLiteral("Negative"), fromInt32(-5)},
        {QStringLiteral("When"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)},
        {QStringLiteral("Blob"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("List"), RVArray{fromBool(true), fromDouble(0.5), RVArray(), RVDictionary()}},
    };
    QString error;
    const QByteArray xml = PropertyList::toXml(value, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // The bytes 00 01 FF regroup into the six-bit values 0, 0, 7 and 63, which base64 spells AAH/.
    // The 678 milliseconds of the date are dropped, and empty containers use the short
    // self-closing form while filled ones put each child on its own line, one tab deeper.
    EXPECT_EQ(xml.toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Big</key>\n\t<integer>18446744073709551615</integer>\n"
              "\t<key>Blob</key>\n\t<data>\n\tAAH/\n\t</data>\n"
              "\t<key>List</key>\n\t<array>\n\t\t<true/>\n\t\t<real>0.5</real>\n\t\t<array/>\n\t\t<dict/>\n\t</array>\n"
              "\t<key>Name</key>\n\t<string>a&lt;b&gt;&amp;c</string>\n"
              "\t<key>Negative</key>\n\t<integer>-5</integer>\n"
              "\t<key>When</key>\n\t<date>2024-01-02T03:04:05Z</date>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(PlistXml, EveryKindRoundTrips)
{
    // Since 7 and 256 share no factor, i * 7 runs through all 256 byte values before repeating, so
    // 1000 bytes cover each value. 1000 is also one more than a multiple of 3, which forces base64
    // padding at the end.
    QByteArray longData;
    for (int i = 0; i < 1000; ++i)
        longData.append(char(i * 7));
    // Chosen for the edges where a round trip tends to lose something. 1 << 63 is the first
    // integer that no longer fits qint64 and must come back as quint64; 5e-324 is the smallest
    // positive double; -0.0 differs from 0.0 in its sign bit alone, which the bitwise comparison
    // of reals notices. A raw carriage return would be normalized to a newline by an XML parser,
    // so it has to be written in escaped form to survive.
    const RVArray values{
        fromBool(true), fromBool(false),
        fromInt64(0), fromInt64(-1), fromInt64(std::numeric_limits<qint64>::min()),
        fromInt64(std::numeric_limits<qint64>::max()), fromUInt64(quint64(1) << 63),
        fromUInt64(std::numeric_limits<quint64>::max()),
        fromDouble(0.1), fromDouble(-2.5e-308), fromDouble(5e-324), fromDouble(1e308), fromDouble(-0.0),
        fromDouble(std::numeric_limits<double>::infinity()), fromDouble(-std::numeric_limits<double>::infinity()),
        fromDouble(std::nan("")),
        QString(QLatin1String("")), QStringLiteral("  leading and trailing  "), QStringLiteral("line\r\nbreaks\tand tabs"),
        QString::fromUtf8("\u00e9\u4e2d\U0001F4BE ]]> <!-- not a comment --> &lt;"),
        QByteArray(""), longData,
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        RVArray(), RVDictionary(),
        RVDictionary{{QString(QLatin1String("")), QStringLiteral("empty key")}, {QStringLiteral("<&>"), RVArray{RVArray{RVDictionary{{QStringLiteral("x"), fromInt64(1)}}}}}},
    };
    QString error;
    const QByteArray xml = PropertyList::toXml(values, &error);
    // ASSERT rather than EXPECT, because reading back an empty result would only add a second,
    // misleading failure.
    ASSERT_FALSE(xml.isEmpty()) << error.toStdString();
    const QVariant back = PropertyList::readData(xml, &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    // NaN passes here because StrictCompare treats two NaNs as equal whatever their bits; other
    // reals must match bit for bit.
    EXPECT_EQ(StrictCompare::difference(values, back), "");
}

TEST(PlistXml, NarrowIntegersAndLocalDatesAreWidenedAndWrittenInUtc)
{
    // qint32/quint32 come back as qint64; a date with milliseconds or in another zone is
    // written as its UTC instant in whole seconds.
    const RVArray written{fromInt32(-2), fromUInt32(4294967295u),
                          QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 999), QTimeZone(3600))};
    const QVariant back = PropertyList::readData(PropertyList::toXml(written));
    // Noon at an offset of 3600 seconds is 11:00 UTC. The 999 milliseconds are cut off and not
    // rounded, otherwise the time would be 11:00:01. 4294967295 fits easily in qint64, so the
    // unsigned origin of the number is lost.
    const RVArray expected{fromInt64(-2), fromInt64(4294967295LL), QDateTime(QDate(2024, 6, 1), QTime(11, 0, 0), Qt::UTC)};
    EXPECT_EQ(StrictCompare::difference(expected, back), "");
}

// The writer reports what it cannot represent instead of skipping it, so no partial document comes
// back.
TEST(PlistXml, WriterRefusesWhatAPropertyListCannotCarry)
{
    struct Case {
        const char *name;
        QVariant value;
        const char *errorPart;
    };
    // The error gives the path to the offending value from the outside in: an array step is an
    // index and a dictionary step a quoted key, so the point under key p of the first array
    // element is [0]["p"]. Control characters such as U+0007 have no legal form in XML 1.0, not
    // even as a character reference. The invalid date is still a QVariant holding a QDateTime, so
    // it is refused as a date and not as absent.
    const Case cases[] = {
        {"absent top", QVariant(), "absent"},
        {"absent in dictionary", RVDictionary{{QStringLiteral("k"), QVariant()}}, "[\"k\"] is absent"},
        {"null placeholder in array", RVArray{fromInt64(1), nullPlaceholder()}, "[1] is null"},
        {"foreign type", RVArray{RVDictionary{{QStringLiteral("p"), QPoint(1, 2)}}}, "[0][\"p\"] is unsupported"},
        {"control character", RVDictionary{{QStringLiteral("k"), QStringLiteral("bell\x07")}}, "U+0007"},
        {"control character in key", RVDictionary{{QStringLiteral("\x01"), fromBool(true)}}, "U+0001"},
        {"unpaired surrogate", QString(QChar(0xD800)), "unpaired surrogate"},
        {"invalid date", QDateTime(), "date"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // An empty result means failure, as even an empty container produces a header and a plist
        // element.
        EXPECT_TRUE(PropertyList::toXml(c.value, &error).isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
}

TEST(PlistXml, ReaderAcceptsTheUsualVariants)
{
    struct Case {
        const char *name;
        QByteArray xml;
        QVariant expected;
    };
    // The expected kinds matter as much as the numbers: 0xFFFFFFFFFFFFFFFF exceeds qint64 and
    // becomes quint64, while -0x8000000000000000 is exactly the smallest qint64. A real too large
    // for a double, 1e999, becomes infinity and is not an error. The reader keeps a fraction of a
    // second, .25 giving 250 ms, although the writer never emits one. The UTF-16 text contains
    // NULs, so its length is explicit: 2 bytes of byte-order mark plus 18 two-byte characters make
    // 38.
    const Case cases[] = {
        {"no declaration, no doctype, no plist element", "<integer> 42 </integer>", fromInt64(42)},
        {"comments and processing instructions",
         "<?xml version=\"1.0\"?><!-- c --><plist><!-- c --><array><!-- c --><string>a<!-- c -->b</string><?pi x?></array></plist><!-- c -->",
         RVArray{QStringLiteral("ab")}},
        {"signs and hexadecimal integers", document("<array><integer>+7</integer><integer>-0</integer><integer>0x10</integer>"
                                                    "<integer>0xFFFFFFFFFFFFFFFF</integer><integer>-0x8000000000000000</integer></array>"),
         RVArray{fromInt64(7), fromInt64(0), fromInt64(16), fromUInt64(std::numeric_limits<quint64>::max()),
                 fromInt64(std::numeric_limits<qint64>::min())}},
        {"reals in several spellings", document("<array><real>1e3</real><real>-.5</real><real>+2</real><real>-infinity</real><real>1e999</real></array>"),
         RVArray{fromDouble(1000), fromDouble(-0.5), fromDouble(2), fromDouble(-std::numeric_limits<double>::infinity()),
                 fromDouble(std::numeric_limits<double>::infinity())}},
        {"empty elements", document("<array><string/><data/><data></data><dict/><array/></array>"),
         RVArray{QString(QLatin1String("")), QByteArray(""), QByteArray(""), RVDictionary(), RVArray()}},
        {"base64 across lines", document("<data>\n\tSGVs\n\tbG8=\n</data>"), QByteArray("Hello")},
        {"date with a fraction", document("<date>2024-01-02T03:04:05.25Z</date>"),
         QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 250), Qt::UTC)},
        {"predefined entities and character references", document("<string>&lt;&amp;&gt;&quot;&apos;&#x1F600;&#13;</string>"),
         QString::fromUtf8("<&>\"'\U0001F600\r")},
        {"duplicate keys keep the last", document("<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>"),
         RVDictionary{{QStringLiteral("a"), fromInt64(2)}}},
        {"utf-16 document", QByteArray("\xff\xfe<\0s\0t\0r\0i\0n\0g\0>\0\xe9\0<\0/\0s\0t\0r\0i\0n\0g\0>\0", 38),
         QString::fromUtf8("\u00e9")},
    };
    for (const auto &c : cases) {
        // Names the case in any failure below; the EXPECT checks let the remaining cases run.
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant value = PropertyList::readData(c.xml, &error);
        EXPECT_TRUE(value.isValid()) << error.toStdString();
        EXPECT_EQ(StrictCompare::difference(c.expected, value), "");
    }
}

TEST(PlistXml, MalformedDocumentsAreRefusedWithAReason)
{
    struct Case {
        const char *name;
        QByteArray xml;
        const char *errorPart;
    };
    // Each entity repeats the one before it ten times: a is 10 characters, b 100 and c 1000.
    // Further levels would grow by the same factor, so the expected error concerns the declaration
    // itself and does not wait for an expansion to become too large.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n<plist><string>&c;</string></plist>";
    const Case cases[] = {
        {"empty", "", "empty"},
        {"blank", " \n\t", "empty"},
        {"not xml", "hello", "line 1"},
        {"truncated", document("<dict><key>a</key><string>abc").left(150), "line"},
        {"truncated inside tag", "<plist><arr", "line 1"},
        {"mismatched tags", document("<array></dict>"), "line 4"},
        {"unknown element", document("<color>red</color>"), "unknown element <color>"},
        {"key without value", document("<dict><key>a</key></dict>"), "key \"a\" has no value"},
        {"two keys", document("<dict><key>a</key><key>b</key><true/></dict>"), "key \"a\" has no value"},
        {"value without key", document("<dict><string>x</string></dict>"), "expected <key>"},
        {"key in array", document("<array><key>a</key></array>"), "<key> outside"},
        {"text in a dictionary", document("<dict>stray</dict>"), "unexpected text"},
        {"element inside a string", document("<string>a<b/>c</string>"), "unexpected element <b>"},
        {"integer too big", document("<integer>18446744073709551616</integer>"), "bad integer"},
        {"integer too small", document("<integer>-9223372036854775809</integer>"), "bad integer"},
        {"integer with junk", document("<integer>12a</integer>"), "bad integer"},
        {"empty integer", document("<integer></integer>"), "bad integer"},
        {"real with junk", document("<real>1.5x</real>"), "bad real"},
        {"real with a comma", document("<real>1,5</real>"), "bad real"},
        {"date without zone", document("<date>2024-01-02T03:04:05</date>"), "bad date"},
        {"date with bad month", document("<date>2024-13-02T03:04:05Z</date>"), "bad date"},
        {"date with a different zone", document("<date>2024-01-02T03:04:05+01:00</date>"), "bad date"},
        {"bad base64", document("<data>!!!!</data>"), "bad base64"},
        {"true with content", document("<true>yes</true>"), "must be empty"},
        {"plist with two values", document("<true/><false/>"), "more than one value"},
        {"plist without value", document(""), "holds no value"},
        {"content after the root", "<plist><true/></plist><plist/>", "line 1"},
        {"entity expansion", laughs, "declaring entities"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>",
         "declaring entities"},
        {"parameter entity", "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"http://example.invalid/x\"> %p;]><plist><true/></plist>",
         "line 1"},
        {"undeclared entity", document("<string>&nbsp;</string>"), "line 4"},
        {"too deep", document(nestedArrays(300)), "nesting deeper than 256"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant value = PropertyList::readData(c.xml, &error);
        // If a document is wrongly accepted, the message shows what it was read as.
        EXPECT_FALSE(value.isValid()) << PlistValue::describe(value).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
}

TEST(PlistXml, LimitsCanBeChosenByTheCaller)
{
    const QByteArray xml = document(nestedArrays(10));
    PropertyList::ReadLimits limits;
    // The limit is inclusive: ten nested arrays fail with a maximum of 9 and pass with 10.
    limits.maxDepth = 9;
    QString error;
    EXPECT_FALSE(PropertyList::readData(xml, limits, &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("nesting deeper than 9"))) << error.toStdString();
    limits.maxDepth = 10;
    EXPECT_TRUE(PropertyList::readData(xml, limits, &error).isValid()) << error.toStdString();

    // maxDepth stays at 10, which has just been shown to suffice, so the one missing byte is what
    // makes this read fail.
    limits.maxBytes = xml.size() - 1;
    EXPECT_FALSE(PropertyList::readData(xml, limits, &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("exceeds the limit"))) << error.toStdString();
}
