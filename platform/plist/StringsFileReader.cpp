/*
 * Turns old-style property list text into a QVariant by recursive descent in one forward pass.
 * read() checks the size, decodes the bytes, decides between a single value and a dictionary
 * without braces, and then hands over to the parse methods. These share the decoded text and one
 * cursor, and pass the nesting level down as an argument. Each answers false once fail() has
 * recorded an error, and its caller must then return at once; results are stored through `out`
 * only on success. State is reset at the start of read(), so a reader can be used again, but not
 * by two threads at once.
 */
#include "platform/plist/StringsFileReader.h"

#include <QStringDecoder>

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == QChar(0x2028)
        || c == QChar(0x2029) || c == QChar(0xFEFF) || c == QChar(0xA0);
}

// Unquoted words may hold paths and times, so '/' counts here although it can also open a comment;
// parseBare() settles that clash.
bool isBareChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
        || u == u'$' || u == u'+' || u == u'/' || u == u':' || u == u'.' || u == u'-';
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

StringsFileReader::StringsFileReader(const PropertyList::ReadLimits &limits)
    : m_limits(limits)
{
}

bool StringsFileReader::fail(const QString &message)
{
    return fail(message, m_pos);
}

// Always answers false, so a parse method can record the error and leave in one statement. The
// first message is kept, since it is the one closest to the cause.
bool StringsFileReader::fail(const QString &message, qsizetype at)
{
    if (m_error.isEmpty()) {
        const qsizetype end = std::min(at, m_text.size());
        const qsizetype line = 1 + QStringView(m_text).left(end).count(u'\n');
        m_error = QStringLiteral("text property list, line %1: %2").arg(line).arg(message);
    }
    return false;
}

QVariant StringsFileReader::read(const QByteArray &data, QString *error)
{
    m_error.clear();
    m_text.clear();
    m_pos = 0;
    QVariant result;
    const bool ok = [&]() {
        // A negative maxBytes switches the size check off.
        if (m_limits.maxBytes >= 0 && data.size() > m_limits.maxBytes) {
            m_error = QStringLiteral("text property list of %1 bytes exceeds the limit of %2 bytes")
                          .arg(data.size()).arg(m_limits.maxBytes);
            return false;
        }
        QStringConverter::Encoding encoding = QStringConverter::Utf8;
        if (data.startsWith("\xFF\xFE"))
            encoding = QStringConverter::Utf16LE;
        else if (data.startsWith("\xFE\xFF"))
            encoding = QStringConverter::Utf16BE;
        // Stateless makes a sequence cut off at the end of the input an error instead of something
        // held back for a next call. An odd byte count in UTF-16 is also checked separately below.
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        m_text = decoder.decode(data);
        if (decoder.hasError() || (encoding != QStringConverter::Utf8 && data.size() % 2 != 0)) {
            m_error = QStringLiteral("text property list: not valid %1")
                          .arg(encoding == QStringConverter::Utf8 ? u"UTF-8" : u"UTF-16");
            return false;
        }
        if (m_text.startsWith(QChar(0xFEFF)))
            m_pos = 1;

        if (!skipSpace())
            return false;
        // Empty input, or input of blanks and comments only, is an empty dictionary and not an
        // error.
        if (atEnd()) {
            result = QVariant(QVariantMap());
            return true;
        }
        const QChar first = peek();
        if (first != u'{' && first != u'(' && first != u'<') {
            // Either a single string or a dictionary written without braces.
            const qsizetype start = m_pos;
            QString word;
            if (!parseString(&word) || !skipSpace())
                return false;
            if (atEnd()) {
                result = QVariant(word);
                return true;
            }
            if (peek() != u'=' && peek() != u';')
                return fail(QStringLiteral("unexpected '%1' after the first string").arg(peek()));
            // The first string was read only to see what follows it. For `a = b;` the '=' shows a
            // dictionary, so the cursor goes back and `a` is read again as its first key; `a`
            // alone has already been returned as a string.
            m_pos = start;
            return parseDictionaryBody(1, false, &result);
        }
        if (!parseValue(1, &result) || !skipSpace())
            return false;
        if (!atEnd())
            return fail(QStringLiteral("unexpected '%1' after the value").arg(peek()));
        return true;
    }();
    // The decoded text is dropped here on success and failure alike, so an idle reader doesn't
    // hold a whole file in memory.
    m_text.clear();
    if (!ok) {
        if (error)
            *error = m_error;
        return QVariant();
    }
    if (error)
        error->clear();
    return result;
}

