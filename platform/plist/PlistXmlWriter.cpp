/*
 * Turns a QVariant tree into XML property list text, appended piece by piece to a byte buffer that
 * the caller owns. write() frames the value with the header and footer and lets writeValue()
 * recurse, with `indent` serving both as the tab count and as the nesting depth. Strings and map
 * keys pass through writeText(), which escapes them or refuses them. A failure stores its message
 * once, and each enclosing container then puts its own step in front of m_where as the recursion
 * unwinds. Bytes appended before a failure stay in the buffer, so after a false return the output
 * must be thrown away.
 */
#include "platform/plist/PlistXmlWriter.h"

#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";
// A multiple of 4, so a line break never splits a base64 group: 68 characters are 17 groups, or 51
// bytes of data.
constexpr int kDataLineLength = 68;
// Nesting beyond this is refused rather than risking the stack.
constexpr int kMaxDepth = 1024;

// NaN and the infinities get fixed spellings. Zero is handled apart so that its sign survives:
// -0.0 compares equal to 0, and only signbit() tells them apart. Other values take the fewest
// digits that read back as the same double, so 0.1 stays "0.1".
QString formatReal(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (d == 0)
        return std::signbit(d) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// Only the pointer is kept: the buffer must outlive the writer, and whatever it already holds
// stays in front of the new output.
PlistXmlWriter::PlistXmlWriter(QByteArray *out)
    : m_out(out)
{
}

void PlistXmlWriter::beginDocument()
{
    // sizeof counts the terminating NUL of the literal, which must not end up in the document.
    m_out->append(kHeader, qsizetype(sizeof(kHeader) - 1));
}

void PlistXmlWriter::endDocument()
{
    m_out->append(kFooter, qsizetype(sizeof(kFooter) - 1));
}

// An empty result can only mean failure, since a successful one holds at least the header and
// footer. writeFileAtomically() relies on this.
QByteArray PlistXmlWriter::write(const QVariant &value, QString *error)
{
    QByteArray out;
    out.reserve(1024);
    PlistXmlWriter writer(&out);
    writer.beginDocument();
    if (!writer.writeValue(value, 0)) {
        // Both texts go into one arg() call, so a "%2" inside a dictionary key is not taken for a
        // placeholder. For a fault at the root m_where is empty and the message reads "the value
        // is ...".
        if (error) {
            *error = QStringLiteral("cannot write property list: the value%1 %2")
                         .arg(writer.m_where, writer.m_error);
        }
        return QByteArray();
    }
    writer.endDocument();
    if (error)
        error->clear();
    return out;
}

bool PlistXmlWriter::fail(const QString &message)
{
    // The first message wins, as it comes from the innermost fault.
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

void PlistXmlWriter::writeIndent(int indent)
{
    m_out->append(qsizetype(indent), '\t');
}

// Appends nothing when it returns false, because the slow path collects into its own string first.
// The caller's opening tag is already in the buffer by then.
bool PlistXmlWriter::writeText(const QString &text)
{
    // Most texts (names, dates, ids) hold nothing to escape or refuse: written as they are,
    // plain ASCII ones (most paths) byte for byte without a converted copy.
    bool ascii = true;
    // all_of stops at the first character that is not plain, so `ascii` describes the whole text
    // only when `plain` is true. That is why it is tested only together with `plain`. A CR counts
    // as not plain and takes the slow path.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [&ascii](QChar c) {
        const char16_t u = c.unicode();
        ascii = ascii && u < 0x80;
        return (u >= 0x20 || u == u'\t' || u == u'\n') && u != u'&' && u != u'<' && u != u'>' && !QChar::isSurrogate(u)
               && u != 0xFFFE && u != 0xFFFF;
    });
    if (plain && ascii) {
        // One UTF-16 unit becomes exactly one byte here, so the final size is known up front and
        // the loop fills the whole extension.
        const qsizetype at = m_out->size();
        m_out->resize(at + text.size());
        char *to = m_out->data() + at;
        for (const QChar c : text)
            *to++ = char(c.unicode());
        return true;
    }
    if (plain) {
        m_out->append(text.toUtf8());
        return true;
    }
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        switch (u) {
        case u'&': escaped += u"&amp;"; continue;
        case u'<': escaped += u"&lt;"; continue;
        case u'>': escaped += u"&gt;"; continue;
        case u'\r': escaped += u"&#13;"; continue; // a raw CR would read back as LF
        case u'\t':
        case u'\n':
            escaped += c;
            continue;
        default:
            break;
        }
        if (u < 0x20 || u == 0xFFFE || u == 0xFFFF)
            return fail(QStringLiteral("holds the control character U+%1, which XML cannot carry")
                            .arg(int(u), 4, 16, QLatin1Char('0')));
        // Both halves of a pair are copied in one step, and ++i keeps the low half from being seen
        // again as unpaired. D83D DE00 thus reaches toUtf8() together and becomes one four-byte
        // sequence.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            escaped += c;
            escaped += text[++i];
            continue;
        }
        if (c.isSurrogate())
            return fail(QStringLiteral("holds an unpaired surrogate"));
        escaped += c;
    }
    m_out->append(escaped.toUtf8());
    return true;
}

namespace {

template <typename Integer>
void appendInteger(QByteArray *out, Integer value)
{
    // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters.
    // to_chars adds no terminator, so the length comes from the returned end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out->append("<integer>", 9);
    out->append(digits, qsizetype(end - digits));
    out->append("</integer>\n", 11);
}

} // namespace

// An empty container is complete after this call, so closeContainer() must not follow it.
void PlistXmlWriter::openContainer(const char *tag, bool empty, int indent)
{
    writeIndent(indent);
    m_out->append('<');
    m_out->append(tag);
    m_out->append(empty ? "/>\n" : ">\n");
}

