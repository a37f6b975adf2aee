/*
 * Converts values between the PlistValue model and the types QtDBus can carry. Most kinds map
 * directly onto a D-Bus type; absent values, nulls, dates and text that is not valid Unicode
 * travel as a tagged (sv) structure. The public methods start the recursive encodeAt or decodeAt
 * at depth 0, and one ok flag runs through the recursion, so a failure at any depth voids the
 * entire result. Containers still in marshalled form go through decodeArgument, and tagged
 * structures through decodeTagged.
 */
#include "platform/dbus/RVDBusCodec.h"

#include "platform/files/RVFileName.h"

#include <QDBusMetaType>
#include <QDateTime>
#include <QStringList>

#include <mutex>

namespace {

// The tags are part of the wire format: a peer with other strings would have its values refused by
// decodeTagged.
const QString kTagDate = QStringLiteral("date");
const QString kTagAbsent = QStringLiteral("absent");
const QString kTagNull = QStringLiteral("null");
// A text that is not valid Unicode (a file name holding bytes that are not UTF-8, see
// platform/files/RVFileName.h) travels as ("text", <ay: the name's bytes>).
const QString kTagText = QStringLiteral("text");
const QString kEscapedKeyPrefix = QStringLiteral("$text:");

// D-Bus strings are UTF-8: a key holding escaped file-name bytes travels as
// "$text:<base64 of its bytes>".
QString encodedKey(const QString &key)
{
    // A plain key that happens to start with the prefix is escaped too, or decodedKey would take
    // its rest for base64. Thus "name" travels as it is, while "$text:a" becomes "$text:" followed
    // by the base64 of the whole key.
    if (!RVFileName::hasEscapes(key) && !key.startsWith(kEscapedKeyPrefix))
        return key;
    return kEscapedKeyPrefix + QString::fromLatin1(RVFileName::encode(key).toBase64());
}

QString decodedKey(const QString &key)
{
    if (!key.startsWith(kEscapedKeyPrefix))
        return key;
    return RVFileName::decode(QByteArray::fromBase64(key.mid(kEscapedKeyPrefix.size()).toLatin1()));
}

// The QDBusVariant wrapper gives the structure the signature (sv) whatever the payload's type, and
// decodeArgument checks for exactly that.
QVariant tagged(const QString &tag, const QVariant &payload)
{
    return QVariant::fromValue(RVDBusTaggedValue{tag, QDBusVariant(payload)});
}

} // namespace

// D-Bus structures carry no member names, so the order here must match operator>>. Registering the
// type with QtDBus relies on both operators.
QDBusArgument &operator<<(QDBusArgument &arg, const RVDBusTaggedValue &value)
{
    arg.beginStructure();
    arg << value.tag << value.payload;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, RVDBusTaggedValue &value)
{
    arg.beginStructure();
    arg >> value.tag >> value.payload;
    arg.endStructure();
    return arg;
}

void RVDBusCodec::registerTypes()
{
    static std::once_flag once;
    // Each encode and decode comes through here, possibly on several threads; the flag lets the
    // registration run once.
    std::call_once(once, [] { qDBusRegisterMetaType<RVDBusTaggedValue>(); });
}

QVariant RVDBusCodec::encode(const QVariant &value, bool *ok)
{
    registerTypes();
    bool good = true;
    QVariant result = encodeAt(value, 0, good);
    if (ok)
        *ok = good;
    // A successful encoding is a valid QVariant even for an absent value, so an invalid one means
    // failure to callers that pass no ok.
    return good ? result : QVariant();
}

QVariant RVDBusCodec::encodeArgument(const QVariant &value, bool *ok)
{
    bool good = true;
    const QVariant encoded = encode(value, &good);
    if (ok)
        *ok = good;
    // Wrapping the value makes the argument's D-Bus type v whatever it holds, so the message's
    // signature stays the same.
    return good ? QVariant::fromValue(QDBusVariant(encoded)) : QVariant();
}

QVariant RVDBusCodec::encodeDictionary(const RVDictionary &dict, bool *ok)
{
    // The map is not wrapped in a variant, so as a message argument it has the type a{sv}.
    return encode(QVariant(dict), ok);
}

