/*
 * Keeps a status item's menu and the desktop notices in step with the backup daemon and the
 * application. Daemon signals, the application's notifications and bus name, and a timer update
 * cached state here: plan names, focus flags, the paused and auto-delete settings.
 * canDisplayGrowlNotification() weighs the focus flags and the user's switch for transfer and
 * restore notices, and postPlanNotice() fills in and posts them. A connection to an initialized
 * daemon runs initializeAfterConnection(), which reloads that state; a lost one empties the plan
 * names and disables the entries that need the daemon. Pause and auto-delete requests change the
 * cached state only when the daemon's event arrives.
 */
#include "agent/RVAgentController.h"

#include "agent/RVAlertUserDefaults.h"
#include "agent/RVGrowlNotificationCenter.h"
#include "agent/RVStatusItemController.h"
#include "agent/RVStatusItemMenu.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVGlobalSettingsInfo.h"
#include "kit/info/RVInfoObject.h"
#include "kit/info/RVTransferInfo.h"
#include "kit/Utils/NSRavloIPC.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVClientNotificationObserver.h"
#include "platform/logging/RVLogger.h"
#include "platform/service/RVServiceControl.h"
#include "platform/service/RVServiceJob.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <unistd.h>

namespace {

// A plan whose device has this class id also goes into m_photoPlans, which gives its transfer
// notices another wording and a thumbnail.
const QString kFlickrClassId = QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711");

// The notices and their texts.
struct NoticeKind {
    // Serves as the lookup key and as the first identifier. The code below posts notices by the
    // same literals, so a renamed entry must be renamed there too, or postPlanNotice() silently
    // drops it.
    const char *name;
    // Empty for the notices whose text postPlanNotice() sets at posting time;
    // BrevaneWillCloseNotification, for one, is posted with only its name.
    const char *description;
};
constexpr NoticeKind kNotices[] = {
    {"BackupTransferNotification", ""},
    {"BackupTransferFailedNotification", ""},
    {"RestoreCompletedNotification", ""},
    {"BrevaneWillCloseNotification",
     "Ravlo Stashwell will continue to run in the background and yield system resources to other active applications."},
    {"NoAccessRightsNotification",
     "One of the destinations you are backing up to became read-only. Please verify that you have rights to backup to "
     "that location."},
    {"BackupRemovedNotification", "One of the backup plans was deleted from the destination. You can remove the backup plan or ..."},
    {"NotEnoughFreeSpaceNotification",
     "There is not enough free space in one of the destinations you are backing up to. Remove some of that items that "
     "you are backing up or delete some files from the destination to free space."},
    {"TooManyFailedTransfersNotification", "There were too may failed transfers."},
    {"DeviceDisconnectedNotification", "One of the devices you are backing up to is disconnected."},
    {"PasswordNotLoadedNotification", "Cannot load backup plan password from keychain"},
    {"PasswordNotStoredNotification", "Cannot store backup plan password in keychain"},
    {"PlanSettingsRestoredNotification",
     "The settings of one of your backup plans were damaged and have been restored from their last copy. Please check "
     "that plan's settings."},
    {"PauseRefusedNotification", ""},
    {"ServiceControlRefusedNotification", ""},
};

// One object, opened on first use and shared from then on. It holds values in memory, so a reader
// that needs another process's latest change must call sync() first.
QSettings &globalSettings()
{
    static QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ravlo"), QStringLiteral("Global"));
    return settings;
}

// Trailing slashes go first, so "/home/docs/" gives "docs" and not an empty name. The loop stops
// at one character, so "/" stays and yields an empty string, which restoreCompletedNotification()
// replaces with "Files".
QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.section(QLatin1Char('/'), -1);
}

