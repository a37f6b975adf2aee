#pragma once
// The agent's stored notice switches: the dictionary "alertsPreferences" of the agent's settings
// (~/.config/Ravlo/KXRavloAgent.conf). A key missing there falls back to the agent's defaults, and
// missing there too reads false, so notices start switched on.

#include <QString>

class RVAlertUserDefaults {
public:
    static bool growlDoNotShowNotifications();
    static void setDoNotShowNotifications(bool value);
    static bool growlFileFailsToBeBackedUpAlert();
    static void setFileFailsToBeBackedUpAlert(bool value);
    static bool growlFileFailsToBeRestoredAlert();
    static void setFileFailsToBeRestoredAlert(bool value);
    static bool growlFileBackupAlert();
    static void setFileBackupAlert(bool value);
    static bool growlFileRestoredAlert();
    static void setFileRestoredAlert(bool value);

private:
    static bool alertPreferenceValueForKey(const QString &key);
    static void setAlertPreference(bool value, const QString &key);
};
