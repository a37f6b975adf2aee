/*
 * Checks that file names survive the trip from raw bytes to QString and back. A table pairs byte
 * strings with their expected text and is run in both directions, then a sweep puts each byte
 * value in two positions. The last test starts from text that decoding would not give.
 */
#include "platform/files/RVFileName.h"

#include <QList>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

struct NameCase {
    const char *what;
    QByteArray bytes;
    QString text;
};

// A text of the given UTF-16 code units.
QString units(std::initializer_list<char16_t> codes)
{
    QString text;
    // Units go in one by one and unchecked, so a lone surrogate stays as it is.
    for (const char16_t c : codes)
        text.append(QChar(c));
    return text;
}

} // namespace

TEST(RVFileName, EveryNameComesBackByteForByteAndValidNamesAreTheirUtf8Text)
{
    const QString e = QStringLiteral("\u00e9");
    // A byte outside valid UTF-8 becomes the unit 0xDC00 plus its value: 0xE9 gives 0xDCE9. ED B3
    // A9 has the form of U+DCE9 and would read the same as a lone E9, hence its three escapes.
    const QList<NameCase> cases = {
        {"ASCII", "notes.txt", QStringLiteral("notes.txt")},
        {"accented and CJK", "caf\xc3\xa9 \xe6\xbc\xa2", QStringLiteral("caf\u00e9 \u6f22")},
        {"outside the basic plane", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"control characters", "a\tb\x01", QStringLiteral("a\tb\x01")},
        {"Latin-1 byte", "caf\xe9", QStringLiteral("caf") + QChar(0xDCE9)},
        {"lone continuation bytes", "\x80\xbf", units({0xDC80, 0xDCBF})},
        {"truncated sequence before ASCII", "\xc3" "a", units({0xDCC3, u'a'})},
        {"overlong slash", "\xc0\xaf", units({0xDCC0, 0xDCAF})},
        {"encoded surrogate", "\xed\xb3\xa9", units({0xDCED, 0xDCB3, 0xDCA9})},
        {"past U+10FFFF", "\xf4\x90\x80\x80", units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"valid after invalid", "\xff" "caf\xc3\xa9", QString(QChar(0xDCFF)) + QStringLiteral("caf") + e},
        {"pair then escape", "\xf0\x90\x80\x80\xff", QString::fromUtf8("\xf0\x90\x80\x80") + QChar(0xDCFF)},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RVFileName::decode(c.bytes), c.text);
        EXPECT_EQ(RVFileName::encode(c.text), c.bytes);
        EXPECT_EQ(RVFileName::isValidUtf8(c.bytes), !RVFileName::hasEscapes(c.text));
        if (RVFileName::isValidUtf8(c.bytes))
            EXPECT_EQ(c.text, QString::fromUtf8(c.bytes));
    }
    // Every byte value alone and after a lead byte.
    for (int b = 0; b < 256; ++b) {
        // After E6 BC only 0x80 to 0xBF completes a character; other values leave a broken
        // sequence.
        for (const QByteArray &bytes : {QByteArray(1, char(b)), QByteArray("\xe6\xbc") + char(b)})
            EXPECT_EQ(RVFileName::encode(RVFileName::decode(bytes)), bytes) << b;
    }
}

TEST(RVFileName, LoneSurrogatesNotMadeByDecodingAreWrittenStably)
{
    const QString text = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    // The three bytes written are not valid UTF-8, so the text may change when decoded; only the
    // bytes must stay the same.
    const QByteArray bytes = RVFileName::encode(text);
    EXPECT_EQ(bytes, QByteArray("a\xed\xa0\x80" "b"));
    EXPECT_EQ(RVFileName::encode(RVFileName::decode(bytes)), bytes);
}
