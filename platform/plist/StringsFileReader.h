#pragma once
// Reader of the old text form of property lists, as found in .strings files:
//   "key" = "value";  bare_word = ( a, "b", <0fbd 77> );  nested = { k = v; };
// with /* */ and // comments. A top-level list of assignments without braces is a
// dictionary; in it `"key";` alone stands for `"key" = "key";`. Quoted strings know the
// escapes \a \b \f \n \r \t \v \" \' \\, \Uhhhh and octal \ooo. Input is UTF-8, or UTF-16
// with a byte-order mark.

#include "platform/plist/PropertyList.h"

#include <QString>
#include <QVariant>

class StringsFileReader {
public:
    explicit StringsFileReader(const PropertyList::ReadLimits &limits = {});

    // The value of the text; invalid with `error` set on any fault.
    QVariant read(const QByteArray &data, QString *error = nullptr);

private:
    bool skipSpace();
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    bool parseValue(int depth, QVariant *out);
    bool parseString(QString *out);
    bool parseQuoted(QString *out);
    bool parseBare(QString *out);
    bool parseDictionaryBody(int depth, bool braced, QVariant *out);
    bool parseArray(int depth, QVariant *out);
    bool parseData(QVariant *out);
    bool fail(const QString &message);
    bool fail(const QString &message, qsizetype at);

    PropertyList::ReadLimits m_limits;
    QString m_text;
    qsizetype m_pos = 0;
    QString m_error;
};
