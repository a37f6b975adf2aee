#pragma once
// Reads the values of a device's settings as they are attached or modified: each key present is
// handed over, each key missing is logged as "nil <what> while <verb> settings" at the level the
// device chose (nothing is logged for a key read without a description).

#include "platform/logging/RVLogger.h"
#include "platform/values/PlistValue.h"

#include <QString>

#include <optional>

class RVDeviceSettingsReader {
public:
    // `verb`: "attaching" or "modifying".
    RVDeviceSettingsReader(const RVDictionary &dict, const char *verb, RVLogger::Level missingLevel);

    bool has(const char *key) const;
    std::optional<QString> text(const char *key, const char *what = nullptr) const;
    std::optional<qint32> int32(const char *key, const char *what = nullptr) const;
    const QString &verb() const { return m_verb; }

private:
    bool present(const char *key, const char *what) const;

    const RVDictionary &m_dict;
    QString m_verb;
    RVLogger::Level m_missingLevel;
};
