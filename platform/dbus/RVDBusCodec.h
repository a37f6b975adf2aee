#pragma once
// The one conversion between dictionary forms (platform/values/PlistValue.h) and D-Bus values.
//
// Every value travels as a D-Bus variant whose contents keep its kind:
//
//   kind          D-Bus contents of the variant
//   bool          b
//   int32/uint32  i / u
//   int64/uint64  x / t
//   double        d
//   string        s
//   data          ay
//   array         av        (each element encoded the same way)
//   dictionary    a{sv}     (string keys, each value encoded the same way)
//   date          (sv) = ("date", <x: milliseconds since 1970-01-01 00:00 UTC>)
//   absent        (sv) = ("absent", <b: false>)
//   null          (sv) = ("null", <b: false>)      (the placeholder of sequential archives)
//
// The tagged structure (sv) is used for every kind that D-Bus has no basic type for; its tag
// names the kind. Decoding also accepts what other senders commonly use (n, q, y, as, arrays and
// dictionaries of basic types) and maps them to the nearest kind; object paths, signatures, file
// descriptors, unknown tags and nesting deeper than maxDepth() are refused.

#include "platform/values/PlistValue.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

// The tagged structure (sv) of dates, absent values and the null placeholder.
struct RVDBusTaggedValue {
    QString tag;
    QDBusVariant payload;
};
Q_DECLARE_METATYPE(RVDBusTaggedValue)

QDBusArgument &operator<<(QDBusArgument &arg, const RVDBusTaggedValue &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, RVDBusTaggedValue &value);

class RVDBusCodec {
public:
    // Registers the tagged structure with Qt DBus; called by every operation below, safe to
    // call from any thread.
    static void registerTypes();

    // The value in the form Qt DBus marshals as described above (to be put in a QDBusVariant,
    // a QVariantList or a QVariantMap). `ok` is false for kinds outside the value model.
    static QVariant encode(const QVariant &value, bool *ok = nullptr);
    // The value wrapped as one D-Bus argument of type v.
    static QVariant encodeArgument(const QVariant &value, bool *ok = nullptr);
    // A dictionary as one D-Bus argument of type a{sv}.
    static QVariant encodeDictionary(const RVDictionary &dict, bool *ok = nullptr);

    // The value back from what Qt DBus delivered (a QDBusVariant, a QDBusArgument or a basic
    // value). On failure `ok` is false and the result absent.
    static QVariant decode(const QVariant &value, bool *ok = nullptr);
    // A dictionary argument (a{sv}); `ok` false when the argument is anything else.
    static RVDictionary decodeDictionary(const QVariant &argument, bool *ok = nullptr);

    static int maxDepth() { return 64; }

private:
    static QVariant encodeAt(const QVariant &value, int depth, bool &ok);
    static QVariant decodeAt(const QVariant &value, int depth, bool &ok);
    static QVariant decodeArgument(const QDBusArgument &arg, int depth, bool &ok);
    static QVariant decodeTagged(const RVDBusTaggedValue &t, int depth, bool &ok);
};

