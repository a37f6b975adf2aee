/*
 * Stores a record's fields in a map where an absent key means no value, and converts them to and
 * from dictionaries by key and archives by position, both driven by the subclass's fieldKeys().
 */
#include "kit/filemanagers/RVFlickrRecord.h"

#include <QUuid>

RVFlickrRecord::RVFlickrRecord() : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {}

// A null value removes the field, while an empty string is kept as a value.
void RVFlickrRecord::setField(const char *key, const QString &value)
{
    if (value.isNull())
        m_fields.remove(QLatin1String(key));
    else
        m_fields.insert(QLatin1String(key), value);
}

RVDictionary RVFlickrRecord::toDictionary(bool) const
{
    RVDictionary dict;
    dict.insert(QStringLiteral("id"), m_id);
    for (const QString &key : fieldKeys())
        if (m_fields.contains(key))
            dict.insert(key, m_fields.value(key));
    return dict;
}

void RVFlickrRecord::initWithDictionary(const RVDictionary &dict)
{
    m_fields.clear();
    for (const QString &key : fieldKeys()) {
        const QString value = PlistValue::toString(dict.value(key));
        if (!value.isNull())
            m_fields.insert(key, value);
    }
}

RVArray RVFlickrRecord::archive() const
{
    RVArray out;
    for (const QString &key : fieldKeys())
        out.append(m_fields.contains(key) ? QVariant(m_fields.value(key)) : QVariant());
    return out;
}

void RVFlickrRecord::initWithArchive(const RVArray &archive)
{
    m_fields.clear();
    const QStringList keys = fieldKeys();
    // A short archive leaves the remaining keys absent and surplus values are ignored: with three
    // keys and two values, index 2 is not read.
    for (qsizetype i = 0; i < keys.size() && i < archive.size(); ++i) {
        const QString value = PlistValue::toString(archive.at(i));
        if (!value.isNull())
            m_fields.insert(keys.at(i), value);
    }
}
