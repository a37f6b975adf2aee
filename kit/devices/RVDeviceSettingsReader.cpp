/*
 * Fetches typed values from a settings dictionary, with text and int32 both going through present,
 * which decides whether a gap is logged.
 */
#include "kit/devices/RVDeviceSettingsReader.h"

// The dictionary is held by reference, so it must outlive the reader; do not pass a temporary.
RVDeviceSettingsReader::RVDeviceSettingsReader(const RVDictionary &dict, const char *verb, RVLogger::Level missingLevel)
    : m_dict(dict), m_verb(QString::fromLatin1(verb)), m_missingLevel(missingLevel)
{
}

bool RVDeviceSettingsReader::has(const char *key) const
{
    return !PlistValue::isAbsent(m_dict.value(QLatin1String(key)));
}

bool RVDeviceSettingsReader::present(const char *key, const char *what) const
{
    if (has(key))
        return true;
    if (what)
        RVLOG_AT(m_missingLevel, QStringLiteral("nil %1 while %2 settings").arg(QLatin1String(what), m_verb));
    return false;
}

std::optional<QString> RVDeviceSettingsReader::text(const char *key, const char *what) const
{
    if (!present(key, what))
        return std::nullopt;
    // A present key gives a filled optional whatever the conversion yields; nullopt means only
    // that the key is absent.
    return PlistValue::toString(m_dict.value(QLatin1String(key)));
}

std::optional<qint32> RVDeviceSettingsReader::int32(const char *key, const char *what) const
{
    if (!present(key, what))
        return std::nullopt;
    return PlistValue::toInt32(m_dict.value(QLatin1String(key)));
}
