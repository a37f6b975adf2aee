#pragma once
// Writer of XML property lists in the standard plist 1.0 form: XML declaration, the plist
// DOCTYPE, tab indentation, escaped text, ISO-8601 UTC dates in whole seconds, base64 data,
// integers over the whole signed and unsigned 64-bit range, reals in their shortest exact form.

#include <QByteArray>
#include <QString>
#include <QVariant>

class PlistXmlWriter {
public:
    // Empty with `error` set when the value holds something a property list cannot carry
    // (absent entries, other QVariant types, text XML 1.0 cannot hold).
    static QByteArray write(const QVariant &value, QString *error = nullptr);

private:
    explicit PlistXmlWriter(QByteArray *out);
    bool writeValue(const QVariant &value, int indent);
    bool writeText(const QString &text);
    void writeIndent(int indent);
    bool fail(const QString &message);

    QByteArray *m_out;
    QString m_error;
    QString m_where;  // path of the faulty value, built while unwinding
};
