/*
 * Shows and changes settings kept in three places: the daemon, a settings file and the updater's
 * preferences. The constructor builds the controls, loads their values and subscribes to the proxy
 * and the daemon events, which then switch the window between its connected and disconnected
 * states. Requests to the daemon are answered in callbacks that show the value read back rather
 * than the one asked for. Filling a control must not look like a user's change: m_updating,
 * blocked signals and the combo boxes' activated signal each prevent that.
 */
#include "app/Panels/RVPreferencesPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Utils/RVUnavailableWindow.h"
#include "app/Utils/Services/RVLoggerController.h"
#include "app/Utils/Services/RVRavlodLauncher.h"
#include "app/Utils/Services/RVSoftwareUpdater.h"
#include "kit/Utils/NSRavloIPC.h"
#include "kit/info/RVGlobalSettingsInfo.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <unistd.h>

namespace {
// Becomes null by itself when the window is destroyed, so the next preferencesPanelController call
// makes a new one instead of returning a dead pointer.
QPointer<RVPreferencesPanelController> g_shared;
// Stored as item data in the log level box. A level the daemon reports can be shown as itself only
// if it is in this list.
const int kLevels[] = {10, 20, 30, 40, 50};
} // namespace

RVPreferencesPanelController *RVPreferencesPanelController::preferencesPanelController()
{
    if (!g_shared)
        g_shared = new RVPreferencesPanelController;
    return g_shared;
}

QString RVPreferencesPanelController::levelToString(int level)
{
    return RVLoggerController::levelToString(level);
}

int RVPreferencesPanelController::stringToLevel(const QString &text)
{
    return RVLoggerController::stringToLevel(text);
}

QString RVPreferencesPanelController::globalSettingsPath()
{
    // With the usual Linux defaults this is ~/.config/Ravlo/Global.conf. Reader and writer both
    // open it as IniFormat and have to keep agreeing on that.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Ravlo/Global.conf");
}

bool RVPreferencesPanelController::hideStatusItem()
{
    // A missing file or key reads as false, meaning the status item is not hidden.
    QSettings global(globalSettingsPath(), QSettings::IniFormat);
    return global.value(QString::fromLatin1(hideStatusItemKey()), false).toBool();
}

