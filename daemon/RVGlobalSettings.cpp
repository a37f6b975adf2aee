/*
 * Keeps settings objects in a hash under one mutex; entries are handed out as shared pointers, so
 * the lock covers the hash and not the objects' contents.
 */
#include "daemon/RVGlobalSettings.h"

RVGlobalSettings &RVGlobalSettings::sharedInstance()
{
    static RVGlobalSettings *instance = new RVGlobalSettings();
    return *instance;
}

QString RVGlobalSettings::keyForUid(quint32 uid)
{
    // Ids above 2147483647 come out negative: 4294967294 gives "-2".
    return QString::number(qint32(uid));
}

RVGlobalSettings::SettingsPtr RVGlobalSettings::userSettings(quint32 uid) const
{
    std::lock_guard lock(m_mutex);
    return m_settings.value(keyForUid(uid));
}

void RVGlobalSettings::setUserSettings(const SettingsPtr &settings)
{
    if (!settings)
        return;
    std::lock_guard lock(m_mutex);
    m_settings.insert(keyForUid(settings->uid()), settings);
}

QHash<QString, RVGlobalSettings::SettingsPtr> RVGlobalSettings::allSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void RVGlobalSettings::clear()
{
    std::lock_guard lock(m_mutex);
    m_settings.clear();
}
