#pragma once
// One model of property-list values on Qt types.
//
// A value is a QVariant holding one of: bool, qint32, quint32, qint64, quint64, double,
// QString, QByteArray (data), QDateTime (kept in UTC), QVariantList (array) or
// QVariantMap (string-keyed dictionary). An invalid QVariant is an absent value; the null
// placeholder (std::nullptr_t) stands for "nothing" inside sequential archives.
//
// The checked accessors convert the way the old platform's number accessors did:
// integers are truncated to the asked width (4294967294 read as signed 32 bits is -2),
// a bool of a number is "non-zero", strings are read by their leading number.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

using RVDictionary = QVariantMap;
using RVArray = QVariantList;

namespace PlistValue {

enum class Kind {
    Absent,      // invalid QVariant
    Null,        // the null placeholder
    Bool,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Double,
    String,
    Data,
    Date,
    Array,
    Dictionary,
    Unsupported  // any other QVariant type
};

Kind kindOf(const QVariant &value);
const char *kindName(Kind kind);

bool isAbsent(const QVariant &value);
bool isNumber(const QVariant &value);       // bool, integers and double
bool isInteger(const QVariant &value);      // signed or unsigned integer of any width
bool isUnsignedInteger(const QVariant &value);

// The null placeholder of sequential archives.
QVariant nullPlaceholder();
bool isNullPlaceholder(const QVariant &value);

// Number accessors. `ok` (when given) is false for absent values, for values that are
// neither numbers nor strings, and for strings that are not one number as a whole (space
// around it aside): "12" and " 2.5 " are numbers, "loud" and "12abc" are not. The result is
// then 0 / false for the former and the string's leading number for the latter.
bool toBool(const QVariant &value, bool *ok = nullptr);
qint32 toInt32(const QVariant &value, bool *ok = nullptr);
quint32 toUInt32(const QVariant &value, bool *ok = nullptr);
qint64 toInt64(const QVariant &value, bool *ok = nullptr);
quint64 toUInt64(const QVariant &value, bool *ok = nullptr);
double toDouble(const QVariant &value, bool *ok = nullptr);

// Object accessors: the value when it has that kind, else an empty/null object.
QString toString(const QVariant &value);      // null QString unless a string
QByteArray toData(const QVariant &value);
QDateTime toDate(const QVariant &value);      // invalid unless a date; always UTC
RVArray toArray(const QVariant &value);
RVDictionary toDictionary(const QVariant &value);

// Makers that pin the numeric width (QVariant(int) etc. would do too, these say it).
inline QVariant fromBool(bool v) { return QVariant(v); }
inline QVariant fromInt32(qint32 v) { return QVariant::fromValue<qint32>(v); }
inline QVariant fromUInt32(quint32 v) { return QVariant::fromValue<quint32>(v); }
inline QVariant fromInt64(qint64 v) { return QVariant::fromValue<qint64>(v); }
inline QVariant fromUInt64(quint64 v) { return QVariant::fromValue<quint64>(v); }
inline QVariant fromDouble(double v) { return QVariant(v); }
inline QVariant fromString(const QString &v) { return v.isNull() ? QVariant() : QVariant(v); }
inline QVariant fromData(const QByteArray &v) { return v.isNull() ? QVariant() : QVariant(v); }
QVariant fromDate(const QDateTime &v);        // absent for an invalid date; stored in UTC

// True when the value and everything it holds are property-list kinds (no null placeholder,
// no absent entries, no other QVariant types).
bool isPropertyList(const QVariant &value);

// Deep equality by value: numbers compare by numeric value whatever their width, dates by
// instant, strings, data, arrays and dictionaries element by element.
bool equals(const QVariant &a, const QVariant &b);

// The readable text form used in logs: { key = value; ... } and ( a, b ).
QString describe(const QVariant &value);

} // namespace PlistValue
