#pragma once
// Base of the value records that travel between the daemon and its clients, are stored in
// property lists and databases, and are printed into logs.

#include "platform/coding/RVCoder.h"
#include "platform/values/PlistValue.h"

#include <memory>

class PlistXmlDict;

inline constexpr char INFOOBJECT_ID[] = "id";
inline constexpr char INFOOBJECT_ACTION[] = "action";

// Keys of the file and folder dictionaries of restore listings.
inline constexpr char RVDirectoryContentsFSItemNameKey[] = "Name";
inline constexpr char RVDirectoryContentsFSItemOriginalNameKey[] = "OriginalName";
inline constexpr char RVDirectoryContentsFSItemPathKey[] = "Path";
inline constexpr char RVDirectoryContentsFSItemPropertiesKey[] = "Properties";
inline constexpr char RVDirectoryContentsFSItemSizeKey[] = "Size";
inline constexpr char RVDirectoryContentsFSItemLastModifiedDateKey[] = "LastModifiedDate";

class RVInfoObject {
public:
    RVInfoObject() = default;
    RVInfoObject(const RVInfoObject &) = default;
    RVInfoObject &operator=(const RVInfoObject &) = default;
    virtual ~RVInfoObject();

    virtual QString className() const { return QStringLiteral("RVInfoObject"); }

    // Reads the record's keys; missing keys leave fields absent (0 or false for scalars).
    // Overrides call the base first.
    virtual void initWithDictionary(const RVDictionary &dict);

    // The dictionary form. With `masked` secrets are replaced by fixed masks, so the result
    // may be logged or shown. Overrides start from the base's dictionary.
    virtual RVDictionary toDictionary(bool masked) const;

    // Adds the entries of the unmasked dictionary form to `dict`, to be written as
    // toDictionary(false) would be (see PlistXmlDict). Overrides add the base's first.
    virtual void addToPlistDict(PlistXmlDict &dict) const;

    // The text form of the masked dictionary: what logs show of a record.
    QString description() const;

    // A new record of the same class with the same field values.
    virtual std::shared_ptr<RVInfoObject> copy() const;

    const QString &id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    // Sets the id to a new GUID.
    void generateId();

    // Keyed or sequential coding; the base codes `id` first. Overrides code the base first.
    virtual void initWithCoder(RVCoder &coder);
    virtual void encodeWithCoder(RVCoder &coder) const;

    static std::shared_ptr<RVInfoObject> infoObject();
    static std::shared_ptr<RVInfoObject> infoObjectWithDictionary(const RVDictionary &dict);

private:
    QString m_id;
};

// Copies a record keeping its static type.
template <typename T>
std::shared_ptr<T> copyInfo(const T &record)
{
    return std::static_pointer_cast<T>(record.copy());
}
