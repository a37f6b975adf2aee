#pragma once
// Base of the records of the first photo service (accounts, photos, photosets, tags, notes,
// visibility, dates): a fixed, ordered set of optional text fields whose dictionary keys are the
// field names with a capital first letter, plus a fresh "id" of its own.

#include "platform/values/PlistValue.h"

#include <QMap>
#include <QString>
#include <QStringList>

#define RV_FLICKR_FIELD(getter, setter, key)                                                                     \
    QString getter() const { return field(key); }                                                              \
    void setter(const QString &value) { setField(key, value); }

class RVFlickrRecord {
public:
    virtual ~RVFlickrRecord() = default;

    // The record's keys in archive order.
    virtual QStringList fieldKeys() const = 0;

    QString recordId() const { return m_id; }
    QString field(const char *key) const { return m_fields.value(QLatin1String(key)); }
    void setField(const char *key, const QString &value);

    // "id" and every present field; `masked` changes nothing (photo secrets are not credentials).
    virtual RVDictionary toDictionary(bool masked) const;
    // Fields read from their keys; a fresh id.
    virtual void initWithDictionary(const RVDictionary &dict);
    // The fields in archive order (absent ones as null values).
    RVArray archive() const;
    void initWithArchive(const RVArray &archive);

protected:
    RVFlickrRecord();

private:
    QString m_id;
    QMap<QString, QString> m_fields;
};