// A small picture of an image file, read scaled (never decoded at full size), as PNG data.
QByteArray thumbnailOf(const QString &path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // The size is known before any pixels are decoded, so an oversized image is turned away early.
    // 20000 x 10000 is exactly 200 million and still passes; one more column does not. The qint64
    // keeps the product from overflowing an int.
    if (!size.isValid() || qint64(size.width()) * size.height() > 200'000'000)
        return QByteArray();
    // Fits the longer side to 128 and keeps the proportions: 4000 x 3000 becomes 128 x 96. Smaller
    // images are scaled up likewise.
    reader.setScaledSize(size.scaled(128, 128, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return QByteArray();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

RVAgentController::RVAgentController(RVGrowlNotificationCenter &notices, QObject *parent)
    : RVAgentController(notices, Settings(), parent)
{
}

// The order matters. The menu comes before anything that sets its entries, because menuItem()
// answers null without it and the change would be lost. The daemon's signals are connected before
// connectToDaemon(), and the application's observers before its focus is queried, so that no
// answer arrives unheard.
RVAgentController::RVAgentController(RVGrowlNotificationCenter &notices, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_notices(notices)
    , m_settings(settings)
{
    // Without a configured program, the application is expected in the same folder as the agent's
    // own executable.
    if (m_settings.clientProgram.isEmpty())
        m_settings.clientProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/Sorvane");

    // The periodic look.
    m_timer = new QTimer(this);
    m_timer->setInterval(m_settings.checkIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &RVAgentController::postNotificationsIfNecessary);
    m_timer->start();

    // The menu, its entries disabled until the daemon is there.
    m_statusItemMenu = RVStatusItemMenu::statusItemMenuWithTarget(this, SLOT(handleStatusItemMenuSelection()));
    disableRavlodMenuItems();

    // The status item follows the application's preference.
    auto observe = [this](const QString &name, void (RVAgentController::*slot)()) {
        // Drops the notification's payload and calls the slot. The observer is a child of this
        // object and goes with it.
        m_observers.append(new RVClientNotificationObserver(name, [this, slot](const QVariant &) { (this->*slot)(); }, this));
    };
    // Observed before the first read on the next line, so a change made in between still arrives.
    // The direct call sets up or hides the item for the first time.
    observe(NSRavloIPC::clientHideStatusItemChangedNotification(), &RVAgentController::hideBrevaneStatusItemChanged);
    hideBrevaneStatusItemChanged();

    m_needsDisplayRestoreBackupPlanWindow = false;
    // Needs the menu, since it also sets the title of the notifications entry.
    loadGrowlNotificationStates();
    registerToGrowl();

    // The daemon's events and link.
    RVDaemonEvents &events = RVDaemonEvents::sharedInstance();
    connect(&events, &RVDaemonEvents::initializationDoneNotification, this, &RVAgentController::initializationDoneNotification);
    connect(&events, &RVDaemonEvents::addBackupPlanNotification, this, &RVAgentController::addBackupPlanNotification);
    connect(&events, &RVDaemonEvents::removeBackupPlanNotification, this, &RVAgentController::removeBackupPlanNotification);
    connect(&events, &RVDaemonEvents::pausedNotification, this, &RVAgentController::pausedNotification);
    connect(&events, &RVDaemonEvents::resumedNotification, this, &RVAgentController::resumedNotification);
    connect(&events, &RVDaemonEvents::globalSettingsUpdatedNotification, this,
            &RVAgentController::globalSettingsUpdatedNotification);
    connect(&events, &RVDaemonEvents::fileTransferNotification, this, &RVAgentController::fileTransferNotification);
    connect(&events, &RVDaemonEvents::restoreCompletedNotification, this, &RVAgentController::restoreCompletedNotification);
    connect(&events, &RVDaemonEvents::addedFailedTransferNotification, this,
            &RVAgentController::addedFailedTransferNotification);
    connect(&events, &RVDaemonEvents::updatedFailedTransferNotification, this,
            &RVAgentController::updatedFailedTransferNotification);
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    connect(&proxy, &RVDaemonProxy::connectedToRavlod, this, &RVAgentController::connectedToRavlodNotification);
    connect(&proxy, &RVDaemonProxy::ravlodDidDie, this, &RVAgentController::connectionToRavlodDidDieNotification);
    // Goes through the same slots as the daemon's events, so the flag and the menu title change
    // together.
    connect(&proxy, &RVDaemonProxy::pausedStateRead, this, [this](bool paused) {
        paused ? pausedNotification() : resumedNotification();
    });

    // The application: its life from its bus name, its focus from its own notifications.
    m_clientWatcher = new QDBusServiceWatcher(m_settings.clientBundleId, QDBusConnection::sessionBus(),
                                              QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
                                              this);
    // The watcher reports only changes from now on; an application that is already running is
    // found by ravloBrevaneIsActive() further down.
    connect(m_clientWatcher, &QDBusServiceWatcher::serviceRegistered, this, &RVAgentController::handleApplicationLaunch);
    connect(m_clientWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &RVAgentController::handleApplicationFinish);
    observe(NSRavloIPC::clientDidBecomeFocusedNotification(), &RVAgentController::ravloBrevaneDidBecomeFocused);
    observe(NSRavloIPC::clientDidResignFocusNotification(), &RVAgentController::ravloBrevaneDidResignFocus);
    observe(NSRavloIPC::clientWillCloseNotification(), &RVAgentController::ravloBrevaneWillClose);
    observe(NSRavloIPC::clientRestoreWindowDidBecomeFocusedNotification(), &RVAgentController::restoreWindowDidBecomeFocused);
    observe(NSRavloIPC::clientRestoreWindowDidResignFocusNotification(), &RVAgentController::restoreWindowDidResignFocus);

    // The matching slot is called directly, so the menu starts from a known state. If the daemon
    // is reached but still initializing, the entries stay disabled until its initialization event.
    if (proxy.connectToDaemon())
        connectedToRavlodNotification();
    else
        connectionToRavlodDidDieNotification();

    if (ravloBrevaneIsActive()) {
        // The real focus is not known yet. A running application counts as focused until its own
        // notifications say otherwise, so transfer and restore notices are held back meanwhile.
        m_ravloBrevaneIsFocused = true;
        RVClientNotificationChannel::post(NSRavloIPC::clientQueryFocusedNotification());
        m_restoreWindowIsFocused = true;
        RVClientNotificationChannel::post(NSRavloIPC::clientRestoreWindowQueryFocusedNotification());
    } else {
        m_ravloBrevaneIsFocused = false;
        m_restoreWindowIsFocused = false;
    }
}

RVAgentController::~RVAgentController()
{
    // The status item was given this menu, so it is taken down before the menu is deleted.
    RVStatusItemController::sharedInstance().destroyStatusItem();
    delete m_statusItemMenu;
}

// The answer can be null, for instance before the menu exists, so each caller tests it before use.
QAction *RVAgentController::menuItem(int tag) const
{
    return m_statusItemMenu ? RVStatusItemMenu::itemWithTag(m_statusItemMenu, tag) : nullptr;
}

// ---- notices

void RVAgentController::registerToGrowl()
{
    m_notices.setApplicationName(m_settings.clientAppName);
    m_notices.setApplicationIconName(QStringLiteral("com.ravlo.Sorvane"));
    for (const NoticeKind &kind : kNotices) {
        // All kinds are added first and registered together by the one call after the loop.
        m_notices.addNotificationWithName(QString::fromLatin1(kind.name), m_settings.clientAppName,
                                          QString::fromUtf8(kind.description));
        // Gives each notice a fixed identifier to begin with; postPlanNotice() later replaces it
        // with one that includes the plan.
        if (RVGrowlNotification *notice = m_notices.notificationWithName(QString::fromLatin1(kind.name)))
            notice->setIdentifier(QString::fromLatin1(kind.name));
    }
    m_notices.registerToGrowl();
}

void RVAgentController::loadGrowlNotificationStates()
{
    m_doNotShowNotifications = RVAlertUserDefaults::growlDoNotShowNotifications();
    // The argument has the opposite sense of the member: true means that notices are shown. With a
    // stored "do not show" it is false, and the entry reads "Enable Notifications".
    setDoNotShowGrowlNotificationsState(!m_doNotShowNotifications);
}

// The user's switch overrules everything. After it, transfer notices depend on the main window's
// focus and restore notices on the restore window's; other names pass. Code that posts without
// asking here, such as the refusal notices, appears even with the switch off.
bool RVAgentController::canDisplayGrowlNotification(const QString &name) const
{
    if (m_doNotShowNotifications)
        return false;
    if (name == QLatin1String("BackupTransferFailedNotification") || name == QLatin1String("BackupTransferNotification"))
        return !m_ravloBrevaneIsFocused;
    if (name == QLatin1String("RestoreCompletedNotification"))
        return !m_restoreWindowIsFocused;
    return true;
}

void RVAgentController::postPlanNotice(const QString &name, const QString &planId, const QString &description,
                                       const QByteArray &icon)
{
    // The registered notice object is reused, so text, icon and identifier must all be set before
    // the post, and they stay on it until the next call.
    RVGrowlNotification *notice = m_notices.notificationWithName(name);
    if (!notice)
        return;
    notice->setDescription(description);
    notice->setIconData(icon);
    // One bubble per plan and kind: a later notice of the same plan and kind replaces it.
    notice->setIdentifier(name + QLatin1Char('/') + planId);
    m_notices.postNotificationWithName(name);
}

QString RVAgentController::planName(const QString &planId)
{
    // A plan stored with an empty name counts as unknown too and takes the longer way below.
    const QString known = m_registeredBackupPlans.value(planId);
    if (!known.isEmpty())
        return known;
    // A plan the agent has not listed (a restore straight from a destination, a plan added while
    // the agent was away): its record, else its id, so the notice always names it.
    const QString name = RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId).value(QLatin1String(BACKUPPLANINFO_NAME)).toString();
    return name.isEmpty() ? planId : name;
}

// ---- the periodic look

void RVAgentController::postNotificationsIfNecessary()
{
    // With notices switched off the daemon is not asked and m_troubleCheck does not tick, so its
    // record stands still until they are on again.
    if (m_doNotShowNotifications)
        return;
    QHash<QString, RVBackupPlanProperties> plans;
    const RVDaemonReply reply = RVDaemonProxy::sharedInstance().call(QStringLiteral("AllBackupPlanProperties"));
    if (reply.ok) {
        const QVariantMap all = reply.value.toMap();
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            // An entry of another type is skipped, so it does not reach the check as a plan with
            // empty properties.
            if (it.value().typeId() != QMetaType::QVariantMap)
                continue;
            RVBackupPlanProperties properties;
            properties.initWithDictionary(it.value().toMap());
            plans.insert(it.key(), properties);
        }
    } else if (!reply.isNotConnected()) {
        // Having no connection is normal while the service is stopped, so only other failures are
        // logged.
        RVLOG_ERROR(QStringLiteral("An error occured while communicating with the daemon !!!"));
    }
    // Runs after a failed call as well, then with an empty set of plans.
    for (const QString &name : m_troubleCheck.tick(plans))
        m_notices.postNotificationWithName(name);
}

// ---- the daemon link

void RVAgentController::connectedToRavlodNotification()
{
    // A daemon that is still starting is left alone here; initializationDoneNotification() does
    // the same work once it is ready.
    if (RVDaemonProxy::sharedInstance().isInitializationDone())
        initializeAfterConnection();
}

void RVAgentController::connectionToRavlodDidDieNotification()
{
    // The names go until the next connection; the map stays a map, so an event that arrives
    // before the daemon is back finds it empty.
    m_registeredBackupPlans.clear();
    // handleRestartRavlod() reads this flag, so from here on the entry asks for a start, in line
    // with its new text.
    m_connectedToRavlod = false;
    if (QAction *item = menuItem(RVStatusItemMenu::StartStopService))
        item->setText(QStringLiteral("Start Background Service"));
    disableRavlodMenuItems();
}

void RVAgentController::initializationDoneNotification() { initializeAfterConnection(); }

// Can run more than once for a connection, from the link and from the initialization event. Each
// step rebuilds or overwrites its state, so a repeat adds no duplicates.
void RVAgentController::initializeAfterConnection()
{
    m_connectedToRavlod = true;
    if (QAction *item = menuItem(RVStatusItemMenu::StartStopService))
        item->setText(QStringLiteral("Stop Background Service"));
    createRegisteredBackupPlansDictionary();
    enableRavlodMenuItems();
    refreshAutoDeleteState();
    refreshPauseAllBackupsState();
}

void RVAgentController::rememberPlan(const QVariantMap &planDictionary)
{
    const QString id = planDictionary.value(QLatin1String(INFOOBJECT_ID)).toString();
    const QString name = planDictionary.value(QLatin1String(BACKUPPLANINFO_NAME)).toString();
    // The id is the key of both maps, so a record without one cannot be kept. A known id has its
    // name replaced.
    if (id.isEmpty())
        return;
    m_registeredBackupPlans.insert(id, name);
    // A plan without device information gives an empty map and an empty class id, which does not
    // match.
    const QVariantMap device = planDictionary.value(QLatin1String(BACKUPPLANINFO_DEVICEINFO)).toMap();
    if (device.value(QLatin1String(RVDeviceClassId)).toString().compare(kFlickrClassId, Qt::CaseInsensitive) == 0)
        m_photoPlans.insert(id, name);
}

void RVAgentController::createRegisteredBackupPlansDictionary()
{
    m_registeredBackupPlans.clear();
    m_photoPlans.clear();
    const RVDaemonReply reply = RVDaemonProxy::sharedInstance().call(QStringLiteral("RegisteredBackupPlans"));
    // The maps were cleared first, so after a failed call they are empty and planName() asks for
    // single records or falls back to the id.
    if (!reply.ok)
        return;
    for (const QVariant &plan : reply.value.toList()) {
        if (plan.typeId() == QMetaType::QVariantMap)
            rememberPlan(plan.toMap());
    }
}

// ---- daemon events

void RVAgentController::addBackupPlanNotification(const QString &planId, bool succeeded)
{
    if (!succeeded || planId.isEmpty())
        return;
    const RVDictionary info = RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId);
    if (info.isEmpty())
        return; // the daemon went away meanwhile: the plan is listed on the next connection
    QVariantMap withId = info;
    // rememberPlan() ignores a dictionary without an id, so the event's own id is put in.
    withId.insert(QLatin1String(INFOOBJECT_ID), planId);
    rememberPlan(withId);
}

void RVAgentController::removeBackupPlanNotification(const QString &planId, bool succeeded)
{
    if (!succeeded)
        return;
    m_registeredBackupPlans.remove(planId);
    m_photoPlans.remove(planId);
    // Without this, a plan that came back under the same id would get no notice if its first file
    // were the last one shown.
    m_lastTransferredFile.remove(planId);
}

void RVAgentController::pausedNotification()
{
    m_paused = true;
    // The title names what a click would do, not the present state: paused backups show "Resume
    // All Backups".
    setPauseAllBackupsState(false);
}

void RVAgentController::resumedNotification()
{
    m_paused = false;
    setPauseAllBackupsState(true);
}

void RVAgentController::globalSettingsUpdatedNotification(const QVariantMap &settings)
{
    RVGlobalSettingsInfo info;
    info.initWithDictionary(settings);
    // Settings that belong to another user must not move this user's check mark.
    if (info.uid() != getuid())
        return;
    m_autodelete = info.autodelete();
    setAutoDeleteState(m_autodelete);
}

void RVAgentController::fileTransferNotification(const QString &planId, const QVariantMap &transferInfo)
{
    // Tested before the file is remembered: a file that passes while the application has the focus
    // is not recorded, so its next progress event after the focus is lost still brings a notice.
    if (!canDisplayGrowlNotification(QStringLiteral("BackupTransferNotification")))
        return;
    const QString path = transferInfo.value(QLatin1String(TRANSFERINFO_FILEPATH)).toString();
    if (path.isEmpty())
        return;
    // Progress events come about every second: the bubble changes only when the file does.
    if (m_lastTransferredFile.value(planId) == path)
        return;
    m_lastTransferredFile.insert(planId, path);
    const bool photo = m_photoPlans.contains(planId);
    const QString text = photo ? QStringLiteral("uploading %1 to %2") : QStringLiteral("safeguarding %1 to %2");
    // Both values go into one arg() call, which fills the places in a single pass; a file name
    // that itself contains "%2" stays intact. "/home/pic.jpg" on a plan named "Disk" gives
    // "safeguarding pic.jpg to Disk". The thumbnail is read only for photo plans, and only when
    // the file has changed.
    postPlanNotice(QStringLiteral("BackupTransferNotification"), planId, text.arg(lastPathComponent(path), planName(planId)),
                   photo ? thumbnailOf(path) : QByteArray());
}

void RVAgentController::restoreCompletedNotification(const QString &, const QString &planId, const QString &path,
                                                     const QVariantList &)
{
    if (!canDisplayGrowlNotification(QStringLiteral("RestoreCompletedNotification")))
        return;
    // Empty for an empty path or for "/"; the text then reads "Files restored from" and the plan's
    // name.
    const QString name = lastPathComponent(path);
    postPlanNotice(QStringLiteral("RestoreCompletedNotification"), planId,
                   QStringLiteral("%1 restored from %2").arg(name.isEmpty() ? QStringLiteral("Files") : name, planName(planId)));
}

// Serves both new and updated failures. Unlike transfers there is no check for the same file, so
// each event posts again, but under the plan's one identifier, where it replaces the earlier
// bubble.
void RVAgentController::failedTransfer(const QVariantMap &errorInfo, const QString &planId)
{
    if (!canDisplayGrowlNotification(QStringLiteral("BackupTransferFailedNotification")))
        return;
    postPlanNotice(QStringLiteral("BackupTransferFailedNotification"), planId,
                   QStringLiteral("transfer of %1 to %2 failed")
                       .arg(lastPathComponent(errorInfo.value(QLatin1String(ERRORINFO_PATH)).toString()), planName(planId)));
}

void RVAgentController::addedFailedTransferNotification(const QVariantMap &errorInfo, const QString &planId)
{
    failedTransfer(errorInfo, planId);
}

void RVAgentController::updatedFailedTransferNotification(const QVariantMap &errorInfo, const QString &planId)
{
    failedTransfer(errorInfo, planId);
}

// ---- the application

bool RVAgentController::ravloBrevaneIsActive() const
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Without a session bus the pointer is null, and a failed query yields false; both count as
    // not running.
    return bus && bus->isServiceRegistered(m_settings.clientBundleId).value();
}

