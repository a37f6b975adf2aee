/*
 * Collects typed pointers to a dictionary's values and emits them as one element through a
 * PlistXmlWriter. The add functions tag each pointer with its kind and put() keeps the keys
 * unique; write() sorts the entries and casts every pointer back according to its tag, so tag and
 * pointed-to type must agree.
 */
#include "platform/plist/PlistXmlDict.h"

#include <algorithm>
#include <cstring>

void PlistXmlDict::put(const char *key, Kind kind, const void *value, Writer write)
{
    // Looking for the key first lets a value be replaced even when the table is full.
    for (int i = 0; i < m_count; ++i) {
        if (std::strcmp(m_entries[size_t(i)].key, key) == 0) {
            m_entries[size_t(i)] = Entry{key, kind, value, write};
            return;
        }
    }
    // A 33rd distinct key is not stored. The flag is never reset, so write() refuses the
    // dictionary instead of leaving an entry out unnoticed.
    if (m_count == kMaxEntries) {
        m_overflow = true;
        return;
    }
    m_entries[size_t(m_count++)] = Entry{key, kind, value, write};
}

void PlistXmlDict::add(const char *key, const QVariant &value)
{
    if (value.isValid())
        put(key, Kind::Variant, &value);
}

void PlistXmlDict::add(const char *key, const QString &value)
{
    if (!value.isNull())
        put(key, Kind::String, &value);
}

void PlistXmlDict::add(const char *key, const QDateTime &value)
{
    if (value.isValid())
        put(key, Kind::Date, &value);
}

void PlistXmlDict::addData(const char *key, const QByteArray &value)
{
    // There is no check for absence here: a null array is still added as an entry.
    put(key, Kind::Data, &value);
}

void PlistXmlDict::addWritten(const char *key, Writer write, const void *context)
{
    put(key, Kind::Written, context, write);
}

bool PlistXmlDict::write(PlistXmlWriter &writer, int indent)
{
    // Tested before the writer is touched, so an overflow produces no output.
    if (m_overflow)
        return false;
    // A map orders its keys by their UTF-16 code units: for ASCII keys, the order of their bytes.
    std::sort(m_entries.begin(), m_entries.begin() + m_count,
              [](const Entry &a, const Entry &b) { return std::strcmp(a.key, b.key) < 0; });
    writer.openContainer("dict", m_count == 0, indent);
    if (m_count == 0)
        return true;
    for (int i = 0; i < m_count; ++i) {
        const Entry &entry = m_entries[size_t(i)];
        writer.writeKey(entry.key, indent + 1);
        bool ok = true;
        switch (entry.kind) {
        case Kind::Variant:
            ok = writer.writeValue(*static_cast<const QVariant *>(entry.value), indent + 1);
            break;
        case Kind::String:
            ok = writer.writeString(*static_cast<const QString *>(entry.value), indent + 1);
            break;
        case Kind::Date:
            ok = writer.writeDate(*static_cast<const QDateTime *>(entry.value), indent + 1);
            break;
        case Kind::Data:
            writer.writeData(*static_cast<const QByteArray *>(entry.value), indent + 1);
            break;
        case Kind::Written:
            ok = entry.write(writer, indent + 1, entry.value);
            break;
        }
        // The opening tag and earlier entries have already gone to the writer, so this failure,
        // unlike an overflow, comes after output has begun.
        if (!ok)
            return false;
    }
    writer.closeContainer("dict", indent);
    return true;
}
