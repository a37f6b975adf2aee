#pragma once
// The daemon's per-user settings in memory, one entry per user id, keyed by the id written as
// signed decimal text of its 32 bits. Filled from the master database at start, changed by
// clients, read by plans. Every operation takes the registry's lock.

#include "kit/info/RVGlobalSettingsInfo.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

class RVGlobalSettings {
public:
    using SettingsPtr = std::shared_ptr<RVGlobalSettingsInfo>;

    static RVGlobalSettings &sharedInstance();
    RVGlobalSettings() = default;

    static QString keyForUid(quint32 uid);

    // The user's entry, or null when the user has none.
    SettingsPtr userSettings(quint32 uid) const;
    // Stores the object under its own uid, replacing that user's entry.
    void setUserSettings(const SettingsPtr &settings);
    // A copy of all entries taken under the lock.
    QHash<QString, SettingsPtr> allSettings() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QHash<QString, SettingsPtr> m_settings;
};