QVariant RVDBusCodec::encodeAt(const QVariant &value, int depth, bool &ok)
{
    // A value at depth maxDepth() still passes; one nested deeper fails the whole encoding.
    if (depth > maxDepth()) {
        ok = false;
        return {};
    }
    using PlistValue::Kind;
    switch (PlistValue::kindOf(value)) {
    case Kind::Absent:
        // The structure needs some payload, so false fills the place; decodeTagged ignores it for
        // this tag and for null.
        return tagged(kTagAbsent, QVariant(false));
    case Kind::Null:
        return tagged(kTagNull, QVariant(false));
    case Kind::Bool:
        return QVariant(value.toBool());
    case Kind::Int32:
        // The exact integer type picks the D-Bus type (i here, then u, x and t), which lets
        // decodeAt restore the same kind.
        return QVariant::fromValue<qint32>(qint32(value.toLongLong()));
    case Kind::UInt32:
        return QVariant::fromValue<quint32>(quint32(value.toULongLong()));
    case Kind::Int64:
        return QVariant::fromValue<qlonglong>(value.toLongLong());
    case Kind::UInt64:
        return QVariant::fromValue<qulonglong>(value.toULongLong());
    case Kind::Double:
        return QVariant(value.toDouble());
    case Kind::String: {
        const QString text = value.toString();
        if (RVFileName::hasEscapes(text))
            return tagged(kTagText, QVariant(RVFileName::encode(text)));
        return QVariant(text);
    }
    case Kind::Data: {
        QByteArray data = value.toByteArray();
        // Null data is sent as an empty array, so the receiver cannot tell the two apart.
        if (data.isNull())
            data = QByteArray("");
        return QVariant(data);
    }
    case Kind::Date:
        // The date travels as signed milliseconds: two and a half seconds after the epoch is sent
        // as 2500.
        return tagged(kTagDate, QVariant::fromValue<qlonglong>(PlistValue::toDate(value).toMSecsSinceEpoch()));
    case Kind::Array: {
        QVariantList out;
        const RVArray in = value.toList();
        out.reserve(in.size());
        for (const QVariant &element : in) {
            out.append(encodeAt(element, depth + 1, ok));
            // The first failure ends the loop, and the partly filled list is dropped.
            if (!ok)
                return {};
        }
        return QVariant(out);
    }
    case Kind::Dictionary: {
        QVariantMap out;
        const RVDictionary in = value.toMap();
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            out.insert(encodedKey(it.key()), encodeAt(it.value(), depth + 1, ok));
            if (!ok)
                return {};
        }
        return QVariant(out);
    }
    case Kind::Unsupported:
        break;
    }
    ok = false;
    return {};
}

QVariant RVDBusCodec::decode(const QVariant &value, bool *ok)
{
    registerTypes();
    bool good = true;
    QVariant result = decodeAt(value, 0, good);
    if (ok)
        *ok = good;
    // An absent value also decodes to an invalid QVariant, so only ok tells it from a failure.
    return good ? result : QVariant();
}

RVDictionary RVDBusCodec::decodeDictionary(const QVariant &argument, bool *ok)
{
    bool good = true;
    const QVariant decoded = decode(argument, &good);
    // A well-formed value of another kind, such as a list, counts as a failure too; the caller
    // then gets an empty dictionary.
    good = good && PlistValue::kindOf(decoded) == PlistValue::Kind::Dictionary;
    if (ok)
        *ok = good;
    return good ? decoded.toMap() : RVDictionary();
}

QVariant RVDBusCodec::decodeAt(const QVariant &value, int depth, bool &ok)
{
    if (depth > maxDepth()) {
        ok = false;
        return {};
    }
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::Bool:
        return PlistValue::fromBool(value.toBool());
    // encodeAt sends no 16-bit integers or bytes, but other peers may; here and below they are
    // widened to the 32-bit kind of the same signedness, bytes counting as unsigned.
    case QMetaType::Int:
    case QMetaType::Short:
        return PlistValue::fromInt32(qint32(value.toInt()));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return PlistValue::fromUInt32(quint32(value.toUInt()));
    case QMetaType::LongLong:
        return PlistValue::fromInt64(value.toLongLong());
    case QMetaType::ULongLong:
        return PlistValue::fromUInt64(value.toULongLong());
    case QMetaType::Double:
        return PlistValue::fromDouble(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    // QtDBus delivers an array of strings as a QStringList, which becomes an ordinary list here.
    case QMetaType::QStringList: {
        RVArray out;
        for (const QString &s : value.toStringList())
            out.append(QVariant(s));
        return QVariant(out);
    }
    case QMetaType::QVariantList: {
        RVArray out;
        for (const QVariant &element : value.toList()) {
            out.append(decodeAt(element, depth + 1, ok));
            if (!ok)
                return {};
        }
        return QVariant(out);
    }
    case QMetaType::QVariantMap: {
        RVDictionary out;
        const QVariantMap in = value.toMap();
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            QVariant decoded = decodeAt(it.value(), depth + 1, ok);
            if (!ok)
                return {};
            out.insert(decodedKey(it.key()), decoded);
        }
        return QVariant(out);
    }
    default:
        break;
    }
    // These types get their ids at run time, so they cannot be case labels above. Unwrapping a
    // variant adds to the depth, which also bounds chains of variants inside variants.
    if (type == qMetaTypeId<QDBusVariant>())
        return decodeAt(value.value<QDBusVariant>().variant(), depth + 1, ok);
    if (type == qMetaTypeId<QDBusArgument>())
        return decodeArgument(value.value<QDBusArgument>(), depth, ok);
    if (type == qMetaTypeId<RVDBusTaggedValue>()) {
        // A tagged value handed over without passing the bus (a local call).
        return decodeTagged(value.value<RVDBusTaggedValue>(), depth, ok);
    }
    ok = false;
    return {};
}

