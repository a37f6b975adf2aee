#pragma once
// One dictionary of a property list written by PlistXmlWriter straight from the fields that
// hold its values, with no QVariantMap built first: entries are added in any order under plain
// ASCII keys (names that need no escaping) and written in a map's order, by key, as write()
// would write a map holding the same values. An absent value (an invalid QVariant, a null
// text, an invalid date) is left out, as a map built by RVInfoFields::ToDictionary leaves it
// out; a key added again replaces its value, as a map's insert does. The values are not copied:
// they must outlive write().

#include "platform/plist/PlistXmlWriter.h"

#include <array>

class PlistXmlDict {
public:
    // Writes a value that has no field of its own type (a list of records) at `indent`.
    using Writer = bool (*)(PlistXmlWriter &writer, int indent, const void *context);

    void add(const char *key, const QVariant &value);
    void add(const char *key, const QString &value);
    void add(const char *key, const QDateTime &value);
    void addData(const char *key, const QByteArray &value);
    void addWritten(const char *key, Writer write, const void *context);

    // The dictionary at `indent`; false when a value cannot be carried or more entries were
    // added than it holds (the caller then writes the general way).
    bool write(PlistXmlWriter &writer, int indent);

private:
    enum class Kind { Variant, String, Date, Data, Written };
    struct Entry {
        const char *key = nullptr;
        Kind kind = Kind::Variant;
        const void *value = nullptr;
        Writer write = nullptr;
    };
    void put(const char *key, Kind kind, const void *value, Writer write = nullptr);

    static constexpr int kMaxEntries = 32;
    std::array<Entry, kMaxEntries> m_entries;
    int m_count = 0;
    bool m_overflow = false;
};