void RVAgentController::ravloBrevaneDidBecomeFocused()
{
    m_ravloBrevaneIsFocused = true;
    // Second half of handleRestoreFiles(): the request waits in this flag until the application
    // has the focus. It is cleared before posting, so the next focus change does not open the
    // window again.
    if (m_needsDisplayRestoreBackupPlanWindow) {
        m_needsDisplayRestoreBackupPlanWindow = false;
        RVClientNotificationChannel::post(NSRavloIPC::clientOpenRestoreBackupPlanWindowNotification());
    }
}

void RVAgentController::ravloBrevaneDidResignFocus() { m_ravloBrevaneIsFocused = false; }

void RVAgentController::ravloBrevaneWillClose()
{
    // Only the user's switch counts here; focus plays no part in this notice.
    if (!m_doNotShowNotifications)
        m_notices.postNotificationWithName(QStringLiteral("BrevaneWillCloseNotification"));
}

void RVAgentController::restoreWindowDidBecomeFocused() { m_restoreWindowIsFocused = true; }
void RVAgentController::restoreWindowDidResignFocus() { m_restoreWindowIsFocused = false; }

void RVAgentController::hideBrevaneStatusItemChanged()
{
    QSettings &settings = globalSettings();
    // The preference may have been changed by another process, so the file is read again before
    // the value is used.
    settings.sync();
    // The agent's own setting wins: with showStatusItem off the item stays hidden, whatever the
    // preference says.
    const bool hide = !m_settings.showStatusItem || settings.value(QStringLiteral("RVHideBrevaneStatusItem"), false).toBool();
    if (hide) {
        RVStatusItemController::sharedInstance().destroyStatusItem();
    } else {
        // The product's icon from the desktop's theme; a drawn one where the theme has none.
        QIcon icon = QIcon::fromTheme(QStringLiteral("com.ravlo.Sorvane"), QIcon::fromTheme(QStringLiteral("drive-harddisk")));
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
        RVStatusItemController::sharedInstance().setUpStatusItemWithImage(icon, m_statusItemMenu);
    }
}