// Answers false only for an unclosed block comment. Reaching the end of the text is a success, so
// callers test for the end themselves, or rely on peek() giving a null character there that
// matches no delimiter.
bool StringsFileReader::skipSpace()
{
    while (!atEnd()) {
        const QChar c = m_text[m_pos];
        if (isSpace(c)) {
            ++m_pos;
            continue;
        }
        if (c == u'/' && m_pos + 1 < m_text.size()) {
            const QChar next = m_text[m_pos + 1];
            if (next == u'/') {
                const qsizetype eol = m_text.indexOf(u'\n', m_pos + 2);
                m_pos = eol < 0 ? m_text.size() : eol + 1;
                continue;
            }
            if (next == u'*') {
                const qsizetype close = m_text.indexOf(u"*/", m_pos + 2);
                if (close < 0)
                    return fail(QStringLiteral("unterminated comment"));
                m_pos = close + 2;
                continue;
            }
        }
        break;
    }
    return true;
}

// `depth` is the level a container opened here would have, starting at 1. Only containers are
// checked: with maxDepth 2, `((a))` passes although `a` is parsed at depth 3, while `(((a)))` is
// refused at its third parenthesis. The check also bounds the recursion, and so the stack.
bool StringsFileReader::parseValue(int depth, QVariant *out)
{
    if (atEnd())
        return fail(QStringLiteral("unexpected end of text, a value was expected"));
    const QChar c = peek();
    if (c == u'{') {
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(m_limits.maxDepth));
        // The brace is consumed here because parseDictionaryBody() also serves the form without
        // one. parseArray() and parseData() step over their own opening character.
        ++m_pos;
        return parseDictionaryBody(depth, true, out);
    }
    if (c == u'(') {
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(m_limits.maxDepth));
        return parseArray(depth, out);
    }
    if (c == u'<')
        return parseData(out);
    // Everything else is a string, numbers included: `12` gives the text "12".
    QString s;
    if (!parseString(&s))
        return false;
    *out = QVariant(s);
    return true;
}

bool StringsFileReader::parseString(QString *out)
{
    if (atEnd())
        return fail(QStringLiteral("unexpected end of text, a string was expected"));
    if (peek() == u'"' || peek() == u'\'')
        return parseQuoted(out);
    if (isBareChar(peek()))
        return parseBare(out);
    return fail(QStringLiteral("unexpected '%1', a string was expected").arg(peek()));
}

bool StringsFileReader::parseBare(QString *out)
{
    const qsizetype start = m_pos;
    while (!atEnd() && isBareChar(peek())) {
        // A comment right after a bare word ends it.
        if (peek() == u'/' && m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == u'/' || m_text[m_pos + 1] == u'*'))
            break;
        ++m_pos;
    }
    if (m_pos == start)
        return fail(QStringLiteral("a string was expected"));
    *out = m_text.mid(start, m_pos - start);
    return true;
}

bool StringsFileReader::parseQuoted(QString *out)
{
    // Kept so that a missing end quote is reported at the line where the string opens, not at the
    // end of the text.
    const qsizetype start = m_pos;
    const QChar quote = m_text[m_pos++];
    // Starts empty but not null, so `""` stays distinct from a null QString.
    QString s(QLatin1String(""));
    for (;;) {
        if (atEnd())
            return fail(QStringLiteral("unterminated quoted string"), start);
        const QChar c = m_text[m_pos++];
        if (c == quote)
            break;
        if (c != u'\\') {
            s += c;
            continue;
        }
        if (atEnd())
            return fail(QStringLiteral("unterminated quoted string"), start);
        const QChar e = m_text[m_pos++];
        switch (e.unicode()) {
        case u'a': s += QChar(0x07); break;
        case u'b': s += QChar(0x08); break;
        case u'f': s += QChar(0x0C); break;
        case u'n': s += QChar(u'\n'); break;
        case u'r': s += QChar(u'\r'); break;
        case u't': s += QChar(u'\t'); break;
        case u'v': s += QChar(0x0B); break;
        case u'U':
        case u'u': {
            int value = 0;
            int digits = 0;
            // Takes one to four digits, so `\U41` followed by a non-hex character is 'A'. Each
            // escape adds one UTF-16 unit; a character above U+FFFF is written as two escapes,
            // whose surrogates join up in the string.
            while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                value = value * 16 + hexValue(peek());
                ++m_pos;
                ++digits;
            }
            if (digits == 0)
                return fail(QStringLiteral("\\U without hexadecimal digits"));
            s += QChar(char16_t(value));
            break;
        }
        default:
            if (e >= u'0' && e <= u'7') {
                int value = e.unicode() - u'0';
                // The first digit is already in `value`, so at most two more are read: `\101`
                // gives 1*64 + 0*8 + 1 = 65, 'A'. `\777` would be 511 and is cut to 255.
                for (int digits = 1; digits < 3 && !atEnd() && peek() >= u'0' && peek() <= u'7'; ++digits)
                    value = value * 8 + (m_text[m_pos++].unicode() - u'0');
                s += QChar(char16_t(value & 0xFF));
            } else {
                // \" \' \\ and any other character stand for themselves.
                s += e;
            }
            break;
        }
    }
    *out = s;
    return true;
}

