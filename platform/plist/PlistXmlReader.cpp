/*
 * Reads an XML property list by pulling tokens from QXmlStreamReader and descending recursively,
 * with limits on input size and container depth. read() handles what surrounds the root,
 * readValue() dispatches on the element name, and the container readers use nextElement() to step
 * between children. Each value reader starts on its start tag and returns on the matching end tag;
 * the loops depend on this to tell a container's own end from a child's. The first fault is
 * recorded by fail() and false is passed up to read(), which alone reports to the caller. The
 * static parse functions turn text into numbers and dates without touching the reader's state.
 */
#include "platform/plist/PlistXmlReader.h"

#include <QDateTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// True for an empty text as well, which is how <true/> passes the check in readValue().
bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
    }
    return true;
}

// A digit too large for the base counts as no digit: 'a' is worth 10, so it is accepted in base 16
// and gives -1 in base 10. Only ASCII digits match, not those of other scripts.
int digitValue(QChar c, int base)
{
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c.unicode() - u'A' + 10;
    return v < base ? v : -1;
}

// Reads exactly `count` leading digits and ignores what follows, so callers check the separators
// themselves: with a count of 4, "2024-05" gives 2024. The output is left alone on failure.
bool readDigits(QStringView text, int count, int *out)
{
    if (text.size() < count)
        return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const int d = digitValue(text[i], 10);
        if (d < 0)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

} // namespace

PlistXmlReader::PlistXmlReader(const PropertyList::ReadLimits &limits)
    : m_limits(limits)
{
}

// Keeps the first message, the one nearest the cause, if another follows while the calls unwind.
// The line number is taken at once because read() clears the parser before it returns. The result
// is false in every case, so callers can return it directly.
bool PlistXmlReader::fail(const QString &message)
{
    if (m_error.isEmpty()) {
        m_error = QStringLiteral("XML property list, line %1: %2").arg(m_xml.lineNumber()).arg(message);
    }
    return false;
}

QVariant PlistXmlReader::read(const QByteArray &data, QString *error)
{
    // Clears what an earlier read left, since fail() would otherwise keep the old message.
    m_error.clear();
    QVariant result;
    bool ok = false;
    // Tested before the parser receives any bytes. A negative limit turns the test off.
    if (m_limits.maxBytes >= 0 && data.size() > m_limits.maxBytes) {
        m_error = QStringLiteral("XML property list of %1 bytes exceeds the limit of %2 bytes")
                      .arg(data.size()).arg(m_limits.maxBytes);
    } else {
        m_xml.clear();
        m_xml.setNamespaceProcessing(false);
        m_xml.addData(data);
        // The whole document is at hand: a premature end is an error, not a wait for more.
        m_xml.addData(QByteArray());
        // Runs as a lambda so that each fault can simply return while the clean-up and reporting
        // below still take place.
        ok = [&]() {
            // Prolog: declaration, DOCTYPE, comments.
            for (;;) {
                const auto token = m_xml.readNext();
                switch (token) {
                case QXmlStreamReader::StartDocument:
                case QXmlStreamReader::Comment:
                case QXmlStreamReader::ProcessingInstruction:
                    continue;
                case QXmlStreamReader::DTD:
                    if (!checkDtd())
                        return false;
                    continue;
                case QXmlStreamReader::Characters:
                    if (m_xml.isWhitespace())
                        continue;
                    return fail(QStringLiteral("text outside of the root element"));
                case QXmlStreamReader::StartElement:
                    break;
                case QXmlStreamReader::EntityReference:
                    return fail(QStringLiteral("entity references are not accepted"));
                case QXmlStreamReader::Invalid:
                    return fail(m_xml.errorString());
                default:
                    return fail(QStringLiteral("no root element"));
                }
                // The break under StartElement leaves only the switch; this one leaves the loop,
                // with the parser on the root element.
                break;
            }
            // The plist wrapper is optional: a document whose root is itself a value, such as
            // <dict>, is read too.
            if (m_xml.name() == u"plist") {
                const auto inner = nextElement();
                if (inner == QXmlStreamReader::EndElement)
                    return fail(QStringLiteral("the plist element holds no value"));
                // nextElement() has already recorded the fault, so nothing is added here.
                if (inner != QXmlStreamReader::StartElement)
                    return false;
                if (!readValue(1, &result))
                    return false;
                // The parser stands on the value's end tag, so the next element token has to be
                // the end of plist.
                const auto after = nextElement();
                if (after == QXmlStreamReader::StartElement)
                    return fail(QStringLiteral("the plist element holds more than one value"));
                if (after != QXmlStreamReader::EndElement)
                    return false;
            } else if (!readValue(1, &result)) {
                return false;
            }
            // Epilog: only comments and blanks may follow.
            for (;;) {
                // Reading goes on to EndDocument because a fault after the root still makes the
                // document malformed; only that token counts as success.
                const auto token = m_xml.readNext();
                switch (token) {
                case QXmlStreamReader::EndDocument:
                    return true;
                case QXmlStreamReader::Comment:
                case QXmlStreamReader::ProcessingInstruction:
                    continue;
                case QXmlStreamReader::Characters:
                    if (m_xml.isWhitespace())
                        continue;
                    return fail(QStringLiteral("text after the root element"));
                case QXmlStreamReader::Invalid:
                    return fail(m_xml.errorString());
                default:
                    return fail(QStringLiteral("content after the root element"));
                }
            }
        }();
    }
    // Lets go of the document's data on success and failure alike, so the object keeps none of it
    // between reads.
    m_xml.clear();
    if (!ok) {
        // Makes sure that a failed read always comes with a message.
        if (m_error.isEmpty())
            m_error = QStringLiteral("XML property list: malformed document");
        if (error)
            *error = m_error;
        return QVariant();
    }
    if (error)
        error->clear();
    return result;
}

