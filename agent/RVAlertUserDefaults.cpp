/*
 * Reads and writes five yes/no switches that are kept together as one map in an ini file. The
 * public pairs at the end each pass a fixed key to the same private getter and setter, which share
 * one settings object. A read looks in the stored map first and then in the built-in defaults, so
 * a switch that was never set follows its default.
 */
#include "agent/RVAlertUserDefaults.h"

#include <QSettings>
#include <QVariantMap>

namespace {

const QString kAlertsPreferences = QStringLiteral("alertsPreferences");

// Built on the first call and kept for the life of the process.
QSettings &agentSettings()
{
    static QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ravlo"),
                              QStringLiteral("KXRavloAgent"));
    return settings;
}

// The agent's own defaults.
const QVariantMap &bundleDefaults()
{
    static const QVariantMap defaults{
        {QStringLiteral("alertDoNotShowAlerts"), false},     {QStringLiteral("alertFileFailsToBeBackedUp"), true},
        {QStringLiteral("alertFileFailsToBeRestored"), true}, {QStringLiteral("alertBackupCompleted"), false},
        {QStringLiteral("alertRestoreCompleted"), true},
    };
    return defaults;
}

} // namespace

bool RVAlertUserDefaults::alertPreferenceValueForKey(const QString &key)
{
    QSettings &settings = agentSettings();
    // Reloads what another process may have written to the file since the last read.
    settings.sync();
    const QVariantMap stored = settings.value(kAlertsPreferences).toMap();
    // A stored false must win over a default of true: after setFileRestoredAlert(false) the
    // restore switch reads false.
    if (stored.contains(key))
        return stored.value(key).toBool();
    return bundleDefaults().value(key, false).toBool();
}

void RVAlertUserDefaults::setAlertPreference(bool value, const QString &key)
{
    QSettings &settings = agentSettings();
    // The map is stored as one value, so it is read, changed and written back whole; the other
    // switches would be lost otherwise.
    QVariantMap stored = settings.value(kAlertsPreferences).toMap();
    stored.insert(key, value);
    settings.setValue(kAlertsPreferences, stored);
    // Writes to disk now, not at some later turn of the event loop.
    settings.sync();
}

bool RVAlertUserDefaults::growlDoNotShowNotifications() { return alertPreferenceValueForKey(QStringLiteral("alertDoNotShowAlerts")); }
void RVAlertUserDefaults::setDoNotShowNotifications(bool value) { setAlertPreference(value, QStringLiteral("alertDoNotShowAlerts")); }
bool RVAlertUserDefaults::growlFileFailsToBeBackedUpAlert() { return alertPreferenceValueForKey(QStringLiteral("alertFileFailsToBeBackedUp")); }
void RVAlertUserDefaults::setFileFailsToBeBackedUpAlert(bool value) { setAlertPreference(value, QStringLiteral("alertFileFailsToBeBackedUp")); }
bool RVAlertUserDefaults::growlFileFailsToBeRestoredAlert() { return alertPreferenceValueForKey(QStringLiteral("alertFileFailsToBeRestored")); }
void RVAlertUserDefaults::setFileFailsToBeRestoredAlert(bool value) { setAlertPreference(value, QStringLiteral("alertFileFailsToBeRestored")); }
bool RVAlertUserDefaults::growlFileBackupAlert() { return alertPreferenceValueForKey(QStringLiteral("alertBackupCompleted")); }
void RVAlertUserDefaults::setFileBackupAlert(bool value) { setAlertPreference(value, QStringLiteral("alertBackupCompleted")); }
bool RVAlertUserDefaults::growlFileRestoredAlert() { return alertPreferenceValueForKey(QStringLiteral("alertRestoreCompleted")); }
void RVAlertUserDefaults::setFileRestoredAlert(bool value) { setAlertPreference(value, QStringLiteral("alertRestoreCompleted")); }
