/*
 * Reads a PROPFIND reply in one forward pass and flattens it into entries for the requested item
 * and its direct children. Values climb through buffers as elements close: collected text goes
 * into the current propstat, a propstat with status 200 is merged into the current response, and a
 * response whose href fits joins the entries. The href and number parsers are static and keep no
 * state, while parse() replaces the entries and error of the call before.
 */
#include "kit/filemanagers/RVWebDAVMultistatus.h"

#include <QLocale>
#include <QSet>
#include <QTimeZone>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstring>

namespace {

const QString kDAV = QStringLiteral("DAV:");
// Counts open elements, the root included: the 33rd nested one is refused.
constexpr int kMaxDepth = 32;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One percent-encoded component into text; null on a bad escape or bytes that are not UTF-8.
std::optional<QString> decodeComponent(QStringView encoded)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    const QByteArray raw = encoded.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
        // passes.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int high = hexValue(raw.at(i + 1));
        const int low = hexValue(raw.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Decoded only once all bytes are gathered, because one character may span several escapes:
    // "%C3%A9" is the two bytes of "é". Stateless makes a sequence cut off at the end an error
    // instead of holding it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The code of a status line such as "HTTP/1.1 200 OK"; 0 when there is none.
int statusCode(const QString &line)
{
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    if (parts.size() < 2)
        return 0;
    bool ok = false;
    const int code = parts.at(1).toInt(&ok);
    return ok ? code : 0;
}

// An HTTP date ("Mon, 14 Dec 2026 16:06:03 GMT"); invalid when it is not one.
QDateTime httpDate(const QString &text)
{
    // The C locale keeps day and month names English whatever the user's language. "GMT" is
    // matched as plain text, so the result starts out in local time; setTimeZone() then keeps the
    // clock reading and labels it UTC.
    QDateTime date = QLocale::c().toDateTime(text.trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (date.isValid())
        date.setTimeZone(QTimeZone::utc());
    return date;
}

} // namespace

std::optional<uint64_t> RVWebDAVMultistatus::parseUInt64(QStringView text)
{
    text = text.trimmed();
    // The largest value, 18446744073709551615, has 20 digits; longer text is refused even when the
    // extra digits are leading zeros.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const uint64_t digit = uint64_t(c.unicode() - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. At value
        // 1844674407370955161, digit 5 gives the limit 1844674407370955161 and passes, while digit
        // 6 gives 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QStringList> RVWebDAVMultistatus::hrefComponents(const QString &href)
{
    QStringView path(href);
    path = path.trimmed();
    for (const char *scheme : {"https://", "http://"}) {
        if (path.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) {
            const QStringView rest = path.mid(qsizetype(strlen(scheme)));
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            path = slash < 0 ? QStringView(u"/") : rest.mid(slash);
            break;
        }
    }
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('?')) || path.contains(QLatin1Char('#')))
        return std::nullopt;
    QStringList components;
    // Split before decoding, so an escaped slash stays inside its component and is refused below
    // instead of making a new level: "/a%2Fb" gives null, not "a" and "b". Skipping empty parts
    // makes "/a/b/" and "/a//b" equal.
    for (const QStringView segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const std::optional<QString> name = decodeComponent(segment);
        if (!name || *name == QLatin1String(".") || *name == QLatin1String("..") || name->contains(QLatin1Char('/'))
            || name->contains(QChar(0)))
            return std::nullopt;
        components.append(*name);
    }
    return components;
}

// Drops what was read so far, so that the first part of a broken reply cannot be taken for a whole
// listing.
bool RVWebDAVMultistatus::fail(const QString &error)
{
    m_entries.clear();
    m_error = error;
    return false;
}

// The pointer goes into m_entries, so the next parse() on this object invalidates it.
const RVWebDAVMultistatus::Entry *RVWebDAVMultistatus::self() const
{
    for (const Entry &entry : m_entries)
        if (entry.isSelf)
            return &entry;
    return nullptr;
}

// True does not promise entries: when the hrefs name other places, the list stays empty and self()
// is null.
bool RVWebDAVMultistatus::parse(const QByteArray &body, const QStringList &requested)
{
    m_entries.clear();
    m_error.clear();
    if (body.size() > kMaxBodySize)
        return fail(QStringLiteral("The reply is too large"));

    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(true);

    // What the reader is inside of, by local name (DAV: elements only; others are "").
    QStringList stack;
    bool sawMultistatus = false;
    QSet<QString> seenNames;
    bool seenSelf = false;

    // The response being read.
    QString href;
    int responseStatus = 0;
    // Kept apart from `values` because a propstat's status may follow its properties: whether they
    // count is known only when it closes.
    Entry propstatValues;
    Entry values;
    bool propstatCollection = false;
    QString propstatStatus;
    QString text;
    bool collecting = false;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("The reply declares a document type"));
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= kMaxDepth)
                return fail(QStringLiteral("The reply nests too deeply"));
            // Elements of other namespaces are pushed as "" to keep the stack balanced, yet they
            // match no name below, neither as element nor as parent.
            const QString name = xml.namespaceUri() == kDAV ? xml.name().toString() : QString();
            const QString parent = stack.isEmpty() ? QString() : stack.last();
            if (stack.isEmpty()) {
                if (name != QLatin1String("multistatus"))
                    return fail(QStringLiteral("The reply is not a multi-status document"));
                sawMultistatus = true;
            } else if (name == QLatin1String("response") && parent == QLatin1String("multistatus")) {
                if (m_entries.size() >= kMaxEntries)
                    return fail(QStringLiteral("The reply lists too many items"));
                href.clear();
                responseStatus = 0;
                values = Entry();
            } else if (name == QLatin1String("propstat") && parent == QLatin1String("response")) {
                propstatValues = Entry();
                propstatCollection = false;
                propstatStatus.clear();
            } else if (name == QLatin1String("collection") && parent == QLatin1String("resourcetype")) {
                propstatCollection = true;
            }
            // Worked out anew at each start tag: a child element inside a value switches
            // collecting off, and the value is then ignored when its own element closes.
            collecting = !name.isEmpty()
                         && ((parent == QLatin1String("response") && (name == QLatin1String("href") || name == QLatin1String("status")))
                             || (parent == QLatin1String("propstat") && name == QLatin1String("status"))
                             || (parent == QLatin1String("prop")
                                 && (name == QLatin1String("getcontentlength") || name == QLatin1String("getlastmodified")
                                     || name == QLatin1String("quota-available-bytes")
                                     || name == QLatin1String("quota-used-bytes"))));
            text.clear();
            stack.append(name);
            break;
        }
        case QXmlStreamReader::Characters:
            if (collecting) {
                // Text may arrive in several pieces, so the cap applies to their sum.
                if (text.size() + xml.text().size() > kMaxTextSize)
                    return fail(QStringLiteral("A value in the reply is too long"));
                text.append(xml.text());
            }
            break;
        case QXmlStreamReader::EndElement: {
            if (stack.isEmpty())
                return fail(QStringLiteral("The reply is not well formed"));
            const QString name = stack.takeLast();
            const QString parent = stack.isEmpty() ? QString() : stack.last();
            if (collecting) {
                if (name == QLatin1String("href") && parent == QLatin1String("response"))
                    href = text;
                else if (name == QLatin1String("status") && parent == QLatin1String("response"))
                    responseStatus = statusCode(text);
                else if (name == QLatin1String("status") && parent == QLatin1String("propstat"))
                    propstatStatus = text;
                else if (name == QLatin1String("getcontentlength"))
                    propstatValues.contentLength = parseUInt64(text);
                else if (name == QLatin1String("getlastmodified"))
                    propstatValues.lastModified = httpDate(text);
                else if (name == QLatin1String("quota-available-bytes"))
                    propstatValues.quotaAvailable = parseUInt64(text);
                else if (name == QLatin1String("quota-used-bytes"))
                    propstatValues.quotaUsed = parseUInt64(text);
                collecting = false;
            }
            if (name == QLatin1String("propstat") && parent == QLatin1String("response")) {
                // Only the properties the server found count.
                if (statusCode(propstatStatus) == 200) {
                    if (propstatCollection)
                        values.isCollection = true;
                    // Merged one by one and only where present, so a second propstat with status
                    // 200 does not erase what an earlier one gave.
                    if (propstatValues.contentLength)
                        values.contentLength = propstatValues.contentLength;
                    if (propstatValues.lastModified.isValid())
                        values.lastModified = propstatValues.lastModified;
                    if (propstatValues.quotaAvailable)
                        values.quotaAvailable = propstatValues.quotaAvailable;
                    if (propstatValues.quotaUsed)
                        values.quotaUsed = propstatValues.quotaUsed;
                }
            } else if (name == QLatin1String("response") && parent == QLatin1String("multistatus")) {
                // This break and those below leave the switch, not the loop: the response is
                // skipped and reading goes on. A status of 0 passes, since a response may carry
                // its status in its propstats instead.
                if (responseStatus != 0 && (responseStatus < 200 || responseStatus > 299))
                    break;
                const std::optional<QStringList> components = hrefComponents(href);
                if (!components)
                    break;
                // With "dav", "docs" requested, "/dav/docs/" is the item itself and
                // "/dav/docs/a%20b" the child "a b"; "/dav/docs/x/y" is too deep and
                // "/dav/other/z" fails the prefix comparison.
                if (*components == requested) {
                    if (seenSelf)
                        break;
                    seenSelf = true;
                    values.isSelf = true;
                    values.name.clear();
                    m_entries.push_back(values);
                } else if (components->size() == requested.size() + 1
                           && std::equal(requested.begin(), requested.end(), components->begin())) {
                    const QString child = components->last();
                    // The first response for a name wins, so the names of the children are unique.
                    if (seenNames.contains(child))
                        break;
                    seenNames.insert(child);
                    values.isSelf = false;
                    values.name = child;
                    m_entries.push_back(values);
                }
            }
            break;
        }
        default:
            break;
        }
    }
    // An error makes atEnd() true, so a reply cut off midway leaves the loop quietly and is
    // noticed only here.
    if (xml.hasError())
        return fail(QStringLiteral("The reply is not well formed: %1").arg(xml.errorString()));
    if (!sawMultistatus)
        return fail(QStringLiteral("The reply is not a multi-status document"));
    return true;
}
