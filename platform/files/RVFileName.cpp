/*
 * Converts file name bytes to UTF-16 text and back without losing a byte. sequenceAt alone decides
 * what counts as valid UTF-8, and both isValidUtf8 and decode step through the bytes with it.
 * decode and encode hand ordinary names to Qt whole and go piece by piece only when something
 * needs escaping.
 */
#include "platform/files/RVFileName.h"

namespace {

// Combined with a byte by "or": 0xFF gives U+DCFF. Bytes below 0x80 never need it, being valid on
// their own.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at `i` (0 when the byte there starts none); its code point
// in `cp`.
qsizetype sequenceAt(const unsigned char *s, qsizetype length, qsizetype i, char32_t &cp)
{
    const unsigned char c = s[i];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    qsizetype extra;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + extra >= length)
        return 0;
    // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    for (qsizetype k = 1; k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

} // namespace

namespace RVFileName {

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    char32_t cp;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = sequenceAt(s, bytes.size(), i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool hasEscapes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

QString decode(QByteArrayView bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    QString text;
    text.reserve(bytes.size());
    char32_t cp;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = sequenceAt(s, bytes.size(), i, cp);
        if (n == 0) {
            // Only this one byte is escaped and the next is tried afresh, so C3 41 becomes U+DCC3
            // and "A".
            text.append(QChar(char16_t(kEscapeBase | s[i])));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(cp)) {
            text.append(QChar(QChar::highSurrogate(cp)));
            text.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            text.append(QChar(char16_t(cp)));
        }
        i += n;
    }
    return text;
}

QByteArray encode(QStringView text)
{
    if (!hasEscapes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Pairs must be tested before escapes, since the low half may lie in the escape range:
        // U+1F480 is D83D DC80.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes.append(text.mid(i, 2).toUtf8());
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes.append(char(c & 0xFF));
        } else if (QChar::isSurrogate(c)) {
            // U+D800 becomes ED A0 80. Qt's own conversion would put a replacement in its place
            // and lose the value.
            bytes.append(char(0xE0 | (c >> 12)));
            bytes.append(char(0x80 | ((c >> 6) & 0x3F)));
            bytes.append(char(0x80 | (c & 0x3F)));
        } else {
            bytes.append(text.mid(i, 1).toUtf8());
        }
    }
    return bytes;
}

} // namespace RVFileName