// A fresh start counts as focused until the application reports a loss of focus, so transfer
// notices pause from the launch on.
void RVAgentController::handleApplicationLaunch() { m_ravloBrevaneIsFocused = true; }

void RVAgentController::handleApplicationFinish()
{
    // An application that crashed sends no focus notification. Losing its bus name clears both
    // flags, or its notices would stay held back for good.
    m_ravloBrevaneIsFocused = false;
    m_restoreWindowIsFocused = false;
}

bool RVAgentController::launchRavloBrevaneAsync(bool)
{
    // A running application raises its window when started again (one instance per user).
    const bool started = QProcess::startDetached(m_settings.clientProgram, {});
    if (!started)
        RVLOG_WARN(QStringLiteral("Cannot start %1").arg(m_settings.clientProgram));
    return started;
}

// ---- the menu

void RVAgentController::setAutoDeleteState(bool on)
{
    // Changes the display only; callers keep m_autodelete themselves.
    if (QAction *item = menuItem(RVStatusItemMenu::AutoDelete))
        item->setChecked(on);
}

// True means that backups are running and can be paused.
void RVAgentController::setPauseAllBackupsState(bool pauseTitle)
{
    if (QAction *item = menuItem(RVStatusItemMenu::PauseAllBackups))
        item->setText(pauseTitle ? QStringLiteral("Pause All Backups") : QStringLiteral("Resume All Backups"));
}

