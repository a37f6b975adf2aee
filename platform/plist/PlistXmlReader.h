#pragma once
// Reader of XML property lists (plist 1.0).
//
// Built on QXmlStreamReader, which never fetches an external DTD. Documents whose DTD
// declares entities are refused outright, so no entity is ever expanded; the standard plist
// DOCTYPE line is accepted and ignored.

#include "platform/plist/PropertyList.h"

#include <QVariant>
#include <QXmlStreamReader>

class PlistXmlReader {
public:
    explicit PlistXmlReader(const PropertyList::ReadLimits &limits = {});

    // The value of the document; invalid with `error` set on any fault.
    QVariant read(const QByteArray &data, QString *error = nullptr);

    // Scalar parsers shared with the other readers and the tests.
    static bool parseInteger(QStringView text, QVariant *out);
    // The value of an integer read as its sign and magnitude: signed 64 bits where it fits,
    // unsigned above that, false below the smallest signed value.
    static bool integerValue(bool negative, quint64 magnitude, QVariant *out);
    static bool parseReal(QStringView text, double *out);
    static bool parseDate(QStringView text, QDateTime *out);

private:
    bool readValue(int depth, QVariant *out);
    bool readDictionary(int depth, QVariant *out);
    bool readArray(int depth, QVariant *out);
    bool readText(QString *out);
    // Moves to the next start or end element, skipping comments and blank text.
    QXmlStreamReader::TokenType nextElement();
    bool checkDtd();
    bool fail(const QString &message);

    PropertyList::ReadLimits m_limits;
    QXmlStreamReader m_xml;
    QString m_error;
};
