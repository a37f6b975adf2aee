/*
 * Parses the strict subset of XML property lists that it expects in one forward walk over the
 * bytes. A Reader matches the fixed header, then value() picks a branch by the literal tag and
 * recurses through dictionary() and array(), while the leaf parsers consume their own closing
 * tags. The first mismatch returns false through all levels, and read() then gives an invalid
 * QVariant and drops whatever was built. Decoded keys are shared between documents on the same
 * thread. Results have to equal those of the general reader, so a change in what is accepted must
 * be checked against PlistXmlReader.
 */
#include "platform/plist/PlistXmlFastReader.h"

#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PlistXmlReader.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// These are compared byte for byte: a header with other quotes or spacing is declined even where
// its meaning is the same.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kDoctype[] =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
constexpr char kPlistOpen[] = "<plist version=\"1.0\">";
constexpr char kPlistClose[] = "</plist>";

// Dictionary keys repeat from one document to the next: each thread keeps the texts of the
// last few it met, so that a key costs a comparison instead of a new text.
class KeyCache {
public:
    QString text(const char *bytes, size_t size)
    {
        // The raw bytes are compared, so a hit needs no decoding. The list is short enough for a
        // linear search.
        for (const auto &[raw, text] : m_keys)
            if (raw.size() == size && std::memcmp(raw.data(), bytes, size) == 0)
                return text;
        QString made = QString::fromUtf8(bytes, qsizetype(size));
        // The first 64 keys of at most 64 bytes stay and none is evicted; later ones are decoded
        // at each use. This bounds the memory a thread holds, whatever keys the input brings.
        if (m_keys.size() < kKept && size <= kLongestKept)
            m_keys.emplace_back(std::string(bytes, size), made);
        return made;
    }

private:
    static constexpr size_t kKept = 64;
    static constexpr size_t kLongestKept = 64;
    std::vector<std::pair<std::string, QString>> m_keys;
};

// A cursor over bytes it does not own: the array given to the constructor must outlive it. A
// failed step may leave the cursor in the middle of an element, which is harmless because any
// false ends the whole reading.
class Reader {
public:
    explicit Reader(const QByteArray &data)
        : m_at(data.constData()), m_end(data.constData() + data.size())
    {
    }