void RVAgentController::setDoNotShowGrowlNotificationsState(bool showing)
{
    if (QAction *item = menuItem(RVStatusItemMenu::DoNotShowNotifications))
        item->setText(showing ? QStringLiteral("Disable Notifications") : QStringLiteral("Enable Notifications"));
}

void RVAgentController::refreshAutoDeleteState()
{
    RVGlobalSettingsInfo info;
    info.initWithDictionary(RVDaemonProxy::sharedInstance().queryGlobalSettings());
    // The cached value must match the check mark, because handleAutoDelete() sends its opposite on
    // the next click.
    m_autodelete = info.autodelete();
    setAutoDeleteState(m_autodelete);
}

void RVAgentController::refreshPauseAllBackupsState()
{
    // Sets the flag and the title together; handlePauseAllBackups() later picks its request by the
    // flag.
    if (RVDaemonProxy::sharedInstance().isPaused()) {
        m_paused = true;
        setPauseAllBackupsState(false);
    } else {
        m_paused = false;
        setPauseAllBackupsState(true);
    }
}

void RVAgentController::enableRavlodMenuItems()
{
    // These are the entries that need the daemon. The list must match the one in
    // disableRavlodMenuItems(), or an entry would stay disabled after a reconnection.
    for (int tag : {RVStatusItemMenu::RestoreFiles, RVStatusItemMenu::AutoDelete, RVStatusItemMenu::PauseAllBackups}) {
        if (QAction *item = menuItem(tag))
            item->setEnabled(true);
    }
}

