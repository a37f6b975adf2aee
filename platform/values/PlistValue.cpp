/*
 * Sorts QVariants into kinds and converts, compares and prints them on that basis. The object
 * accessors give an empty object for a value of another kind. The number accessors go through
 * numeric(), which brings bools, integers, doubles and strings into one record that each accessor
 * then narrows to its own type; only toBool() reads strings by a rule of its own.
 * isPropertyList(), equals() and describe() call themselves for what arrays and dictionaries hold.
 * No state is kept between calls.
 */
#include "platform/values/PlistValue.h"

#include <QMetaType>
#include <QStringList>

#include <cmath>
#include <limits>

namespace PlistValue {

namespace {

// Reads the leading number of a text the way the old string accessors did: leading white
// space, an optional sign, then digits; anything after them is ignored.
struct LeadingNumber {
    bool negative = false;
    quint64 magnitude = 0;  // saturated at UINT64_MAX
    bool any = false;
};

// " -12abc" gives negative with magnitude 12; "abc" gives magnitude 0. The sign is kept apart so
// that the magnitude can use all 64 bits.
LeadingNumber leadingNumber(const QString &text)
{
    LeadingNumber n;
    int i = 0;
    const int len = int(text.size());
    while (i < len && text.at(i).isSpace())
        ++i;
    if (i < len && (text.at(i) == u'+' || text.at(i) == u'-')) {
        n.negative = text.at(i) == u'-';
        ++i;
    }
    for (; i < len && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        n.any = true;
        const quint64 digit = quint64(text.at(i).unicode() - u'0');
        // Tested before multiplying, since the product would wrap. With magnitude
        // 1844674407370955161 a digit 5 still fits and gives exactly UINT64_MAX, while a 6
        // saturates. Once saturated, further digits leave it there.
        if (n.magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
            n.magnitude = std::numeric_limits<quint64>::max();
        else
            n.magnitude = n.magnitude * 10 + digit;
    }
    return n;
}

qint64 saturatedSigned(const LeadingNumber &n)
{
    if (n.negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 is allowed
        // here and becomes the minimum.
        if (n.magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::numeric_limits<qint64>::min();
        // Subtracted as unsigned, where wrapping is defined: magnitude 5 becomes the pattern of
        // -5, and 2^63 becomes the minimum, which could not be had by negating a qint64.
        return qint64(0 - n.magnitude);
    }
    if (n.magnitude > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(n.magnitude);
}

// The first character after spaces, signs and zeros decides: "yes", "True" and "007" are true,
// "no", "-0" and "000" are false.
bool stringBool(const QString &text)
{
    int i = 0;
    const int len = int(text.size());
    while (i < len && text.at(i).isSpace())
        ++i;
    while (i < len && (text.at(i) == u'+' || text.at(i) == u'-' || text.at(i) == u'0'))
        ++i;
    if (i >= len)
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// Truncates toward zero within the range of T (2.9 gives 2, -2.9 gives -2) and stops at its ends.
// The ends are tested before the cast because casting a double that does not fit is undefined.
template <typename T>
T clampDouble(double d)
{
    // NaN fails both comparisons below and would reach the cast.
    if (std::isnan(d))
        return 0;
    if (d <= double(std::numeric_limits<T>::lowest()))
        return std::numeric_limits<T>::lowest();
    // For 64-bit types the maximum rounds up as a double, to 2^63 for qint64. That value itself
    // does not fit, so the test has to be >= and not >.
    if (d >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(d);
}

// The value as a 64-bit two's-complement pattern plus the double view, for numbers.
struct Numeric {
    bool valid = false;
    bool whole = true; // false for a text that only begins with a number (or holds none)
    bool isDouble = false;
    bool isUnsigned = false;
    // Stays 0 when isDouble is set, so readers look at isDouble first.
    quint64 bits = 0;  // integer pattern
    double real = 0;
};

Numeric numeric(const QVariant &value)
{
    Numeric n;
    switch (kindOf(value)) {
    case Kind::Bool:
        n.valid = true;
        n.bits = value.toBool() ? 1 : 0;
        n.real = double(n.bits);
        break;
    case Kind::Int32:
    case Kind::Int64:
        n.valid = true;
        // Sign-extended to 64 bits: a qint32 of -2 has the same pattern as a qint64 of -2, which
        // lets equals() compare widths directly, and its low 32 bits are still -2.
        n.bits = quint64(value.toLongLong());
        n.real = double(value.toLongLong());
        break;
    case Kind::UInt32:
    case Kind::UInt64:
        n.valid = true;
        n.isUnsigned = true;
        n.bits = value.toULongLong();
        n.real = double(n.bits);
        break;
    case Kind::Double:
        n.valid = true;
        n.isDouble = true;
        n.real = value.toDouble();
        break;
    case Kind::String: {
        const QString text = value.toString();
        const LeadingNumber lead = leadingNumber(text);
        bool isReal = false;
        const double d = text.trimmed().toDouble(&isReal);
        n.valid = true;
        // Read by its leading number whatever follows, but a number only when it is one whole.
        n.whole = isReal && std::isfinite(d);
        // Only a text that parses as a whole and has a point or exponent becomes a double; other
        // texts take the integer path, which keeps digits a double would round, as in
        // "9007199254740993". So "1e3" is 1000, but "1e3x" fails to parse and gives its leading
        // number, 1.
        if (isReal && (text.contains(u'.') || text.contains(u'e') || text.contains(u'E'))) {
            n.isDouble = true;
            n.real = d;
        } else {
            n.bits = quint64(saturatedSigned(lead));
            n.real = double(saturatedSigned(lead));
        }
        break;
    }
    // Other kinds leave `valid` false, which the accessors turn into 0 or false.
    default:
        break;
    }
    return n;
}

} // namespace

Kind kindOf(const QVariant &value)
{
    // Tested first, because an invalid QVariant has no known type id and would otherwise end up as
    // Unsupported.
    if (!value.isValid())
        return Kind::Absent;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return Kind::Null;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return Kind::Int32;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return Kind::UInt32;
    case QMetaType::LongLong:
    case QMetaType::Long:
        return Kind::Int64;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return Kind::UInt64;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Double;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QDateTime:
        return Kind::Date;
    // A QStringList counts as an array too; toList() turns it into a list of string variants, so
    // the array code needs no case for it.
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::Array;
    case QMetaType::QVariantMap:
        return Kind::Dictionary;
    default:
        return Kind::Unsupported;
    }
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Absent: return "absent";
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::UInt32: return "uint32";
    case Kind::Int64: return "int64";
    case Kind::UInt64: return "uint64";
    case Kind::Double: return "double";
    case Kind::String: return "string";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    case Kind::Array: return "array";
    case Kind::Dictionary: return "dictionary";
    case Kind::Unsupported: return "unsupported";
    }
    return "unsupported";
}

bool isAbsent(const QVariant &value) { return !value.isValid(); }

// A string is not a number here, even one that toInt64() can read, so equals() keeps "1" and 1
// apart.
bool isNumber(const QVariant &value)
{
    switch (kindOf(value)) {
    case Kind::Bool:
    case Kind::Int32:
    case Kind::UInt32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Double:
        return true;
    default:
        return false;
    }
}

bool isInteger(const QVariant &value)
{
    const Kind k = kindOf(value);
    return k == Kind::Int32 || k == Kind::UInt32 || k == Kind::Int64 || k == Kind::UInt64;
}

bool isUnsignedInteger(const QVariant &value)
{
    const Kind k = kindOf(value);
    return k == Kind::UInt32 || k == Kind::UInt64;
}

// A valid QVariant that holds nullptr, which is why kindOf() tells it from an absent value.
QVariant nullPlaceholder() { return QVariant::fromValue(nullptr); }
bool isNullPlaceholder(const QVariant &value) { return kindOf(value) == Kind::Null; }

bool toBool(const QVariant &value, bool *ok)
{
    // Strings skip numeric(): "YES" has no leading number and would come out as false there.
    if (kindOf(value) == Kind::String) {
        if (ok)
            *ok = true;
        return stringBool(value.toString());
    }
    const Numeric n = numeric(value);
    if (ok)
        *ok = n.valid && n.whole;
    if (!n.valid)
        return false;
    // A double is tested before any truncation, so 0.5 is true although toInt32() makes it 0.
    return n.isDouble ? n.real != 0.0 : n.bits != 0;
}

// Doubles and strings stop at the ends of the range, integers lose their high bits: 3e9 and
// "3000000000" both give 2147483647, while the integer 3000000000 gives -1294967296.
qint32 toInt32(const QVariant &value, bool *ok)
{
    const Numeric n = numeric(value);
    if (ok)
        *ok = n.valid && n.whole;
    if (!n.valid)
        return 0;
    if (n.isDouble)
        return clampDouble<qint32>(n.real);
    // For a string the bits hold a signed 64-bit number, so they are read back as qint64 before
    // being compared with the 32-bit limits.
    if (kindOf(value) == Kind::String) {
        const qint64 s = qint64(n.bits);
        return s > std::numeric_limits<qint32>::max()   ? std::numeric_limits<qint32>::max()
               : s < std::numeric_limits<qint32>::min() ? std::numeric_limits<qint32>::min()
                                                        : qint32(s);
    }
    return qint32(quint32(n.bits));
}

quint32 toUInt32(const QVariant &value, bool *ok)
{
    const Numeric n = numeric(value);
    if (ok)
        *ok = n.valid && n.whole;
    if (!n.valid)
        return 0;
    // A negative double goes through the signed type to keep its two's-complement pattern: -1.0
    // gives 4294967295, where clamping to quint32 directly would give 0.
    if (n.isDouble)
        return n.real < 0 ? quint32(clampDouble<qint32>(n.real)) : clampDouble<quint32>(n.real);
    return quint32(n.bits);
}

qint64 toInt64(const QVariant &value, bool *ok)
{
    const Numeric n = numeric(value);
    if (ok)
        *ok = n.valid && n.whole;
    if (!n.valid)
        return 0;
    if (n.isDouble)
        return clampDouble<qint64>(n.real);
    // Reinterprets the pattern, so a quint64 of 18446744073709551615 reads as -1.
    return qint64(n.bits);
}

quint64 toUInt64(const QVariant &value, bool *ok)
{
    const Numeric n = numeric(value);
    if (ok)
        *ok = n.valid && n.whole;
    if (!n.valid)
        return 0;
    // Negative doubles keep their signed pattern, as in toUInt32(): -1.0 gives
    // 18446744073709551615.
    if (n.isDouble)
        return n.real < 0 ? quint64(clampDouble<qint64>(n.real)) : clampDouble<quint64>(n.real);
    return n.bits;
}

double toDouble(const QVariant &value, bool *ok)
{
    const Numeric n = numeric(value);
    if (ok)
        *ok = n.valid && n.whole;
    // numeric() fills `real` for each valid kind, so integers need no case here; those beyond 2^53
    // may be rounded.
    return n.valid ? n.real : 0.0;
}

// Nothing is converted: the number 5 gives a null QString, not "5".
QString toString(const QVariant &value)
{
    return kindOf(value) == Kind::String ? value.toString() : QString();
}

QByteArray toData(const QVariant &value)
{
    return kindOf(value) == Kind::Data ? value.toByteArray() : QByteArray();
}

QDateTime toDate(const QVariant &value)
{
    return kindOf(value) == Kind::Date ? value.toDateTime().toUTC() : QDateTime();
}

RVArray toArray(const QVariant &value)
{
    return kindOf(value) == Kind::Array ? value.toList() : RVArray();
}

RVDictionary toDictionary(const QVariant &value)
{
    return kindOf(value) == Kind::Dictionary ? value.toMap() : RVDictionary();
}

QVariant fromDate(const QDateTime &v)
{
    // An invalid QDateTime inside a QVariant would still be of kind Date; returning an absent
    // value keeps it from passing as one.
    return v.isValid() ? QVariant(v.toUTC()) : QVariant();
}

bool isPropertyList(const QVariant &value)
{
    switch (kindOf(value)) {
    case Kind::Absent:
    case Kind::Null:
    case Kind::Unsupported:
        return false;
    case Kind::Array:
        for (const QVariant &v : value.toList())
            if (!isPropertyList(v))
                return false;
        return true;
    case Kind::Dictionary: {
        // Held in a local because toMap() returns a new object at each call, and both iterators
        // must belong to the same map.
        const RVDictionary map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isPropertyList(it.value()))
                return false;
        return true;
    }
    default:
        return true;
    }
}

bool equals(const QVariant &a, const QVariant &b)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    // Comes before the test for equal kinds, since numbers of different kinds can be equal: true,
    // a qint32 of 1 and 1.0 all match.
    if (isNumber(a) && isNumber(b)) {
        const Numeric na = numeric(a);
        const Numeric nb = numeric(b);
        // One double is enough to compare both sides as doubles. Integers beyond 2^53 are then
        // compared after rounding, and NaN equals nothing, itself included.
        if (na.isDouble || nb.isDouble)
            return na.real == nb.real;
        if (na.bits != nb.bits)
            return false;
        // The same bit pattern is one value unless one side is negative and the other huge.
        const bool aNeg = !na.isUnsigned && qint64(na.bits) < 0;
        // A qint64 of -1 and a quint64 of 18446744073709551615 have all 64 bits set; aNeg is true
        // and bNeg false, so they differ.
        const bool bNeg = !nb.isUnsigned && qint64(nb.bits) < 0;
        return aNeg == bNeg;
    }
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::Absent:
    case Kind::Null:
        return true;
    case Kind::String:
        return a.toString() == b.toString();
    case Kind::Data:
        return a.toByteArray() == b.toByteArray();
    case Kind::Date:
        return a.toDateTime().toMSecsSinceEpoch() == b.toDateTime().toMSecsSinceEpoch();
    case Kind::Array: {
        const RVArray la = a.toList();
        const RVArray lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!equals(la.at(i), lb.at(i)))
                return false;
        return true;
    }
    case Kind::Dictionary: {
        const RVDictionary ma = a.toMap();
        const RVDictionary mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        for (auto it = ma.cbegin(); it != ma.cend(); ++it) {
            // With equal sizes, finding each key of one map in the other proves that the key sets
            // are the same, so no second pass is needed.
            auto other = mb.constFind(it.key());
            if (other == mb.cend() || !equals(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

namespace {

QString quotedIfNeeded(const QString &s)
{
    // An empty string is quoted, as it would otherwise leave no trace in the output.
    bool plain = !s.isEmpty();
    for (QChar c : s) {
        // Letters beyond ASCII pass isLetterOrNumber(), so the code limit is what puts them in
        // quotes; inside the quotes they are written unchanged.
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'/' || c == u'-' || c == u'$')
            || c.unicode() > 127) {
            plain = false;
            break;
        }
    }
    if (plain)
        return s;
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        // Written as a backslash and an n, so a line break in the text does not split the output;
        // `continue` keeps the raw character from being added as well.
        if (c == u'\n') {
            out += QStringLiteral("\\n");
            continue;
        }
        out += c;
    }
    out += u'"';
    return out;
}

} // namespace

QString describe(const QVariant &value)
{
    switch (kindOf(value)) {
    case Kind::Absent:
        return QStringLiteral("(absent)");
    case Kind::Null:
        return QStringLiteral("<null>");
    case Kind::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Kind::Int32:
    case Kind::Int64:
        return QString::number(value.toLongLong());
    case Kind::UInt32:
    case Kind::UInt64:
        return QString::number(value.toULongLong());
    case Kind::Double:
        // 17 significant digits tell any two doubles apart, at the price of forms such as
        // 0.10000000000000001 for 0.1.
        return QString::number(value.toDouble(), 'g', 17);
    case Kind::String:
        return quotedIfNeeded(value.toString());
    case Kind::Data:
        return QStringLiteral("<") + QString::fromLatin1(value.toByteArray().toHex()) + QStringLiteral(">");
    case Kind::Date:
        return QStringLiteral("\"") + value.toDateTime().toUTC().toString(Qt::ISODate) + QStringLiteral("\"");
    case Kind::Array: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << describe(v);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    case Kind::Dictionary: {
        const RVDictionary map = value.toMap();
        QString out = QStringLiteral("{");
        // QMap iterates in key order, so the text does not depend on the order of insertion. One
        // entry a = 1 gives "{ a = 1; }" and an empty map "{ }".
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += QStringLiteral(" ") + quotedIfNeeded(it.key()) + QStringLiteral(" = ") + describe(it.value()) + u';';
        out += QStringLiteral(" }");
        return out;
    }
    case Kind::Unsupported:
        return QStringLiteral("<") + QString::fromLatin1(value.metaType().name()) + QStringLiteral(">");
    }
    return QString();
}

} // namespace PlistValue