RVPreferencesPanelController::RVPreferencesPanelController()
    : RVWindowController(nullptr)
    , m_autoDelete(new QCheckBox(RVAppStrings::text("Remove the backups of deleted files and folders automatically")))
    , m_hideStatusItem(new QCheckBox(RVAppStrings::text("Hide the status item in the menu bar")))
    , m_logLevel(new QComboBox)
    , m_startStop(new QPushButton)
    , m_message(new QLabel)
{
    setObjectName(QStringLiteral("preferencesPanel"));
    setWindowTitle(RVAppStrings::text("Preferences"));
    m_autoDelete->setObjectName(QStringLiteral("autoDeleteSwitch"));
    m_hideStatusItem->setObjectName(QStringLiteral("hideBrevaneSwitch"));
    m_logLevel->setObjectName(QStringLiteral("ravlodLogLevelButton"));
    m_startStop->setObjectName(QStringLiteral("startStopRavlodButton"));
    m_message->setObjectName(QStringLiteral("preferencesMessage"));
    m_message->setWordWrap(true);
    // The text is for display and the number is the item's data. Lookups go through findData, so
    // they depend on neither the wording nor the position of an entry.
    for (int level : kLevels)
        m_logLevel->addItem(levelToString(level), level);

    auto *backups = new QGroupBox(RVAppStrings::text("Backups"));
    auto *backupsLayout = new QVBoxLayout(backups);
    backupsLayout->addWidget(m_autoDelete);
    backupsLayout->addWidget(m_hideStatusItem);

    auto *service = new QGroupBox(RVAppStrings::text("Background Service"));
    auto *serviceLayout = new QFormLayout(service);
    serviceLayout->addRow(RVAppStrings::text("Log level:"), m_logLevel);
    serviceLayout->addRow(QString(), m_startStop);
    auto *logs = new QHBoxLayout;
    auto *viewDaemonLog = new QPushButton(RVAppStrings::text("Show Service Log"));
    viewDaemonLog->setObjectName(QStringLiteral("viewRavlodLogButton"));
    auto *viewAppLog = new QPushButton(RVAppStrings::text("Show Application Log"));
    viewAppLog->setObjectName(QStringLiteral("viewRavloBrevaneLogButton"));
    logs->addWidget(viewDaemonLog);
    logs->addWidget(viewAppLog);
    serviceLayout->addRow(QString(), logs);
    connect(viewDaemonLog, &QPushButton::clicked, this, [this] { RVLoggerController::viewRavlodLog(this); });
    connect(viewAppLog, &QPushButton::clicked, this, [this] { RVLoggerController::viewRavloBrevaneLog(this); });
    m_launcher = new RVRavlodLauncher(this);
    // One button both starts and stops. The connection at the moment of the click decides which,
    // not the button's label. The button stays disabled until the launcher reports back, so two
    // requests cannot overlap, and m_stopping is kept so that a failure alert can name the right
    // action.
    connect(m_startStop, &QPushButton::clicked, this, [this] {
        m_startStop->setEnabled(false);
        showMessage(QString());
        m_stopping = RVDaemonProxy::sharedInstance().isConnected();
        m_launcher->startRavlod(!m_stopping);
    });
    // The button is enabled again whatever the result. Its label is not touched here: that follows
    // the proxy's signals through connectedToRavlod and ravlodDidDie.
    connect(m_launcher, &RVRavlodLauncher::finished, this, [this](RVRavlodLauncher::Result result, const QString &reason) {
        m_startStop->setEnabled(true);
        if (result == RVRavlodLauncher::Result::Failed)
            showServiceFailure(reason);
        else if (result == RVRavlodLauncher::Result::Done)
            RVDaemonProxy::sharedInstance().tryConnect();
    });

    auto *updates = new QGroupBox(RVAppStrings::text("Software Update"));
    auto *updatesLayout = new QHBoxLayout(updates);
    m_autoCheckForUpdates = new QCheckBox(RVAppStrings::text("Check for updates:"));
    m_autoCheckForUpdates->setObjectName(QStringLiteral("autoCheckForUpdatesSwitch"));
    m_updateCheckInterval = new QComboBox;
    m_updateCheckInterval->setObjectName(QStringLiteral("updateCheckIntervalButton"));
    // The numbers 0 to 3 are what gets stored as updateCheckInterval, so they must stay with their
    // meaning even if the entries are reordered or reworded.
    m_updateCheckInterval->addItem(RVAppStrings::text("Daily"), 0);
    m_updateCheckInterval->addItem(RVAppStrings::text("Weekly"), 1);
    m_updateCheckInterval->addItem(RVAppStrings::text("Monthly"), 2);
    m_updateCheckInterval->addItem(RVAppStrings::text("Only at start-up"), 3);
    auto *checkNow = new QPushButton(RVAppStrings::text("Check Now"));
    checkNow->setObjectName(QStringLiteral("checkForUpdatesButton"));
    updatesLayout->addWidget(m_autoCheckForUpdates);
    updatesLayout->addWidget(m_updateCheckInterval);
    updatesLayout->addStretch(1);
    updatesLayout->addWidget(checkNow);
    const QVariantMap preferences = RVSoftwareUpdater::updatePreferences();
    m_autoCheckForUpdates->setChecked(preferences.value(QStringLiteral("autoCheckForUpdates"), true).toBool());
    // A stored number with no entry, such as 7, makes findData return -1, and the box falls back
    // to index 0, "Daily".
    const int interval = m_updateCheckInterval->findData(preferences.value(QStringLiteral("updateCheckInterval"), 0).toInt());
    m_updateCheckInterval->setCurrentIndex(interval >= 0 ? interval : 0);
    // Connected after the stored values are set, so that loading them does not write them straight
    // back.
    connect(m_autoCheckForUpdates, &QCheckBox::toggled, this, &RVPreferencesPanelController::onAutoCheckChange);
    connect(m_updateCheckInterval, &QComboBox::activated, this, &RVPreferencesPanelController::onAutoCheckChange);
    connect(checkNow, &QPushButton::clicked, this, [this] { RVSoftwareUpdater::sharedUpdater().checkForUpdates(true, this); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(updates);
    layout->addWidget(backups);
    layout->addWidget(service);
    layout->addWidget(m_message);
    layout->addStretch(1);
    resize(520, 400);

    connect(m_autoDelete, &QCheckBox::toggled, this, &RVPreferencesPanelController::onAutoDelete);
    connect(m_hideStatusItem, &QCheckBox::toggled, this, &RVPreferencesPanelController::onHideStatusItem);
    connect(m_logLevel, &QComboBox::activated, this, &RVPreferencesPanelController::onLogLevel);
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    connect(&proxy, &RVDaemonProxy::connectedToRavlod, this, &RVPreferencesPanelController::connectedToRavlod);
    connect(&proxy, &RVDaemonProxy::ravlodDidDie, this, &RVPreferencesPanelController::ravlodDidDie);
    RVDaemonEvents &events = RVDaemonEvents::sharedInstance();
    connect(&events, &RVDaemonEvents::initializationDoneNotification, this, &RVPreferencesPanelController::refreshFromDaemon);
    connect(&events, &RVDaemonEvents::globalSettingsUpdatedNotification, this,
            &RVPreferencesPanelController::globalSettingsUpdated);

    // The toggled signal is already connected here. Unblocked, a stored true would run
    // onHideStatusItem, rewriting the file and posting a change notification just because the
    // window was opened.
    m_hideStatusItem->blockSignals(true);
    m_hideStatusItem->setChecked(hideStatusItem());
    m_hideStatusItem->blockSignals(false);
    // The proxy's signals tell of later changes only, so the present state is applied once by
    // hand. This also gives the start/stop button its first label.
    if (proxy.isConnected())
        connectedToRavlod();
    else
        ravlodDidDie();
}

RVPreferencesPanelController::~RVPreferencesPanelController() = default;

void RVPreferencesPanelController::connectedToRavlod()
{
    m_startStop->setText(RVAppStrings::text("Stop Background Service"));
    // Only the log level is enabled on connecting. The auto-delete switch waits until
    // refreshFromDaemon has read its real value.
    m_logLevel->setEnabled(true);
    refreshFromDaemon();
}

void RVPreferencesPanelController::ravlodDidDie()
{
    m_startStop->setText(RVAppStrings::text("Restart Background Service"));
    m_logLevel->setEnabled(false);
    // Both daemon settings keep showing their last known values but cannot be changed until there
    // is a connection again.
    m_autoDelete->setEnabled(false);
}

// Works in two stages, because the log level needs just a connection while the global settings
// need the daemon to have finished initializing. When the first call comes too early for the
// second stage, initializationDoneNotification runs the method again and completes it.
void RVPreferencesPanelController::refreshFromDaemon()
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    if (!proxy.isConnected())
        return;
    const int level = proxy.logLevel();
    const int index = m_logLevel->findData(level);
    // A level outside the list, say 35, is shown as the entry for 40. Setting the index from code
    // does not emit activated, so nothing is sent back to the daemon.
    m_logLevel->setCurrentIndex(index >= 0 ? index : m_logLevel->findData(40));
    if (!proxy.isInitializationDone())
        return;
    const RVDaemonReply reply = proxy.call(QStringLiteral("QueryGlobalSettings"), {RVDictionary()});
    // On failure the switch keeps both its value and its enabled state, so one that was disabled
    // is not opened up with a value nobody has read.
    if (!reply.ok) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while getting the global settings."), reply.errorName,
                     reply.errorMessage);
        return;
    }
    const RVDictionary settings = PlistValue::toDictionary(reply.value);
    m_autoDelete->setEnabled(true);
    setAutoDeleteShown(PlistValue::toBool(settings.value(QString::fromLatin1(GLOBALSETTINGSINFO_AUTODELETE))));
}