void RVAgentController::disableRavlodMenuItems()
{
    // The start and stop entry is left out on purpose of use: it must work while the daemon is
    // away.
    for (int tag : {RVStatusItemMenu::RestoreFiles, RVStatusItemMenu::AutoDelete, RVStatusItemMenu::PauseAllBackups}) {
        if (QAction *item = menuItem(tag))
            item->setEnabled(false);
    }
}

void RVAgentController::handleStatusItemMenuSelection()
{
    // sender() is valid only inside a slot called by a signal, so the tag is taken here;
    // selectMenuItem() can then be called without a menu.
    selectMenuItem(RVStatusItemMenu::tagOf(qobject_cast<QAction *>(sender())));
}

void RVAgentController::selectMenuItem(int tag)
{
    switch (tag) {
    case RVStatusItemMenu::StartStopService:
        handleRestartRavlod();
        break;
    case RVStatusItemMenu::RestoreFiles:
        handleRestoreFiles();
        break;
    case RVStatusItemMenu::DoNotShowNotifications:
        handleDoNotShowGrowlNotifications();
        break;
    case RVStatusItemMenu::AutoDelete:
        handleAutoDelete();
        break;
    case RVStatusItemMenu::PauseAllBackups:
        handlePauseAllBackups();
        break;
    case RVStatusItemMenu::OpenRavloBrevane:
        handleOpenRavloBrevane();
        break;
    default:
        break;
    }
}

