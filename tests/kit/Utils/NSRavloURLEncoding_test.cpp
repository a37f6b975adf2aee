/*
 * Checks the kit's own form encoding and the two helpers that build lines of properties.
 * URLEncode() works on code points and not on UTF-8 bytes, so its output differs from common
 * percent encoding for text outside ASCII. appendURLQueryProperty() encodes keys and values in
 * that form, while appendProperty() writes them as they are. Both change the string they are given
 * and hand it back.
 */
#include "kit/AppleCategories/NSCatMutableString.h"
#include "kit/Utils/NSRavloURLEncoding.h"

#include <gtest/gtest.h>

using NSRavloURLEncoding::URLEncode;

TEST(NSRavloURLEncoding, EncodesByCodePoint)
{
    // Hex digits are lower case, at least two of them and more if the code point needs them:
    // U+00E9 gives %e9 and U+20AC gives %20ac. A line feed is written as carriage return plus line
    // feed, while a carriage return by itself stays single.
    const std::pair<QString, const char *> cases[] = {
        {QStringLiteral("a b"), "a+b"},
        {QStringLiteral("a&b=c"), "a%26b%3dc"},
        {QStringLiteral("x\ny"), "x%0d%0ay"},
        {QStringLiteral("x\ry"), "x%0dy"},
        {QStringLiteral("AZaz09-._*"), "AZaz09-._*"},
        {QStringLiteral("/?%+~"), "%2f%3f%25%2b%7e"},
        {QString(QChar(0xE9)), "%e9"},
        {QString(QChar(0x20AC)), "%20ac"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "%1f600"},  // U+1F600 as a surrogate pair
        {QString(QChar(0x01)), "%01"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(URLEncode(text), QString::fromLatin1(expected)) << expected;

    // Surrogates: a reversed pair still joins; a lone one before another unit is encoded by
    // itself; one that ends the text is dropped.
    const char16_t reversed[] = {0xDE00, 0xD83D};
    // The halves are told apart by their ranges and not by position: 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600. The length is passed because the array has no terminating zero.
    EXPECT_EQ(URLEncode(QString::fromUtf16(reversed, 2)), QStringLiteral("%1f600"));
    const char16_t lone[] = {0xD83D, u'a'};
    EXPECT_EQ(URLEncode(QString::fromUtf16(lone, 2)), QStringLiteral("%d83da"));
    const char16_t trailing[] = {u'a', 0xD83D};
    EXPECT_EQ(URLEncode(QString::fromUtf16(trailing, 2)), QStringLiteral("a"));

    // Text that needs no change is answered as it is, not copied.
    const QString plain = QStringLiteral("abc");
    // QString shares its data between copies, so equal data pointers mean that no new text was
    // built.
    EXPECT_EQ(URLEncode(plain).constData(), plain.constData());
    // A space counts as needing no percent form, yet it still changes, as "a b" becomes "a+b"
    // above.
    EXPECT_TRUE(NSRavloURLEncoding::doNotNeedEncode(u' '));
    EXPECT_FALSE(NSRavloURLEncoding::doNotNeedEncode(u'~'));
}

// The ampersand is left out when the line is empty or just "?", as there is no earlier property to
// part from. An empty key or value leaves the line untouched, separator included.
TEST(NSCatMutableString, QueryAndPropertyLines)
{
    struct Case {
        QString start, key, value, expected;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("k=v")},
        {QStringLiteral("?"), QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("?k=v")},
        {QStringLiteral("a=1"), QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("a=1&k=v")},
        {QStringLiteral("a=1"), QStringLiteral("k y"), QStringLiteral("1&2"), QStringLiteral("a=1&k+y=1%262")},
        {QStringLiteral("a=1"), QString(), QStringLiteral("v"), QStringLiteral("a=1")},
        {QStringLiteral("a=1"), QStringLiteral("k"), QString(), QStringLiteral("a=1")},
    };
    for (const Case &c : cases) {
        // A copy is needed because the call changes its argument and the cases are const.
        QString line = c.start;
        EXPECT_EQ(NSCatMutableString::appendURLQueryProperty(line, c.key, c.value), c.expected);
    }

    QString report;
    // The inner call runs first and returns the same string, so OS comes before Mail. The flag
    // asks for a newline after the property: true gives "OS: 10.5" and a line break, false leaves
    // the line open.
    NSCatMutableString::appendProperty(
        NSCatMutableString::appendProperty(report, QStringLiteral("OS"), QStringLiteral("10.5"), true),
        QStringLiteral("Mail"), QStringLiteral("a&b c"), false);
    EXPECT_EQ(report, QStringLiteral("OS: 10.5\nMail: a&b c"));
    // An empty value adds nothing, not even the newline asked for.
    NSCatMutableString::appendProperty(report, QStringLiteral("K"), QString(), true);
    EXPECT_EQ(report, QStringLiteral("OS: 10.5\nMail: a&b c"));
}
