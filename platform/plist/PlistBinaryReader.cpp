/*
 * Decodes a binary property list into nested QVariants, treating each size, offset and reference
 * in the data as possibly wrong. read checks the header and trailer first, because the later
 * bounds checks build on the trailer's values, and then decodes recursively from the top object.
 * Objects refer to each other by number, and the offset table maps a number to a position.
 * Finished containers are cached, so shared ones are decoded once, while height and weight are
 * carried along to apply the depth and value limits to each use. The decoding state lives in
 * members, so one reader can't run two reads at the same time.
 */
#include "platform/plist/PlistBinaryReader.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr quint64 kHeaderSize = 8;
constexpr quint64 kTrailerSize = 32;
// Seconds between 1970-01-01 and 2001-01-01, the epoch of binary dates.
constexpr double kReferenceEpoch = 978307200.0;

} // namespace

PlistBinaryReader::PlistBinaryReader(const PropertyList::ReadLimits &limits)
    : m_limits(limits)
{
}

// Tests the name alone, so other format versions pass here and are refused by read with a message
// of their own.
bool PlistBinaryReader::looksBinary(const QByteArray &data)
{
    return data.startsWith("bplist");
}

// Returns false so that callers can report and leave in one statement. The first message is kept.
bool PlistBinaryReader::fail(const QString &message)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("binary property list: ") + message;
    return false;
}

// Reads 1 to 8 bytes, most significant first: 01 2C gives 300. Comparing at with m_size before
// subtracting keeps the unsigned difference from wrapping. The bound is the whole file, so callers
// that must stay clear of the offset table check that themselves. On failure *out is left
// unchanged.
bool PlistBinaryReader::readBigEndian(quint64 at, unsigned size, quint64 *out) const
{
    if (size == 0 || size > 8 || at > m_size || m_size - at < size)
        return false;
    quint64 v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = (v << 8) | m_bytes[at + i];
    *out = v;
    return true;
}

bool PlistBinaryReader::readRef(quint64 at, quint64 *ref) const
{
    return readBigEndian(at, m_refSize, ref);
}

QVariant PlistBinaryReader::read(const QByteArray &data, QString *error)
{
    m_error.clear();
    m_reading.clear();
    m_containers.clear();
    m_bytes = reinterpret_cast<const uchar *>(data.constData());
    m_size = quint64(data.size());

    QVariant result;
    // The checks sit in a lambda so that each early return still reaches the cleanup below.
    const bool ok = [&]() {
        // A negative maxBytes means no limit.
        if (m_limits.maxBytes >= 0 && data.size() > m_limits.maxBytes)
            return fail(QStringLiteral("%1 bytes exceed the limit of %2 bytes").arg(data.size()).arg(m_limits.maxBytes));
        if (!data.startsWith("bplist"))
            return fail(QStringLiteral("missing bplist header"));
        if (!data.startsWith("bplist00"))
            return fail(QStringLiteral("unsupported format version \"%1\"")
                            .arg(QString::fromLatin1(data.mid(6, 2).toPercentEncoding())));
        // Header, one object byte and trailer make at least 41 bytes, so the trailer can be
        // located and read below without further checks.
        if (m_size < kHeaderSize + 1 + kTrailerSize)
            return fail(QStringLiteral("truncated (%1 bytes)").arg(m_size));

        const quint64 trailer = m_size - kTrailerSize;
        m_offsetSize = m_bytes[trailer + 6];
        m_refSize = m_bytes[trailer + 7];
        quint64 topObject = 0;
        readBigEndian(trailer + 8, 8, &m_objectCount);
        readBigEndian(trailer + 16, 8, &topObject);
        readBigEndian(trailer + 24, 8, &m_offsetTable);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail(QStringLiteral("bad offset or reference size in the trailer"));
        if (m_objectCount == 0 || topObject >= m_objectCount)
            return fail(QStringLiteral("bad object count or top object in the trailer"));
        // The table must start before the trailer, which also keeps the subtraction in the next
        // check from wrapping.
        if (m_offsetTable < kHeaderSize || m_offsetTable >= trailer)
            return fail(QStringLiteral("offset table outside of the data"));
        // The table must fit between its start and the trailer (no overflow: count is bounded first).
        if (m_objectCount > (trailer - m_offsetTable) / m_offsetSize)
            return fail(QStringLiteral("offset table runs past the trailer"));
        int height = 0;
        quint64 weight = 0;
        // The top object is at depth 1, so a maxDepth of 1 allows a flat container.
        return readObject(topObject, 1, &result, &height, &weight);
    }();

    // The bytes belong to the caller, so no pointer to them may remain. A failed read also leaves
    // its unfinished containers in m_reading.
    m_reading.clear();
    m_containers.clear();
    m_bytes = nullptr;
    m_size = 0;
    if (!ok) {
        if (error)
            *error = m_error;
        return QVariant();
    }
    if (error)
        error->clear();
    return result;
}

