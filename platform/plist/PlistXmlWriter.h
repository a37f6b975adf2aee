#pragma once
// Writer of XML property lists in the standard plist 1.0 form: XML declaration, the plist
// DOCTYPE, tab indentation, escaped text, ISO-8601 UTC dates in whole seconds, base64 data,
// integers over the whole signed and unsigned 64-bit range, reals in their shortest exact form.
//
// write() takes a whole value. The pieces below it let a writer that knows its records put the
// same document together straight from their fields (see PlistXmlDict), with no value built
// first: each piece writes what write() writes for the same value at the same depth.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

class PlistXmlWriter {
public:
    // Empty with `error` set when the value holds something a property list cannot carry
    // (absent entries, other QVariant types, text XML 1.0 cannot hold).
    static QByteArray write(const QVariant &value, QString *error = nullptr);

    explicit PlistXmlWriter(QByteArray *out);
    // The XML declaration, the DOCTYPE and the opening plist tag; the closing tag.
    void beginDocument();
    void endDocument();
    // A value at `indent` tabs; false (writing a part of it) when it cannot be carried.
    bool writeValue(const QVariant &value, int indent);
    bool writeString(const QString &text, int indent);
    bool writeDate(const QDateTime &date, int indent);
    void writeData(const QByteArray &bytes, int indent);
    // "<array>" or "<dict>", "<array/>" or "<dict/>" when `empty`; and the closing tag.
    void openContainer(const char *tag, bool empty, int indent);
    void closeContainer(const char *tag, int indent);
    // A dictionary's key: a plain ASCII name that needs no escaping.
    void writeKey(const char *key, int indent);
    const QString &error() const { return m_error; }

private:
    bool writeText(const QString &text);
    void writeIndent(int indent);
    bool fail(const QString &message);

    QByteArray *m_out;
    QString m_error;
    QString m_where;  // path of the faulty value, built while unwinding
};