    // The declaration and the DOCTYPE may be missing, but the plist tag may not. Blanks are
    // skipped only after a matched part, so a document that starts with a blank is declined.
    bool document(QVariant *out)
    {
        if (take(kDeclaration))
            skipBlanks();
        if (take(kDoctype))
            skipBlanks();
        if (!take(kPlistOpen))
            return false;
        skipBlanks();
        if (!value(1, out))
            return false;
        skipBlanks();
        if (!take(kPlistClose))
            return false;
        skipBlanks();
        // Anything left after the closing tag and its blanks, even a comment, declines the
        // document.
        return m_at == m_end;
    }

private:
    // True, past it, when the input continues with `literal`.
    template <size_t N>
    bool take(const char (&literal)[N])
    {
        // N counts the literal's terminating zero: "<dict>" has N = 7 and a length of 6.
        constexpr size_t length = N - 1;
        // The remaining size is tested first, so that memcmp does not read past the end of the
        // input.
        if (size_t(m_end - m_at) < length || std::memcmp(m_at, literal, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    // Blanks between elements. A carriage return is left for the general reader, which
    // applies XML's line-end rules.
    void skipBlanks()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n'))
            ++m_at;
    }

    bool value(int depth, QVariant *out)
    {
        // The root value has depth 1 and leaves count as well, so a text inside 16 nested arrays
        // would be at depth 17 and is declined. The test also bounds the recursion.
        if (depth > PlistXmlFastReader::kMaxDepth)
            return false;
        // Each literal includes its closing '>', so none is a prefix of another and the order of
        // these tests affects speed, not the result.
        if (take("<dict>"))
            return dictionary(depth, out);
        if (take("<array>"))
            return array(depth, out);
        if (take("<string>")) {
            QString text;
            if (!characters(&text) || !take("</string>"))
                return false;
            *out = QVariant(std::move(text));
            return true;
        }
        if (take("<integer>"))
            return integer(out);
        if (take("<date>"))
            return date(out);
        if (take("<data>"))
            return data(out);
        if (take("<true/>")) {
            *out = QVariant(true);
            return true;
        }
        if (take("<false/>")) {
            *out = QVariant(false);
            return true;
        }
        if (take("<dict/>")) {
            *out = QVariant(QVariantMap());
            return true;
        }
        if (take("<array/>")) {
            *out = QVariant(QVariantList());
            return true;
        }
        return false;
    }

    bool dictionary(int depth, QVariant *out)
    {
        QVariantMap map;
        for (;;) {
            skipBlanks();
            if (take("</dict>"))
                break;
            if (!take("<key>"))
                return false;
            const char *keyStart = m_at;
            QString plainKey;
            bool plain = true;
            // Looks for a key of plain printable ASCII, which can go to the cache as raw bytes.
            // References, control characters and non-ASCII bytes need the checks in characters().
            while (m_at < m_end && *m_at != '<') {
                const unsigned char c = static_cast<unsigned char>(*m_at);
                if (c < 0x20 || c >= 0x7F || c == '&' || c == '>') {
                    plain = false;
                    break;
                }
                ++m_at;
            }
            QString key;
            if (plain) {
                key = m_keys.text(keyStart, size_t(m_at - keyStart));
            } else {
                // Back to the start of the key, since characters() must see the part already
                // scanned too.
                m_at = keyStart;
                if (!characters(&key))
                    return false;
            }
            // Keys of escaped texts are the general reader's (and PlistTextEscape's) to decode.
            if (!take("</key>") || key.startsWith(QLatin1String(PlistTextEscape::kEscapedTextKey)))
                return false;
            skipBlanks();
            QVariant item;
            if (!value(depth + 1, &item))
                return false;
            // A repeated key replaces the earlier value, as in the general reader.
            map.insert(key, item);
        }
        // A dictionary that stands for an escaped text has a key starting with kEscapedTextKey,
        // refused above; every other value reads back as the general reader's.
        *out = QVariant(std::move(map));
        return true;
    }

    bool array(int depth, QVariant *out)
    {
        QVariantList list;
        for (;;) {
            skipBlanks();
            if (take("</array>"))
                break;
            QVariant item;
            if (!value(depth + 1, &item))
                return false;
            list.append(std::move(item));
        }
        *out = QVariant(std::move(list));
        return true;
    }

    // Text up to the next '<': clean UTF-8 of XML characters, with the four references the
    // writer makes. Never a null text.
    bool characters(QString *out)
    {
        const char *start = m_at;
        bool references = false;
        while (m_at < m_end && *m_at != '<') {
            const unsigned char c = static_cast<unsigned char>(*m_at);
            if (c < 0x80) {
                // '>' is left to the general reader (a "]]>" in text is a fault there).
                if ((c < 0x20 && c != '\t' && c != '\n') || c == '>' || c == 0x7F)
                    return false;
                if (c == '&')
                    references = true;
                ++m_at;
                continue;
            }
            if (!utf8Sequence())
                return false;
        }
        // The input ended before any '<', so the closing tag is missing.
        if (m_at >= m_end)
            return false;
        // Without references the checked bytes are already the text and can be decoded in place,
        // with no intermediate copy.
        if (!references) {
            *out = QString::fromUtf8(start, qsizetype(m_at - start));
            if (out->isNull())
                *out = QString(QLatin1String(""));
            return true;
        }
        std::string text;
        text.reserve(size_t(m_at - start));
        // Each reference is replaced once and its result is not looked at again: "&amp;lt;" gives
        // the text "&lt;", not "<".
        for (const char *p = start; p < m_at;) {
            if (*p != '&') {
                text.push_back(*p++);
                continue;
            }
            const size_t left = size_t(m_at - p);
            // Gives the reference's length on a match and 0 otherwise. Comparing with the bytes
            // left keeps a cut-off "&am" from being read past the end of the text.
            auto is = [&](const char *reference) {
                const size_t length = std::strlen(reference);
                return left >= length && std::memcmp(p, reference, length) == 0 ? length : size_t(0);
            };
            if (const size_t n = is("&amp;")) {
                text.push_back('&');
                p += n;
            } else if (const size_t n = is("&lt;")) {
                text.push_back('<');
                p += n;
            } else if (const size_t n = is("&gt;")) {
                text.push_back('>');
                p += n;
            } else if (const size_t n = is("&#13;")) {
                text.push_back('\r');
                p += n;
            } else {
                return false;
            }
        }
        *out = QString::fromUtf8(text.data(), qsizetype(text.size()));
        if (out->isNull())
            *out = QString(QLatin1String(""));
        return true;
    }

    // One well-formed UTF-8 sequence of a character XML allows (no surrogate, no overlong
    // form, nothing above U+10FFFF, neither U+FFFE nor U+FFFF); past it when so.
    bool utf8Sequence()
    {
        const unsigned char lead = static_cast<unsigned char>(*m_at);
        int length = 0;
        char32_t code = 0;
        // Leads 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong
        // forms, and those above 0xF4 would exceed U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (m_end - m_at < length)
            return false;
        // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82 to
        // 0x20AC, the euro sign.
        for (int i = 1; i < length; ++i) {
            const unsigned char next = static_cast<unsigned char>(m_at[i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs this length; anything lower is an overlong form. E0 80 80,
        // for example, decodes to 0, below 0x800.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
            return false;
        m_at += length;
        return true;
    }

    // The digits of <integer>, with an optional minus sign: what the writer makes.
    bool integer(QVariant *out)
    {
        bool negative = false;
        if (m_at < m_end && *m_at == '-') {
            negative = true;
            ++m_at;
        }
        quint64 magnitude = 0;
        const char *digits = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
            const quint64 d = quint64(*m_at - '0');
            // Tests before multiplying, as the product would wrap around. With 1844674407370955161
            // read so far, a last digit 5 gives exactly the 64-bit maximum, while 6 is refused.
            if (magnitude > (std::numeric_limits<quint64>::max() - d) / 10)
                return false;
            magnitude = magnitude * 10 + d;
            ++m_at;
        }
        // An unmoved cursor means there were no digits, as in an empty element or a lone minus
        // sign.
        if (m_at == digits || !take("</integer>"))
            return false;
        // Range and result type are decided by the general reader's own function, so both readers
        // give the same QVariant type for the same number.
        return PlistXmlReader::integerValue(negative, magnitude, out);
    }

    // YYYY-MM-DDTHH:MM:SSZ, in UTC, as the writer makes it.
    bool date(QVariant *out)
    {
        constexpr int kLength = 20;
        if (m_end - m_at < kLength)
            return false;
        const char *t = m_at;
        // Reads a fixed-width field at an offset from the start of the date. The length test above
        // covers every offset used, up to 19.
        auto number = [t](int at, int count, int *v) {
            int n = 0;
            for (int i = at; i < at + count; ++i) {
                if (t[i] < '0' || t[i] > '9')
                    return false;
                n = n * 10 + (t[i] - '0');
            }
            *v = n;
            return true;
        };
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!number(0, 4, &year) || t[4] != '-' || !number(5, 2, &month) || t[7] != '-' || !number(8, 2, &day) || t[10] != 'T'
            || !number(11, 2, &hour) || t[13] != ':' || !number(14, 2, &minute) || t[16] != ':' || !number(17, 2, &second)
            || t[19] != 'Z')
            return false;
        m_at += kLength;
        if (!take("</date>"))
            return false;
        // The pattern alone lets 2023-02-30 through; QDate and QTime refuse values that do not
        // exist.
        const QDate day_(year, month, day);
        const QTime time(hour, minute, second);
        if (!day_.isValid() || !time.isValid())
            return false;
        const QDateTime when(day_, time, Qt::UTC);
        if (!when.isValid())
            return false;
        *out = QVariant(when);
        return true;
    }

    // Base64 between blanks, as the writer breaks it into lines.
    bool data(QVariant *out)
    {
        QByteArray compact;
        const char *start = m_at;
        while (m_at < m_end && *m_at != '<')
            ++m_at;
        // The raw length is an upper bound, since blanks are only removed.
        compact.reserve(m_at - start);
        for (const char *p = start; p < m_at; ++p) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\n')
                continue;
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
                return false;
            compact.append(c);
        }
        if (!take("</data>"))
            return false;
        // The filter above lets '=' stand anywhere; the strict decoding refuses misplaced padding,
        // where a lenient one would return altered bytes.
        auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        // An empty element must give an empty array that is not null, as the general reader does.
        QByteArray bytes = std::move(*decoded);
        *out = QVariant(bytes.isNull() ? QByteArray("") : std::move(bytes));
        return true;
    }

    const char *m_at;
    const char *const m_end;
    static thread_local KeyCache m_keys;
};

// Lives as long as the thread, not the Reader, so keys met in one document serve the next without
// a lock.
thread_local KeyCache Reader::m_keys;

} // namespace

namespace PlistXmlFastReader {

QVariant read(const QByteArray &data)
{
    Reader reader(data);
    QVariant value;
    if (!reader.document(&value))
        return QVariant();
    return value;
}

} // namespace PlistXmlFastReader