bool PlistXmlReader::checkDtd()
{
    // Either sign is enough, the parser's own list or the raw DTD text. Refusing declared entities
    // keeps a few bytes from expanding into a very large text. A DOCTYPE without them is accepted.
    if (!m_xml.entityDeclarations().isEmpty() || m_xml.text().contains(u"<!ENTITY"))
        return fail(QStringLiteral("documents declaring entities are refused"));
    return true;
}

// Moves to the next start or end tag, skipping blanks, comments and processing instructions.
// Invalid is returned only after fail() has stored a message, so callers just pass false on. Since
// child values consume their own end tags, an EndElement from here closes the container being
// read.
QXmlStreamReader::TokenType PlistXmlReader::nextElement()
{
    for (;;) {
        const auto token = m_xml.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            return token;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            continue;
        case QXmlStreamReader::Characters:
            if (m_xml.isWhitespace())
                continue;
            fail(QStringLiteral("unexpected text \"%1\"").arg(m_xml.text().left(40)));
            return QXmlStreamReader::Invalid;
        case QXmlStreamReader::EntityReference:
            fail(QStringLiteral("entity references are not accepted"));
            return QXmlStreamReader::Invalid;
        case QXmlStreamReader::Invalid:
            fail(m_xml.errorString());
            return QXmlStreamReader::Invalid;
        default:
            fail(QStringLiteral("unexpected end of document"));
            return QXmlStreamReader::Invalid;
        }
    }
}

bool PlistXmlReader::readText(QString *out)
{
    // Character data only; any nested element or entity reference is a fault.
    QString text;
    for (;;) {
        const auto token = m_xml.readNext();
        switch (token) {
        case QXmlStreamReader::Characters:
            // Text may arrive in several pieces, for example around a comment: "ab<!-- x -->cd" is
            // gathered as "abcd". With no piece at all the text stays null, which the callers turn
            // into an empty one where it matters.
            text += m_xml.text();
            continue;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            continue;
        case QXmlStreamReader::EndElement:
            *out = text;
            return true;
        case QXmlStreamReader::StartElement:
            return fail(QStringLiteral("unexpected element <%1> inside text").arg(m_xml.name()));
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("entity references are not accepted"));
        case QXmlStreamReader::Invalid:
            return fail(m_xml.errorString());
        default:
            return fail(QStringLiteral("unexpected end of document"));
        }
    }
}