// Reads the value at the argument's current position. Reading advances that position even through
// the const reference, so the calls below must follow the order on the wire.
QVariant RVDBusCodec::decodeArgument(const QDBusArgument &arg, int depth, bool &ok)
{
    if (depth > maxDepth()) {
        ok = false;
        return {};
    }
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
        return decodeAt(arg.asVariant(), depth + 1, ok);
    case QDBusArgument::VariantType: {
        QDBusVariant v;
        arg >> v;
        return decodeAt(v.variant(), depth + 1, ok);
    }
    case QDBusArgument::ArrayType: {
        // An array of bytes is one data value; any other array becomes a list, element by element.
        if (arg.currentSignature() == QLatin1String("ay")) {
            QByteArray data;
            arg >> data;
            return QVariant(data);
        }
        RVArray out;
        arg.beginArray();
        // The flag is tested first, so nothing more is read after a failed element, and the array
        // is still closed.
        while (ok && !arg.atEnd())
            out.append(decodeAt(arg.asVariant(), depth + 1, ok));
        arg.endArray();
        return ok ? QVariant(out) : QVariant();
    }
    case QDBusArgument::MapType: {
        RVDictionary out;
        arg.beginMap();
        while (ok && !arg.atEnd()) {
            arg.beginMapEntry();
            // In each entry the key comes before its value, and both must be read before the entry
            // is closed.
            const QVariant key = arg.asVariant();
            const QVariant element = arg.asVariant();
            arg.endMapEntry();
            // D-Bus also allows maps keyed by numbers, but RVDictionary has text keys, so such a
            // map is refused.
            if (key.metaType().id() != QMetaType::QString) {
                ok = false;
                break;
            }
            QVariant decoded = decodeAt(element, depth + 1, ok);
            if (ok)
                out.insert(decodedKey(key.toString()), decoded);
        }
        arg.endMap();
        return ok ? QVariant(out) : QVariant();
    }
    case QDBusArgument::StructureType: {
        // The signature can be inspected without consuming anything. A structure of another shape
        // must be refused before extraction, because its members would not fit the tag and
        // payload.
        if (arg.currentSignature() != QLatin1String("(sv)")) {
            ok = false;
            return {};
        }
        RVDBusTaggedValue t;
        arg >> t;
        return decodeTagged(t, depth, ok);
    }
    default:
        break;
    }
    ok = false;
    return {};
}

// A tag counts only with its own payload type: "date" with a 64-bit 2500 gives the moment two and
// a half seconds after the epoch, in UTC, while "date" with a 32-bit number fails, as does an
// unknown tag.
QVariant RVDBusCodec::decodeTagged(const RVDBusTaggedValue &t, int depth, bool &ok)
{
    Q_UNUSED(depth);
    QVariant payload = t.payload.variant();
    // This is a success: ok stays untouched, although the value returned equals that of a failure.
    if (t.tag == kTagAbsent)
        return {};
    if (t.tag == kTagNull)
        return PlistValue::nullPlaceholder();
    if (t.tag == kTagText && payload.metaType().id() == QMetaType::QByteArray)
        return QVariant(RVFileName::decode(payload.toByteArray()));
    if (t.tag == kTagDate && payload.metaType().id() == QMetaType::LongLong)
        return PlistValue::fromDate(QDateTime::fromMSecsSinceEpoch(payload.toLongLong(), Qt::UTC));
    ok = false;
    return {};
}