// The choice follows the link as last seen: connected asks for a stop, disconnected for a start.
void RVAgentController::handleRestartRavlod() { startRavlod(!m_connectedToRavlod); }

void RVAgentController::startRavlod(bool load)
{
    // systemd asks polkit for an administrator's consent; the menu follows the daemon's link,
    // not this answer. The job is followed to its end, and a failure is told, not swallowed.
    if (m_serviceJob)
        return; // one at a time
    auto *job = new RVServiceJob(RVServiceControl::defaultBus(), this);
    m_serviceJob = job;
    // Connected before run(), so an outcome reported at once is not missed. The captured load
    // keeps the wording tied to this request, even if the link changes meanwhile.
    connect(job, &RVServiceJob::finished, this, [this, job, load](RVServiceJob::Outcome outcome, const QString &reason) {
        // Deleted later, because the job is still sending this signal.
        job->deleteLater();
        const bool ok = outcome == RVServiceJob::Outcome::Done;
        // A cancelled request is neither logged nor shown, but serviceRequestAnswered still goes
        // out, with ok false.
        if (!ok && outcome != RVServiceJob::Outcome::Cancelled) {
            RVLOG_WARN(QStringLiteral("The background service could not be %1: %2")
                           .arg(load ? QStringLiteral("started") : QStringLiteral("stopped"), reason));
            // The user asked for it: the answer is shown whatever the notice switch says.
            postPlanNotice(QStringLiteral("ServiceControlRefusedNotification"), QString(),
                           load ? QStringLiteral("The background service could not be started: %1").arg(reason)
                                : QStringLiteral("The background service could not be stopped: %1").arg(reason));
        }
        Q_EMIT serviceRequestAnswered(load, ok, reason);
    });
    job->run(load ? RVServiceJob::Action::Start : RVServiceJob::Action::Stop, RVServiceControl::daemonUnitName());
}