// Gives the length of a string, data block or container and moves *offset to its payload. Low bits
// 0 to 14 are the length itself; 15 announces an integer object. For 5F 11 01 2C, marker 11 means
// two bytes, the length is 300 and *offset moves on by 3.
bool PlistBinaryReader::readLength(quint64 *offset, quint8 low, quint64 *length)
{
    if (low != 0x0F) {
        *length = low;
        return true;
    }
    // The length follows as an integer object.
    if (*offset >= m_offsetTable)
        return fail(QStringLiteral("truncated length at offset %1").arg(*offset));
    const quint8 marker = m_bytes[*offset];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
        return fail(QStringLiteral("bad length marker at offset %1").arg(*offset));
    const unsigned size = 1u << (marker & 0x0F);
    quint64 v = 0;
    if (*offset + 1 > m_offsetTable || !readBigEndian(*offset + 1, size, &v) || *offset + 1 + size > m_offsetTable)
        return fail(QStringLiteral("truncated length at offset %1").arg(*offset));
    if (size == 8 && v > quint64(std::numeric_limits<qint64>::max()))
        return fail(QStringLiteral("negative length at offset %1").arg(*offset));
    *offset += 1 + size;
    *length = v;
    return true;
}

// Decodes object ref. depth is its level counted from the top. *height returns the container
// levels it spans, 0 for a plain value, and *weight the values it expands to, 1 for a plain value.
// The outputs are set only on success; a failure ends the whole read.
bool PlistBinaryReader::readObject(quint64 ref, int depth, QVariant *out, int *height, quint64 *weight)
{
    if (ref >= m_objectCount)
        return fail(QStringLiteral("object reference %1 out of range").arg(ref));
    // m_reading holds the containers now being decoded, from the top down to here. Meeting one
    // again is a cycle, which would otherwise recurse without end.
    if (m_reading.contains(ref))
        return fail(QStringLiteral("object %1 contains itself").arg(ref));
    if (const auto cached = m_containers.constFind(ref); cached != m_containers.constEnd()) {
        // A cached container may be reused deeper than where it was first read. With maxDepth 3,
        // one of height 3 met at depth 2 would reach level 2 + 3 - 1 = 4 and is refused.
        if (qint64(depth) + cached->height - 1 > m_limits.maxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(m_limits.maxDepth));
        *out = cached->value;
        *height = cached->height;
        *weight = cached->weight;
        return true;
    }

    quint64 offset = 0;
    if (!readBigEndian(m_offsetTable + ref * m_offsetSize, m_offsetSize, &offset))
        return fail(QStringLiteral("offset of object %1 unreadable").arg(ref));
    // This guarantees that the marker byte can be read and lies outside the header and the table.
    if (offset < kHeaderSize || offset >= m_offsetTable)
        return fail(QStringLiteral("object %1 at bad offset %2").arg(ref).arg(offset));

    const quint8 marker = m_bytes[offset];
    const quint8 high = marker >> 4;
    const quint8 low = marker & 0x0F;
    quint64 pos = offset + 1;
    // Bytes available to this object's payload (objects never overlap the offset table).
    auto available = [&](quint64 at, quint64 count) { return at <= m_offsetTable && m_offsetTable - at >= count; };
    QVariant value;
    int childHeight = 0;     // tallest child, for containers
    quint64 childWeight = 0; // values below this one
    // Adds up weights after each child so that decoding stops as soon as the limit is passed. A
    // shared container counts in full at each use: ten nested arrays, each naming the next one
    // twice, are decoded once each but weigh more than a thousand values.
    auto addChild = [&](int h, quint64 w) {
        childHeight = std::max(childHeight, h);
        childWeight += w;
        if (childWeight > m_limits.maxValues)
            return fail(QStringLiteral("more than %1 values").arg(m_limits.maxValues));
        return true;
    };

    switch (high) {
    case 0x0:
        if (marker == 0x08 || marker == 0x09) {
            value = QVariant(marker == 0x09);
            break;
        }
        return fail(QStringLiteral("unsupported object marker 0x%1 at offset %2")
                        .arg(marker, 2, 16, QLatin1Char('0')).arg(offset));
    // The low bits are a power of two: 0 to 4 mean 1, 2, 4, 8 or 16 bytes.
    case 0x1: {
        if (low > 4)
            return fail(QStringLiteral("bad integer size at offset %1").arg(offset));
        const unsigned size = 1u << low;
        if (!available(pos, size))
            return fail(QStringLiteral("truncated integer at offset %1").arg(offset));
        if (size == 16) {
            // 128-bit form: holds unsigned values above INT64_MAX (and sign-extended negatives).
            quint64 upper = 0, lower = 0;
            readBigEndian(pos, 8, &upper);
            readBigEndian(pos + 8, 8, &lower);
            if (upper == 0) {
                if (lower <= quint64(std::numeric_limits<qint64>::max()))
                    value = QVariant::fromValue<qint64>(qint64(lower));
                else
                    value = QVariant::fromValue<quint64>(lower);
            } else if (upper == ~quint64(0) && (lower >> 63) == 1) {
                value = QVariant::fromValue<qint64>(qint64(lower));
            } else {
                return fail(QStringLiteral("integer beyond 64 bits at offset %1").arg(offset));
            }
        } else {
            // One byte FF becomes 255, while eight bytes FF become -1 through the cast to qint64.
            quint64 v = 0;
            readBigEndian(pos, size, &v);
            // 1, 2 and 4 byte integers are unsigned, 8 byte integers are signed.
            value = QVariant::fromValue<qint64>(qint64(v));
        }
        break;
    }
    case 0x2: {
        if (low != 2 && low != 3)
            return fail(QStringLiteral("bad real size at offset %1").arg(offset));
        const unsigned size = 1u << low;
        if (!available(pos, size))
            return fail(QStringLiteral("truncated real at offset %1").arg(offset));
        quint64 bits = 0;
        readBigEndian(pos, size, &bits);
        if (size == 4) {
            // The bits are copied with memcpy because reading an integer through a float pointer
            // is undefined behaviour.
            const quint32 b32 = quint32(bits);
            float f = 0;
            std::memcpy(&f, &b32, sizeof f);
            value = QVariant(double(f));
        } else {
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            value = QVariant(d);
        }
        break;
    }
    case 0x3: {
        if (marker != 0x33 || !available(pos, 8))
            return fail(QStringLiteral("bad date at offset %1").arg(offset));
        quint64 bits = 0;
        readBigEndian(pos, 8, &bits);
        double seconds = 0;
        std::memcpy(&seconds, &bits, sizeof seconds);
        // Keep to dates QDateTime can hold with millisecond precision (years about -10000..10000).
        if (!std::isfinite(seconds) || std::fabs(seconds) > 3.2e11)
            return fail(QStringLiteral("date out of range at offset %1").arg(offset));
        // Shifts the date to the Unix epoch and rounds to whole milliseconds: 1.5 becomes
        // 978307201500, which is 1.5 seconds into 2001 UTC.
        const double msecs = std::round((seconds + kReferenceEpoch) * 1000.0);
        value = QVariant(QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC));
        break;
    }
    case 0x4:
    case 0x5:
    case 0x6: {
        quint64 count = 0;
        if (!readLength(&pos, low, &count))
            return false;
        // The length of a UTF-16 string counts code units, so a character outside the basic plane
        // counts as 2 and takes 4 bytes.
        const quint64 unit = high == 0x6 ? 2 : 1;
        // Bounding count first keeps count * unit from overflowing.
        if (count > m_offsetTable || !available(pos, count * unit))
            return fail(QStringLiteral("truncated data or string at offset %1").arg(offset));
        const char *start = reinterpret_cast<const char *>(m_bytes + pos);
        if (high == 0x4) {
            // This constructor copies, so the value outlives the input buffer.
            value = QVariant(QByteArray(start, qsizetype(count)));
        } else if (high == 0x5) {
            QString s = QString::fromLatin1(start, qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                if (m_bytes[pos + i] > 0x7f)
                    return fail(QStringLiteral("non-ASCII byte in an ASCII string at offset %1").arg(offset));
            }
            value = QVariant(s.isNull() ? QString(QLatin1String("")) : s);
        } else {
            QString s(qsizetype(count), Qt::Uninitialized);
            for (quint64 i = 0; i < count; ++i)
                s[qsizetype(i)] = QChar(char16_t((m_bytes[pos + 2 * i] << 8) | m_bytes[pos + 2 * i + 1]));
            value = QVariant(s);
        }
        break;
    }
    case 0x8: {
        // A keyed-archive reference: shown as the dictionary XML uses for it.
        const unsigned size = unsigned(low) + 1;
        quint64 uid = 0;
        if (size > 8 || !available(pos, size) || !readBigEndian(pos, size, &uid))
            return fail(QStringLiteral("bad UID at offset %1").arg(offset));
        QVariantMap map;
        map.insert(QStringLiteral("CF$UID"), uid <= quint64(std::numeric_limits<qint64>::max())
                                                 ? QVariant::fromValue<qint64>(qint64(uid))
                                                 : QVariant::fromValue<quint64>(uid));
        value = QVariant(map);
        break;
    }
    case 0xA:
    case 0xC:
    case 0xD: {
        quint64 count = 0;
        if (!readLength(&pos, low, &count))
            return false;
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(m_limits.maxDepth));
        const quint64 refs = high == 0xD ? 2 : 1;
        // Marked before any child is read, so that a reference back to this container is noticed.
        m_reading.insert(ref);
        // The first test bounds count, so the product in the second can't overflow. Once both
        // hold, the references can be read below without checking results.
        if (count > m_offsetTable / m_refSize || !available(pos, count * refs * m_refSize))
            return fail(QStringLiteral("truncated container at offset %1").arg(offset));
        if (high == 0xD) {
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                quint64 keyRef = 0, valueRef = 0;
                readRef(pos + i * m_refSize, &keyRef);
                // A dictionary stores its key references first, then its value references. With 3
                // entries and one-byte references, entry 1 has its key at pos + 1 and its value at
                // pos + 4.
                readRef(pos + (count + i) * m_refSize, &valueRef);
                QVariant key, item;
                int h = 0;
                quint64 w = 0;
                if (!readObject(keyRef, depth + 1, &key, &h, &w))
                    return false;
                if (key.typeId() != QMetaType::QString)
                    return fail(QStringLiteral("dictionary key is not a string at offset %1").arg(offset));
                // This overwrites the h and w of the key, so keys don't count towards the value
                // limit.
                if (!readObject(valueRef, depth + 1, &item, &h, &w) || !addChild(h, w))
                    return false;
                // If a key occurs twice, the later value replaces the earlier one.
                map.insert(key.toString(), item);
            }
            value = QVariant(map);
        } else {
            // Arrays and sets both become lists.
            QVariantList list;
            // The capacity reserved up front is capped; a longer list grows as its items are
            // actually decoded.
            list.reserve(qsizetype(std::min<quint64>(count, 4096)));
            for (quint64 i = 0; i < count; ++i) {
                quint64 itemRef = 0;
                readRef(pos + i * m_refSize, &itemRef);
                QVariant item;
                int h = 0;
                quint64 w = 0;
                if (!readObject(itemRef, depth + 1, &item, &h, &w) || !addChild(h, w))
                    return false;
                list.append(item);
            }
            value = QVariant(list);
        }
        // Off the current path again, the container may be named by a sibling without being taken
        // for a cycle, and that use is served from the cache.
        m_reading.remove(ref);
        m_containers.insert(ref, Decoded{value, childHeight + 1, childWeight + 1});
        *out = value;
        *height = childHeight + 1;
        *weight = childWeight + 1;
        return true;
    }
    default:
        return fail(QStringLiteral("unsupported object marker 0x%1 at offset %2")
                        .arg(marker, 2, 16, QLatin1Char('0')).arg(offset));
    }

    *out = value;
    *height = 0;
    *weight = 1;
    return true;
}