void RVPreferencesPanelController::setAutoDeleteShown(bool on)
{
    // setChecked emits toggled before it returns, so the flag is still set when onAutoDelete runs
    // and makes it return early. Without it, showing a value would send it to the daemon as a new
    // request.
    m_updating = true;
    m_autoDelete->setChecked(on);
    m_updating = false;
}

// The box has already flipped when this runs, so `on` is the wanted value and !on the one in
// force. A click from off to on first puts the switch back to off, then sends true, and the switch
// turns on once the new value has been read back or notified.
void RVPreferencesPanelController::onAutoDelete(bool on)
{
    if (m_updating)
        return;
    // The switch shows the setting in force until the daemon confirms the change.
    setAutoDeleteShown(!on);
    // Keeps a second click from starting another change while this one is unanswered.
    m_autoDelete->setEnabled(false);
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    // Starts from the current settings so that the other entries go back as they were; only the
    // user id and the auto-delete value are set here.
    RVDictionary settings = proxy.queryGlobalSettings();
    settings.insert(QString::fromLatin1(GLOBALSETTINGSINFO_UID), PlistValue::fromUInt32(::getuid()));
    settings.insert(QString::fromLatin1(GLOBALSETTINGSINFO_AUTODELETE), PlistValue::fromBool(on));
    proxy.updateGlobalSettings(settings, this, [this](const RVDaemonReply &reply) {
        // If the connection was lost while waiting, the switch stays disabled until
        // refreshFromDaemon can read the setting again.
        m_autoDelete->setEnabled(RVDaemonProxy::sharedInstance().isConnected());
        // The old value is already on show, so a failure needs only the message.
        if (!reply.ok) {
            showMessage(RVAppStrings::text("The setting was not changed: the background service refused it or did not answer."));
            return;
        }
        // Read back what is in force (the notification says the same when it comes).
        const RVDictionary now = RVDaemonProxy::sharedInstance().queryGlobalSettings();
        // An empty dictionary is taken as no answer, not as "off", and leaves the switch as it is.
        if (!now.isEmpty())
            setAutoDeleteShown(PlistValue::toBool(now.value(QString::fromLatin1(GLOBALSETTINGSINFO_AUTODELETE))));
    });
}