void RVAgentController::handleRestoreFiles()
{
    // Set first, because ravloBrevaneDidBecomeFocused() acts only when it finds the flag.
    m_needsDisplayRestoreBackupPlanWindow = true;
    // With the application in front the window is asked for at once. Otherwise the program is
    // started, and the request goes out when its focus notification arrives.
    if (ravloBrevaneIsActive() && m_ravloBrevaneIsFocused)
        ravloBrevaneDidBecomeFocused();
    else
        launchRavloBrevaneAsync(false);
}

void RVAgentController::handleDoNotShowGrowlNotifications()
{
    const bool old = m_doNotShowNotifications;
    m_doNotShowNotifications = !old;
    // The old value is the right argument: if notices were off (true), they are shown now, and the
    // title becomes "Disable Notifications".
    setDoNotShowGrowlNotificationsState(old);
    RVAlertUserDefaults::setDoNotShowNotifications(m_doNotShowNotifications);
}

void RVAgentController::handleAutoDelete()
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    RVGlobalSettingsInfo info;
    // Starts from the daemon's current settings and changes only the user id and the auto-delete
    // value, so other settings are sent back as they were read.
    info.initWithDictionary(proxy.queryGlobalSettings());
    info.setUid(getuid());
    // The opposite of the cached value, which is what the menu showed, and not of the value just
    // queried.
    info.setAutodelete(!m_autodelete);
    // The check mark follows the daemon's globalSettingsUpdatedNotification.
    proxy.updateGlobalSettings(info.toDictionary(false), this, [this](const RVDaemonReply &reply) {
        // m_autodelete is not touched by the request, so after a refusal it still holds the old
        // value, and the check mark goes back to it.
        if (!reply.ok)
            setAutoDeleteState(m_autodelete);
    });
}

void RVAgentController::handlePauseAllBackups()
{
    // Copied at the click: m_paused may change before the reply comes, and the message must name
    // the action that was asked for.
    const bool resume = m_paused;
    // Three outcomes: success shows nothing, a denied right gets its own sentence, and other
    // errors show the message, or the error's name when the message is empty.
    auto answered = [this, resume](const RVDaemonReply &reply) {
        if (reply.ok)
            return; // the title follows the daemon's paused or resumed event
        // A refusal (only administrators may pause every plan) is told, never swallowed.
        const QString text = reply.isAccessDenied()
            ? (resume ? QStringLiteral("Only an administrator can resume all backups.")
                      : QStringLiteral("Only an administrator can pause all backups."))
            : (resume ? QStringLiteral("All backups could not be resumed: %1") : QStringLiteral("All backups could not be paused: %1"))
                  .arg(reply.errorMessage.isEmpty() ? reply.errorName : reply.errorMessage);
        // Posted without asking canDisplayGrowlNotification(), so the answer to a click appears
        // even with notices switched off.
        postPlanNotice(QStringLiteral("PauseRefusedNotification"), QString(), text);
    };
    if (resume)
        RVDaemonProxy::sharedInstance().resume(this, answered);
    else
        RVDaemonProxy::sharedInstance().pause(this, answered);
}

void RVAgentController::handleOpenRavloBrevane() { launchRavloBrevaneAsync(true); }