void PlistXmlWriter::closeContainer(const char *tag, int indent)
{
    writeIndent(indent);
    m_out->append("</", 2);
    m_out->append(tag);
    m_out->append(">\n", 2);
}

// The key goes out raw, so it suits fixed names only; writeValue() sends map keys through
// writeText() instead.
void PlistXmlWriter::writeKey(const char *key, int indent)
{
    writeIndent(indent);
    m_out->append("<key>", 5);
    m_out->append(key);
    m_out->append("</key>\n", 7);
}

bool PlistXmlWriter::writeString(const QString &text, int indent)
{
    writeIndent(indent);
    m_out->append("<string>", 8);
    if (!writeText(text))
        return false;
    m_out->append("</string>\n", 10);
    return true;
}

void PlistXmlWriter::writeData(const QByteArray &bytes, int indent)
{
    const QByteArray encoded = bytes.toBase64();
    writeIndent(indent);
    m_out->append("<data>\n", 7);
    // 60 bytes encode to 80 characters, giving lines of 68 and 12. Empty data skips the loop and
    // leaves just the two tags.
    for (qsizetype at = 0; at < encoded.size(); at += kDataLineLength) {
        writeIndent(indent);
        m_out->append(encoded.constData() + at, std::min<qsizetype>(kDataLineLength, encoded.size() - at));
        m_out->append('\n');
    }
    writeIndent(indent);
    m_out->append("</data>\n", 8);
}

bool PlistXmlWriter::writeDate(const QDateTime &value, int indent)
{
    // Converted before the range check, because the shift to UTC can move a date into another
    // year. The check comes before any output, so a refused date leaves the buffer unchanged.
    const QDateTime date = value.toUTC();
    if (!date.isValid() || date.date().year() < 0 || date.date().year() > 9999)
        return fail(QStringLiteral("holds a date outside years 0 to 9999"));
    writeIndent(indent);
    // yyyy-MM-ddTHH:mm:ssZ, put together by hand: a version list holds several dates, and
    // the calendar's general formatter costs more than the rest of the list.
    const QDate day = date.date();
    const QTime time = date.time();
    char text[] = "<date>0000-00-00T00:00:00Z</date>\n";
    // Fills a field from its last digit backwards, with leading zeros: put(11, 7, 2) writes '7' at
    // 12, then '0' at 11. Positions count from the start of the template, where "<date>" takes 0
    // to 5. Values must fit their digits, which the year check ensures for the widest field.
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(6, day.year(), 4);
    put(11, day.month(), 2);
    put(14, day.day(), 2);
    put(17, time.hour(), 2);
    put(20, time.minute(), 2);
    put(23, time.second(), 2);
    m_out->append(text, qsizetype(sizeof(text) - 1));
    return true;
}

bool PlistXmlWriter::writeValue(const QVariant &value, int indent)
{
    using PlistValue::Kind;
    // The root has depth 0, so a value at depth 1024 is still written and one at 1025 is refused.
    if (indent > kMaxDepth)
        return fail(QStringLiteral("nesting deeper than %1 levels").arg(kMaxDepth));
    const Kind kind = PlistValue::kindOf(value);
    switch (kind) {
    case Kind::Bool:
        writeIndent(indent);
        m_out->append(value.toBool() ? "<true/>\n" : "<false/>\n");
        return true;
    // Signed and unsigned kinds are kept apart because neither 64-bit type covers the other: -1
    // needs the signed path, 18446744073709551615 the unsigned one.
    case Kind::Int32:
    case Kind::Int64:
        writeIndent(indent);
        appendInteger(m_out, value.toLongLong());
        return true;
    case Kind::UInt32:
    case Kind::UInt64:
        writeIndent(indent);
        appendInteger(m_out, value.toULongLong());
        return true;
    case Kind::Double:
        writeIndent(indent);
        m_out->append("<real>" + formatReal(value.toDouble()).toLatin1() + "</real>\n");
        return true;
    case Kind::String:
        return writeString(value.toString(), indent);
    case Kind::Data:
        writeData(value.toByteArray(), indent);
        return true;
    case Kind::Date:
        return writeDate(value.toDateTime(), indent);
    case Kind::Array: {
        const QVariantList list = value.toList();
        openContainer("array", list.isEmpty(), indent);
        if (list.isEmpty())
            return true;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!writeValue(list.at(i), indent + 1)) {
                // Inner steps are already in m_where, so prepending yields the path from the root:
                // item 2 under key "a" ends as ["a"][2].
                m_where.prepend(QStringLiteral("[%1]").arg(i));
                return false;
            }
        }
        closeContainer("array", indent);
        return true;
    }
    case Kind::Dictionary: {
        const QVariantMap map = value.toMap();
        openContainer("dict", map.isEmpty(), indent);
        if (map.isEmpty())
            return true;
        // QVariantMap iterates in ascending key order, so equal maps give identical text.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            writeIndent(indent + 1);
            m_out->append("<key>");
            bool ok = writeText(it.key());
            if (ok) {
                m_out->append("</key>\n");
                ok = writeValue(it.value(), indent + 1);
            }
            if (!ok) {
                // Reached for a bad key as well as a bad value. The key is cut to 64 characters to
                // keep the message readable.
                m_where.prepend(QStringLiteral("[\"%1\"]").arg(it.key().left(64)));
                return false;
            }
        }
        closeContainer("dict", indent);
        return true;
    }
    // Absent and null entries fail the whole write rather than being dropped silently.
    case Kind::Absent:
    case Kind::Null:
    case Kind::Unsupported:
        break;
    }
    return fail(QStringLiteral("is %1, which a property list cannot carry")
                    .arg(QString::fromLatin1(PlistValue::kindName(kind))));
}
