/*
 * Holds the quick XML reader to the results of the general one. Values are written with
 * PropertyList::toXml and read by both readers, which must agree in every detail. For input
 * outside its narrow form the quick reader must return an invalid value instead of a guess, as
 * this is the sign to use the general reader. Texts that need escaping take that second way, with
 * PlistTextEscape applied before writing and undone after reading.
 */
#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PlistXmlFastReader.h"
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/PlistDocument.h"
#include "tests/platform/plist/StrictCompare.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <limits>
#include <string>

using namespace PlistValue;

namespace {

using PlistDocument::document;

// What the general reader makes of a document, as lists are read.
QVariant generalRead(const QByteArray &xml)
{
    // Unescaping belongs to the comparison: the quick reader refuses escaped texts, so what it
    // accepts has to match the finished values, not the stored form.
    return PlistTextEscape::unescaped(PropertyList::readData(xml));
}

// A version list as the daemon writes one: two versions, the second with a metadata record.
QVariant versionList()
{
    // In UTC and whole seconds, because the quick reader leaves dates with a fraction or without a
    // zone to the general one.
    const QDateTime when(QDate(2026, 12, 16), QTime(16, 5, 4), Qt::UTC);
    // The path mixes &, < and >, a carriage return and accented letters, so that references and
    // multi-byte characters meet in one text. The empty metadata list covers a container without
    // content inside a dictionary.
    RVDictionary older{{QStringLiteral("id"), QStringLiteral("1F518E51-64DD-4A26-BAE4-FC90B165E8EA")},
                       {QStringLiteral("originalPath"), QStringLiteral("/home/u/Café & <b>/r\u00e9sum\u00e9\r.txt")},
                       {QStringLiteral("actualSize"), fromUInt64(236509)},
                       {QStringLiteral("creationDate"), when},
                       {QStringLiteral("encrypted"), fromBool(false)},
                       {QStringLiteral("datedFileName"), QStringLiteral("r@2026-12-16T16;05;05.txt")},
                       {QStringLiteral("iv"), QByteArray(16, '\x7f')},
                       {QStringLiteral("versionMetadataList"), RVArray()}};
    // Starts as a copy, so the inserts below replace id and versionMetadataList and add two new
    // keys; the other entries are the same in both versions.
    RVDictionary current = older;
    current.insert(QStringLiteral("id"), QStringLiteral("726BE3E2"));
    current.insert(QStringLiteral("xxh128"), QByteArray::fromHex("f427537ea1fdcb4593853380906f85b1"));
    current.insert(QStringLiteral("authenticationCode"), QByteArray(100, '\x01')); // more than one line of base64
    // The mode is an octal literal, 35309 in decimal. The -1 needs a signed integer, and the empty
    // text and dictionary must come back as empty values of their own kind, not vanish.
    current.insert(QStringLiteral("versionMetadataList"),
                   RVArray{RVDictionary{{QStringLiteral("POSIXPermissions"), fromUInt32(0104755)},
                                        {QStringLiteral("ownerUID"), fromInt64(-1)},
                                        {QStringLiteral("spotlightComments"), QString()},
                                        {QStringLiteral("macAttributes"), RVDictionary()}}});
    return RVArray{older, current};
}

} // namespace

// Whatever the quick reader accepts reads exactly as the general reader reads it: kinds, texts
// with every reference the writer makes, non-ASCII names, sizes at the edges of the integers.
TEST(PlistXmlFastReader, ReadsWhatTheWriterWritesAsTheGeneralReaderDoes)
{
    // Besides the version list these are edge values: empty containers, texts and data, a text of
    // white space only that must not be trimmed, an empty key, and the integers -2^63, 2^63 - 1
    // and 2^64 - 1.
    const QVariant values[] = {
        versionList(),
        RVArray(),
        RVDictionary(),
        RVArray{QString(), QStringLiteral("\t\n"), QByteArray(), fromBool(true)},
        RVArray{fromInt64(std::numeric_limits<qint64>::min()), fromInt64(std::numeric_limits<qint64>::max()),
                fromUInt64(std::numeric_limits<quint64>::max()), fromInt32(0)},
        RVDictionary{{QStringLiteral("k\u00e9y & <x>"), RVArray{RVArray{RVDictionary{{QStringLiteral("a"), QStringLiteral("\U0001F600")}}}}}},
        RVDictionary{{QString(), QStringLiteral("an empty key")}},
    };
    for (const QVariant &value : values) {
        const QByteArray xml = PropertyList::toXml(value);
        // Stops here if nothing was written, as the readers would then have nothing to compare.
        ASSERT_FALSE(xml.isEmpty());
        const QVariant quick = PlistXmlFastReader::read(xml);
        // Checked on its own, so that a refusal is reported as such and not as a difference
        // between two values.
        ASSERT_TRUE(quick.isValid()) << xml.constData();
        EXPECT_EQ(StrictCompare::differenceText(generalRead(xml), quick).toStdString(), std::string()) << xml.constData();
    }
}

