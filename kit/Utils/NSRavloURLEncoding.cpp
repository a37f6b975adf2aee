/*
 * Encodes text in a single pass over its UTF-16 units, after a first scan that returns the text
 * itself when nothing has to change. What is written after "%" is the code point, not its UTF-8
 * bytes.
 */
#include "kit/Utils/NSRavloURLEncoding.h"

namespace NSRavloURLEncoding {

namespace {

bool isSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

void appendCode(QString &out, char32_t code)
{
    // At least two digits, more when needed: a tab gives "%09", U+20AC gives "%20ac".
    out.append(QString::asprintf("%%%02x", unsigned(code)));
}

} // namespace

bool doNotNeedEncode(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'
        || c == u'.' || c == u'*' || c == u'_' || c == u' ';
}

QString URLEncode(const QString &text)
{
    bool plain = true;
    for (QChar c : text) {
        // The blank is tested separately because doNotNeedEncode() accepts it although it must
        // become "+".
        if (!doNotNeedEncode(c.unicode()) || c == QLatin1Char(' ')) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;

    QString out;
    out.reserve(text.size() * 3);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit == u' ') {
            out.append(QLatin1Char('+'));
        } else if (doNotNeedEncode(unit)) {
            out.append(QChar(unit));
        } else if (unit == u'\n') {
            out.append(QLatin1String("%0d%0a"));
        } else if (isSurrogate(unit)) {
            if (i + 1 >= size)
                break; // a surrogate that ends the text is dropped
            const char16_t next = text.at(i + 1).unicode();
            if (!isSurrogate(next)) {
                appendCode(out, unit); // unpaired: encoded as the unit itself
                continue;
            }
            // The smaller unit is taken as the high half, so the pair is joined in either order.
            // D83D and DE00 give 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600, written "%1f600".
            const char16_t high = std::min(unit, next);
            const char16_t low = std::max(unit, next);
            appendCode(out, char32_t(high - 0xD800) * 0x400 + char32_t(low - 0xDC00) + 0x10000);
            // Steps over the second half, which is already part of the code just written.
            ++i;
        } else {
            appendCode(out, unit);
        }
    }
    return out;
}

} // namespace NSRavloURLEncoding