bool PlistXmlReader::readValue(int depth, QVariant *out)
{
    // Copied because readText() moves the parser on, after which its name() no longer belongs to
    // this element.
    const QString name = m_xml.name().toString();
    if (name == u"dict")
        return readDictionary(depth, out);
    if (name == u"array")
        return readArray(depth, out);

    // The remaining kinds are leaves, so their text is read before the name is examined. An
    // unknown element with children is therefore reported for its nested element, not for its
    // name.
    QString text;
    if (!readText(&text))
        return false;
    if (name == u"string") {
        *out = QVariant(text.isNull() ? QString(QLatin1String("")) : text);
        return true;
    }
    if (name == u"integer") {
        if (!parseInteger(text, out))
            return fail(QStringLiteral("bad integer \"%1\"").arg(text.left(40)));
        return true;
    }
    if (name == u"real") {
        double d = 0;
        if (!parseReal(text, &d))
            return fail(QStringLiteral("bad real number \"%1\"").arg(text.left(40)));
        *out = QVariant(d);
        return true;
    }
    if (name == u"true" || name == u"false") {
        if (!isBlank(text))
            return fail(QStringLiteral("<%1> must be empty").arg(name));
        *out = QVariant(name == u"true");
        return true;
    }
    if (name == u"date") {
        QDateTime date;
        if (!parseDate(text, &date))
            return fail(QStringLiteral("bad date \"%1\"").arg(text.left(40)));
        *out = QVariant(date);
        return true;
    }
    if (name == u"data") {
        QByteArray compact;
        compact.reserve(text.size());
        // Blanks are dropped here because the strict decoding below would refuse line breaks.
        for (QChar c : std::as_const(text)) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
                continue;
            // Must precede the narrowing to char, which would turn U+0141 into 0x41, a valid
            // base64 'A'.
            if (c.unicode() > 0x7f)
                return fail(QStringLiteral("bad base64 data"));
            compact.append(char(c.unicode()));
        }
        auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return fail(QStringLiteral("bad base64 data"));
        // A null result is replaced so that an empty element stays distinct from an absent value.
        QByteArray bytes = *decoded;
        *out = QVariant(bytes.isNull() ? QByteArray("") : bytes);
        return true;
    }
    return fail(QStringLiteral("unknown element <%1>").arg(name));
}

bool PlistXmlReader::readDictionary(int depth, QVariant *out)
{
    // Only containers are counted, and this bounds the recursion. With a limit of 2, an array
    // inside an array may hold texts, but a third nested array is refused.
    if (depth > m_limits.maxDepth)
        return fail(QStringLiteral("nesting deeper than %1 levels").arg(m_limits.maxDepth));
    QVariantMap map;
    for (;;) {
        auto token = nextElement();
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            return false;
        if (m_xml.name() != u"key")
            return fail(QStringLiteral("expected <key> in a dictionary, found <%1>").arg(m_xml.name()));
        QString key;
        if (!readText(&key))
            return false;
        token = nextElement();
        if (token == QXmlStreamReader::EndElement)
            return fail(QStringLiteral("key \"%1\" has no value").arg(key.left(40)));
        if (token != QXmlStreamReader::StartElement)
            return false;
        // Two keys in a row mean that the first has no value. Without this test readValue() would
        // report <key> as an unknown element, which says less about the fault.
        if (m_xml.name() == u"key")
            return fail(QStringLiteral("key \"%1\" has no value").arg(key.left(40)));
        QVariant value;
        if (!readValue(depth + 1, &value))
            return false;
        // When a key is repeated the last value wins.
        map.insert(key.isNull() ? QString(QLatin1String("")) : key, value);
    }
    *out = QVariant(map);
    return true;
}

bool PlistXmlReader::readArray(int depth, QVariant *out)
{
    if (depth > m_limits.maxDepth)
        return fail(QStringLiteral("nesting deeper than %1 levels").arg(m_limits.maxDepth));
    QVariantList list;
    for (;;) {
        const auto token = nextElement();
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            return false;
        // Caught here for a clearer message; readValue() would also refuse it, as an unknown
        // element.
        if (m_xml.name() == u"key")
            return fail(QStringLiteral("<key> outside of a dictionary"));
        QVariant value;
        if (!readValue(depth + 1, &value))
            return false;
        list.append(value);
    }
    *out = QVariant(list);
    return true;
}

// Takes surrounding blanks, an optional sign, and decimal or 0x digits. For "+0x1F" the sign is
// removed, the base becomes 16, and 1 * 16 + 15 gives 31.
bool PlistXmlReader::parseInteger(QStringView text, QVariant *out)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text = text.mid(1);
    }
    int base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays decimal and fails on the
    // 'x'.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return false;
    quint64 magnitude = 0;
    for (QChar c : text) {
        const int d = digitValue(c, base);
        if (d < 0)
            return false;
        // Checked before multiplying, since unsigned arithmetic would wrap silently. Sixteen
        // hexadecimal F digits just fit; a seventeenth is refused.
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(d)) / quint64(base))
            return false;
        magnitude = magnitude * quint64(base) + quint64(d);
    }
    return integerValue(negative, magnitude, out);
}