void RVPreferencesPanelController::globalSettingsUpdated(const RVDictionary &settings)
{
    // These settings belong to one user. A window run by uid 1000 ignores an update that carries
    // uid 1001, which would otherwise show another account's choice.
    if (PlistValue::toUInt32(settings.value(QString::fromLatin1(GLOBALSETTINGSINFO_UID))) != ::getuid())
        return;
    setAutoDeleteShown(PlistValue::toBool(settings.value(QString::fromLatin1(GLOBALSETTINGSINFO_AUTODELETE))));
}

void RVPreferencesPanelController::onHideStatusItem(bool on)
{
    {
        // The inner scope ends the QSettings object, after an explicit sync, before the
        // notification goes out. A receiver that reads the file on being notified then finds the
        // new value.
        QSettings global(globalSettingsPath(), QSettings::IniFormat);
        global.setValue(QString::fromLatin1(hideStatusItemKey()), on);
        global.sync();
    }
    RVClientNotificationChannel::post(NSRavloIPC::clientHideStatusItemChangedNotification(), QStringLiteral("RavloStashwell"));
}

void RVPreferencesPanelController::onLogLevel(int index)
{
    const int wanted = m_logLevel->itemData(index).toInt();
    // Success is judged by the level read back, not by the reply alone. If the user picks 10 and
    // the daemon stays at 40, the box returns to 40 and a message appears even when the reply is
    // ok.
    RVDaemonProxy::sharedInstance().setLogLevel(wanted, this, [this, wanted](const RVDaemonReply &reply) {
        const int now = RVDaemonProxy::sharedInstance().logLevel();
        const int shown = m_logLevel->findData(now);
        // A level without an entry leaves the selection untouched; index -1 would blank the box.
        if (shown >= 0)
            m_logLevel->setCurrentIndex(shown);
        if (!reply.ok || now != wanted)
            showMessage(reply.isAccessDenied()
                            ? RVAppStrings::text("Only an administrator can change the log level of the background service.")
                            : RVAppStrings::text("The log level was not changed."));
    });
}

void RVPreferencesPanelController::onAutoCheckChange()
{
    // Stores both values together whichever control changed, so the saved pair matches what the
    // window shows.
    RVSoftwareUpdater::applyPreferences(
        {{QStringLiteral("autoCheckForUpdates"), m_autoCheckForUpdates->isChecked()},
         {QStringLiteral("updateCheckInterval"), m_updateCheckInterval->currentData().toInt()}});
}

void RVPreferencesPanelController::showServiceFailure(const QString &reason)
{
    // Uses the action recorded at the click, since the connection may have changed by the time the
    // failure arrives.
    const QString verb = m_stopping ? RVAppStrings::text("stop") : RVAppStrings::text("start");
    auto *alert = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("Unable to %1 Ravlo Background Service").arg(verb), QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("serviceFailureAlert"));
    alert->setInformativeText(
        RVAppStrings::text("Ravlo Backup is unable to %1 Ravlo Background Service. Please contact Ravlo Support.").arg(verb));
    if (!reason.isEmpty())
        alert->setDetailedText(reason); // what the service manager said, for support
    alert->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
    // m_alert is a QPointer and the box deletes itself on closing, so serviceFailureAlert returns
    // null from then on.
    m_alert = alert;
}

void RVPreferencesPanelController::showMessage(const QString &text)
{
    // The label holds one message at a time: a new text replaces the last, and an empty one clears
    // it, as the start/stop click does.
    m_message->setText(text);
}
