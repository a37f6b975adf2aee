#pragma once
// Reader of binary property lists ("bplist00").
//
// Every offset, length and object reference is checked against the input before use;
// reference cycles are refused, objects shared by several containers are decoded once, and
// the expanded result is bounded in depth and in number of values (so that a small file of
// shared references cannot stand for an exponentially large tree).

#include "platform/plist/PropertyList.h"

#include <QByteArray>
#include <QVariant>
#include <QHash>
#include <QSet>

class PlistBinaryReader {
public:
    explicit PlistBinaryReader(const PropertyList::ReadLimits &limits = {});

    static bool looksBinary(const QByteArray &data);

    // The top object; invalid with `error` set on any fault.
    QVariant read(const QByteArray &data, QString *error = nullptr);

private:
    struct Decoded {
        QVariant value;
        int height = 0;      // containers nested in the value, itself included
        quint64 weight = 0;  // values in the expanded tree, itself included
    };

    // Decodes object `ref` met at nesting `depth`. Shared objects are decoded once; their
    // height and expanded size are kept so that reuse cannot exceed the depth and size limits.
    bool readObject(quint64 ref, int depth, QVariant *out, int *height, quint64 *weight);
    bool readLength(quint64 *offset, quint8 low, quint64 *length);
    bool readRef(quint64 at, quint64 *ref) const;
    bool readBigEndian(quint64 at, unsigned size, quint64 *out) const;
    bool fail(const QString &message);

    PropertyList::ReadLimits m_limits;
    const uchar *m_bytes = nullptr;
    quint64 m_size = 0;
    quint64 m_offsetTable = 0;
    quint64 m_objectCount = 0;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    QSet<quint64> m_reading;               // containers being decoded (cycle check)
    QHash<quint64, Decoded> m_containers;  // containers already decoded
    QString m_error;
};