// Anything else is left to the general reader: malformed lists (from a damaged or hostile
// destination), forms other writers use, and what only the general reader decodes.
TEST(PlistXmlFastReader, LeavesEverythingItDoesNotExpectToTheGeneralReader)
{
    // A row need not be malformed: a comment, CDATA or a real is ordinary XML list content. The
    // numbers lie one step past a limit, 2^64 and -2^63 - 1, and the encoded texts break UTF-8 in
    // different ways, such as a slash in two bytes or a code point of U+110000. The cut at 80
    // bytes falls inside the DOCTYPE line, before any element. The deep nesting is balanced and
    // one level over kMaxDepth, so depth is its only fault.
    const struct {
        const char *what;
        QByteArray xml;
    } cases[] = {
        {"empty input", QByteArray()},
        {"binary list", QByteArray("bplist00\xd0\x08\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01"
                                   "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09", 42)},
        {"byte order mark", "\xEF\xBB\xBF" + document("<array/>")},
        {"no plist element", "<array/>"},
        {"truncated", document("<array>").left(80)},
        {"cut inside a text", document("<array><string>abc")},
        {"missing end of plist", document("<array/>").replace("</plist>", "")},
        {"two values", document("<array/><array/>")},
        {"text after the end", document("<array/>") + "x"},
        {"comment", document("<array><!-- c --></array>")},
        {"processing instruction", document("<array><?pi x?></array>")},
        {"CDATA", document("<string><![CDATA[x]]></string>")},
        {"attribute", document("<dict id=\"1\"></dict>")},
        {"other entity", document("<string>&apos;</string>")},
        {"undeclared entity", document("<string>&nbsp;</string>")},
        {"other character reference", document("<string>&#10;</string>")},
        {"unterminated reference", document("<string>a&amp</string>")},
        {"raw greater-than", document("<string>]]></string>")},
        {"carriage return", document("<array>\r\n</array>")},
        {"control character", document("<string>a\x01</string>")},
        {"lone continuation byte", document("<string>\x80</string>")},
        {"overlong encoding", document("<string>\xC0\xAF</string>")},
        {"encoded surrogate", document("<string>\xED\xA0\x80</string>")},
        {"beyond U+10FFFF", document("<string>\xF4\x90\x80\x80</string>")},
        {"U+FFFE", document("<string>\xEF\xBF\xBE</string>")},
        {"cut sequence", document("<string>\xE2\x82</string>")},
        {"key without value", document("<dict><key>a</key></dict>")},
        {"value without key", document("<dict><string>a</string></dict>")},
        {"key outside a dictionary", document("<array><key>a</key></array>")},
        {"escaped text", document("<dict><key>RVEscapedText</key><data>YQA=</data></dict>")},
        {"escaped key", document("<dict><key>RVEscapedText:YQA=</key><true/></dict>")},
        {"plus sign", document("<integer>+5</integer>")},
        {"hexadecimal", document("<integer>0x10</integer>")},
        {"blank in integer", document("<integer> 5</integer>")},
        {"empty integer", document("<integer></integer>")},
        {"integer overflow", document("<integer>18446744073709551616</integer>")},
        {"below the smallest integer", document("<integer>-9223372036854775809</integer>")},
        {"real", document("<real>0.5</real>")},
        {"date with fraction", document("<date>2024-01-02T03:04:05.5Z</date>")},
        {"date in the thirteenth month", document("<date>2024-13-02T03:04:05Z</date>")},
        {"date without zone", document("<date>2024-01-02T03:04:05</date>")},
        {"bad base64", document("<data>@@@@</data>")},
        {"base64 cut short", document("<data>YQ=</data>")},
        {"non-ASCII in data", document("<data>\xC3\xA9</data>")},
        {"true with content", document("<true>1</true>")},
        {"unknown element", document("<uid>1</uid>")},
        {"mismatched end", document("<array></dict>")},
        {"deep nesting", document(QByteArray("<array>").repeated(PlistXmlFastReader::kMaxDepth + 1)
                                  + QByteArray("</array>").repeated(PlistXmlFastReader::kMaxDepth + 1))},
    };
    // Only the refusal is checked here, not what the general reader makes of the rows. EXPECT lets
    // the remaining rows run after a failure.
    for (const auto &c : cases)
        EXPECT_FALSE(PlistXmlFastReader::read(c.xml).isValid()) << c.what;
}

// A text the writer had to escape goes through the general reader and comes back whole.
TEST(PlistXmlFastReader, EscapedTextsStillReadBackThroughTheGeneralReader)
{
    // U+0001 is not allowed in XML 1.0, and a high surrogate without its partner has no valid
    // UTF-8 form, so neither could be written as plain text.
    const RVArray value{RVDictionary{{QStringLiteral("originalPath"), QStringLiteral("/a\x01") + QChar(0xD800)}}};
    // Escaping has to come before toXml, which then sees only text it can write.
    const QByteArray xml = PropertyList::toXml(PlistTextEscape::escaped(value));
    // If the quick reader took this document, the caller would get the escaped form instead of the
    // path.
    EXPECT_FALSE(PlistXmlFastReader::read(xml).isValid());
    EXPECT_EQ(StrictCompare::differenceText(value, generalRead(xml)).toStdString(), std::string());
}
