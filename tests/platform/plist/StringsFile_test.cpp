/*
 * Covers readStrings, which parses the old text syntax used by .strings files and brace-style
 * property lists. The first two tests read whole fixture files and compare the full result; the
 * other two run short inline texts, one table for accepted forms and one for refused ones with the
 * expected message. Text is passed as raw bytes, so decoding UTF-8 or UTF-16 is part of what is
 * tested. Scalars in this syntax come back as strings or data, never as numbers or booleans.
 */
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/StrictCompare.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace PlistValue;

namespace {

// A fixture that cannot be opened fails the test here and yields no bytes. readStrings takes empty
// text as an empty dictionary, so the caller's comparison then fails as well instead of passing by
// accident.
QByteArray fixture(const char *name)
{
    QFile file(TestSupport::fixturePath(QStringLiteral("plist/") + QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace

TEST(StringsFile, LocalizationFileInUtf16WithEveryEscape)
{
    QString error;
    const QVariant value = PropertyList::readStrings(fixture("Localizable.strings"), &error);
    ASSERT_TRUE(value.isValid()) << error.toStdString();
    // These are the values after escapes are resolved: Quote holds a real newline and tab, and
    // Backslash holds a single backslash, doubled here only for C++.
    const RVDictionary expected{
        {QStringLiteral("Backup now"), QStringLiteral("Jetzt sichern")},
        {QStringLiteral("Last backup: %@"), QStringLiteral("Letzte Sicherung: %@")},
        {QStringLiteral("Quote"), QStringLiteral("Er sagte \"Hallo\"\n\tund ging.")},
        {QStringLiteral("Backslash"), QStringLiteral("C:\\Daten")},
        {QStringLiteral("Unicode"), QString::fromUtf8("\u00e9t\u00e9 \u2603")},
        {QStringLiteral("Octal"), QString::fromUtf8("AB\u00c3")},
        {QStringLiteral("Single"), QStringLiteral("it's")},
        {QStringLiteral("Umlaut"), QString::fromUtf8("Gr\u00f6\u00dfe \u2713")},
        {QStringLiteral("Same"), QStringLiteral("Same")},
    };
    EXPECT_EQ(StrictCompare::difference(expected, value), "");
}

TEST(StringsFile, OldStyleListWithNestedContainersAndData)
{
    QString error;
    const QVariant value = PropertyList::readStrings(fixture("OldStyle.plist"), &error);
    ASSERT_TRUE(value.isValid()) << error.toStdString();
    // YES and 9 are expected as strings, and since StrictCompare checks kinds, a reader that
    // turned 9 into an integer would fail. The data has a NUL as its fourth byte, hence the
    // explicit length of 5.
    const RVDictionary expected{
        {QStringLiteral("Name"), QStringLiteral("Documents")},
        {QStringLiteral("Path"), QStringLiteral("/home/user/Documents")},
        {QStringLiteral("Exclusions"), RVArray{QStringLiteral("*.tmp"), QStringLiteral("cache"), QStringLiteral(".Trash")}},
        {QStringLiteral("Options"), RVDictionary{{QStringLiteral("Compress"), QStringLiteral("YES")},
                                                 {QStringLiteral("Level"), QStringLiteral("9")},
                                                 {QStringLiteral("Empty"), RVDictionary()},
                                                 {QStringLiteral("Nothing"), RVArray()}}},
        {QStringLiteral("Key"), QByteArray("\x0f\xbd\x77\x00\xff", 5)},
        {QStringLiteral("quoted key with spaces"), QString(QLatin1String(""))},
    };
    EXPECT_EQ(StrictCompare::difference(expected, value), "");
}

TEST(StringsFile, TopLevelForms)
{
    struct Case {
        const char *name;
        QByteArray text;
        QVariant expected;
    };
    // Empty input is valid here, unlike in the XML reader, and gives an empty dictionary. The
    // escape \U41 ends at the next backslash and gives A, while d83d and de00 are two halves of
    // one character: 0x10000 + 0x3d * 0x400 + 0x200 = U+1F600. A bare word stops where a comment
    // begins, so the value is "value" and the semicolon on the next line still ends the entry.
    const Case cases[] = {
        {"empty file is an empty dictionary", "", RVDictionary()},
        {"only comments", "/* nothing */ // here\n", RVDictionary()},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", RVDictionary{{QStringLiteral("a"), QStringLiteral("b")}}},
        {"a single string", "  \"just text\"  ", QStringLiteral("just text")},
        {"a single array", "(1, (2), {a=b;})",
         RVArray{QStringLiteral("1"), RVArray{QStringLiteral("2")}, RVDictionary{{QStringLiteral("a"), QStringLiteral("b")}}}},
        {"bare words with a comment glued on", "key=value// note\n;",
         RVDictionary{{QStringLiteral("key"), QStringLiteral("value")}}},
        {"\\U with fewer digits and a surrogate pair", "\"x\" = \"\\U41\\Ud83d\\Ude00\";",
         RVDictionary{{QStringLiteral("x"), QString::fromUtf8("A\U0001F600")}}},
        {"duplicate keys keep the last", "a = 1; a = 2;", RVDictionary{{QStringLiteral("a"), QStringLiteral("2")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant value = PropertyList::readStrings(c.text, &error);
        // Not fatal, so a refused text also reports its difference and the later cases still run.
        EXPECT_TRUE(value.isValid()) << error.toStdString();
        EXPECT_EQ(StrictCompare::difference(c.expected, value), "");
    }
}

TEST(StringsFile, MalformedTextIsRefusedWithALine)
{
    struct Case {
        const char *name;
        QByteArray text;
        const char *errorPart;
    };
    const Case cases[] = {
        {"unterminated string", "\"a\" = \"b;\n\n", "line 1: unterminated quoted string"},
        {"unterminated comment", "\"a\" = \"b\";\n/* open", "line 2: unterminated comment"},
        {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2: ';' expected after the value of key \"a\""},
        {"missing equals", "\"a\" \"b\";", "unexpected '\"' after the first string"},
        {"missing equals in a dictionary", "{ a b; }", "'=' expected after key \"a\""},
        {"unterminated dictionary", "{ a = b;", "'}' expected"},
        {"unterminated array", "( a, b", "')' expected"},
        {"array without commas", "( a b )", "',' or ')' expected"},
        {"odd data", "<0fb>", "odd number"},
        {"bad data", "<0fbz>", "bad character 'z'"},
        {"unterminated data", "<0f", "unterminated data"},
        {"junk after the value", "( a ) )", "after the value"},
        {"key that is not a string", "{ (a) = b; }", "a string was expected"},
        {"value missing at the end", "a =", "a value was expected"},
        {"\\U without digits", "\"a\" = \"\\Uxyz\";", "\\U without hexadecimal digits"},
        {"invalid utf-8", "\"a\" = \"\xC3\x28\";", "not valid UTF-8"},
        {"odd utf-16", "\xFF\xFE\x22", "not valid UTF-16"},
        {"too deep", QByteArray("(").repeated(300) + QByteArray(")").repeated(300), "nesting deeper than 256"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant value = PropertyList::readStrings(c.text, &error);
        // Invalid is the only sign of refusal, since an empty dictionary is a legitimate result;
        // describe shows what was read if a text slips through.
        EXPECT_FALSE(value.isValid()) << PlistValue::describe(value).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }

    PropertyList::ReadLimits limits;
    // The text below is 6 bytes long, so it is over this limit although its syntax is correct.
    limits.maxBytes = 4;
    QString error;
    EXPECT_FALSE(PropertyList::readStrings("a = b;", limits, &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String("exceeds the limit"))) << error.toStdString();
}