// Starts after the '{', or at the first key when `braced` is false. Without braces the end of the
// text closes the dictionary, and a stray '}' fails as a bad key.
bool StringsFileReader::parseDictionaryBody(int depth, bool braced, QVariant *out)
{
    QVariantMap map;
    for (;;) {
        if (!skipSpace())
            return false;
        if (atEnd()) {
            if (braced)
                return fail(QStringLiteral("unterminated dictionary, '}' expected"));
            break;
        }
        if (braced && peek() == u'}') {
            ++m_pos;
            break;
        }
        QString key;
        if (!parseString(&key) || !skipSpace())
            return false;
        QVariant value;
        if (peek() == u';') {
            // `"key";` is the short form of `"key" = "key";`.
            value = QVariant(key);
        } else {
            if (peek() != u'=')
                return fail(QStringLiteral("'=' expected after key \"%1\"").arg(key.left(40)));
            ++m_pos;
            if (!skipSpace() || !parseValue(depth + 1, &value) || !skipSpace())
                return false;
            // The semicolon is required after the last pair too, so `{ a = b }` is refused.
            if (peek() != u';')
                return fail(QStringLiteral("';' expected after the value of key \"%1\"").arg(key.left(40)));
        }
        ++m_pos;
        // A repeated key replaces the earlier value. The map sorts by key, so the order in the
        // text is lost.
        map.insert(key, value);
    }
    *out = QVariant(map);
    return true;
}

bool StringsFileReader::parseArray(int depth, QVariant *out)
{
    ++m_pos; // '('
    QVariantList list;
    if (!skipSpace())
        return false;
    if (peek() == u')') {
        ++m_pos;
        *out = QVariant(list);
        return true;
    }
    for (;;) {
        QVariant value;
        if (!parseValue(depth + 1, &value) || !skipSpace())
            return false;
        list.append(value);
        if (atEnd())
            return fail(QStringLiteral("unterminated array, ')' expected"));
        if (peek() == u')') {
            ++m_pos;
            break;
        }
        if (peek() != u',')
            return fail(QStringLiteral("',' or ')' expected in an array, found '%1'").arg(peek()));
        ++m_pos;
        if (!skipSpace())
            return false;
        // Only one comma may trail: `(a, b,)` has two elements, but in `(a,,b)` the second comma
        // reaches parseValue() and fails as a missing string.
        if (peek() == u')') { // a trailing comma is allowed
            ++m_pos;
            break;
        }
    }
    *out = QVariant(list);
    return true;
}

bool StringsFileReader::parseData(QVariant *out)
{
    const qsizetype start = m_pos++;
    QByteArray bytes("");
    // First half of a byte waiting for its second digit, or -1 when none is waiting. It outlasts
    // blanks, so `<0f b d>` gives 0x0F, then (11 << 4) | 13 = 0xBD.
    int high = -1;
    for (;;) {
        if (atEnd())
            return fail(QStringLiteral("unterminated data, '>' expected"), start);
        const QChar c = m_text[m_pos++];
        if (c == u'>')
            break;
        if (isSpace(c))
            continue;
        const int v = hexValue(c);
        if (v < 0)
            return fail(QStringLiteral("bad character '%1' in data").arg(c));
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0)
        return fail(QStringLiteral("odd number of hexadecimal digits in data"), start);
    *out = QVariant(bytes);
    return true;
}