// Turns sign and magnitude into the narrowest rule both readers share: qint64 wherever the value
// fits, quint64 only for positive values above its maximum, and failure for negative ones below
// its minimum.
bool PlistXmlReader::integerValue(bool negative, quint64 magnitude, QVariant *out)
{
    constexpr quint64 int64Max = quint64(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > int64Max + 1)
            return false;
        // The minimum is a separate case because its magnitude, 9223372036854775808, is one more
        // than a positive qint64 can hold and so cannot be converted first and negated afterwards.
        const qint64 v = magnitude == int64Max + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
        *out = QVariant::fromValue<qint64>(v);
    } else if (magnitude <= int64Max) {
        *out = QVariant::fromValue<qint64>(qint64(magnitude));
    } else {
        *out = QVariant::fromValue<quint64>(magnitude);
    }
    return true;
}

bool PlistXmlReader::parseReal(QStringView text, double *out)
{
    text = text.trimmed();
    // Ruling out the empty text also makes the access to body[0] below valid. The length cap
    // bounds the work spent on one number.
    if (text.isEmpty() || text.size() > 400)
        return false;
    const QString lower = text.toString().toLower();
    bool negative = false;
    QStringView body = lower;
    if (body[0] == u'+' || body[0] == u'-') {
        negative = body[0] == u'-';
        body = body.mid(1);
    }
    if (body == u"nan") {
        *out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (body == u"inf" || body == u"infinity") {
        *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // Plain decimal notation only, read independently of the process locale.
    QByteArray ascii;
    // std::from_chars takes a leading minus but no plus, so the sign was removed above and only a
    // minus is put back.
    ascii.reserve(body.size() + 1);
    if (negative)
        ascii.append('-');
    for (QChar c : body) {
        const char16_t u = c.unicode();
        // Of the letters only 'e' passes, lowercased earlier, so from_chars cannot meet its own
        // spellings of infinity or NaN, nor hexadecimal digits.
        if (!((u >= u'0' && u <= u'9') || u == u'.' || u == u'e' || u == u'+' || u == u'-'))
            return false;
        ascii.append(char(u));
    }
    double v = 0;
    const char *begin = ascii.constData();
    const char *end = begin + ascii.size();
    const auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
    // The whole text has to be used: "1.2.3" stops at the second point and is refused.
    if (ptr != end)
        return false;
    if (ec == std::errc::result_out_of_range) {
        // Overflow goes to infinity, underflow to zero, as the usual readers do.
        const bool bigExponent = ascii.contains('e') && !ascii.contains("e-");
        v = bigExponent ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                        : (negative ? -0.0 : 0.0);
    } else if (ec != std::errc()) {
        // Still needed after the test of ptr: for a lone "+" nothing is left to parse, so ptr
        // equals end although no number was found.
        return false;
    }
    *out = v;
    return true;
}

bool PlistXmlReader::parseDate(QStringView text, QDateTime *out)
{
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    text = text.trimmed();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size is tested first, which keeps the fixed positions below within the text. The
    // shortest form accepted, such as 2024-01-31T10:20:30Z, has exactly 20 characters.
    if (text.size() < 20 || !readDigits(text, 4, &year) || text[4] != u'-' || !readDigits(text.mid(5), 2, &month)
        || text[7] != u'-' || !readDigits(text.mid(8), 2, &day) || text[10] != u'T'
        || !readDigits(text.mid(11), 2, &hour) || text[13] != u':' || !readDigits(text.mid(14), 2, &minute)
        || text[16] != u':' || !readDigits(text.mid(17), 2, &second))
        return false;
    QStringView rest = text.mid(19);
    int msec = 0;
    if (rest.startsWith(u'.')) {
        rest = rest.mid(1);
        int digits = 0;
        int scale = 100;
        while (!rest.isEmpty() && digitValue(rest[0], 10) >= 0) {
            // The first three digits give milliseconds and later ones are cut off, not rounded:
            // ".25" adds 200 and 50, while ".1239" gives 123.
            if (digits < 3) {
                msec += digitValue(rest[0], 10) * scale;
                scale /= 10;
            }
            ++digits;
            rest = rest.mid(1);
        }
        // A point without digits is a fault, and so is a fraction of more than 32 digits.
        if (digits == 0 || digits > 32)
            return false;
    }
    // Nothing but the Z may remain, so offsets such as +01:00 are refused and the time can be
    // taken as UTC.
    if (rest != u"Z")
        return false;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    // Fields of the right width can still name no real moment, such as month 13 or second 60.
    if (!date.isValid() || !time.isValid())
        return false;
    *out = QDateTime(date, time, Qt::UTC);
    return out->isValid();
}
