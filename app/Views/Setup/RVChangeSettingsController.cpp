/*
 * Lets the user edit the destination settings of an existing plan and hands the result to a
 * callback. The constructor turns the stored settings into a device, asks that device for its
 * plug-in controller and shows the controller's view. Done runs the plug-in's check, then merges
 * the form into the device, restores the keys that must not change and may ask about fewer
 * versions before it answers. m_answered is shared by the ways out, so that a late check result or
 * a window close cannot add a second answer. The photo-site plug-in also steers the Done button
 * through its pages and a polling timer.
 */
#include "app/Views/Setup/RVChangeSettingsController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Utils/RVDestinationImagesProvider.h"
#include "app/Utils/RVPluginMessages.h"
#include "kit/Utils/RVBundleSettings.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

RVChangeSettingsController *RVChangeSettingsController::changeSettingsForBackupPlan(const RVDictionary &planInfo,
                                                                                   QWidget *window, Target target)
{
    auto *sheet = new RVChangeSettingsController(planInfo, window, std::move(target));
    sheet->showPanel();
    return sheet;
}

// Each step needs the one before it: device, user interface object, controller, view. When one
// fails the sheet still opens, but without a device or controller onDone() returns at once, which
// leaves Cancel or closing as the ways out.
RVChangeSettingsController::RVChangeSettingsController(const RVDictionary &planInfo, QWidget *window, Target target)
    : RVWindowController(window)
    , m_planInfo(planInfo)
    , m_deviceInfo(PlistValue::toDictionary(planInfo.value(QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO))))
    , m_target(std::move(target))
    , m_name(new QLabel)
    , m_flickrAuthorizationTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("changeSettingsPanel"));
    setWindowTitle(RVAppStrings::text("Change Backup Settings"));
    const QString planName = PlistValue::toString(planInfo.value(QString::fromLatin1(BACKUPPLANINFO_NAME)));
    m_name->setObjectName(QStringLiteral("backupNameTextField"));
    m_name->setText(planName);
    QFont f = m_name->font();
    f.setBold(true);
    m_name->setFont(f);
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("deviceImageView"));
    picture->setPixmap(QPixmap::fromImage(RVDestinationImagesProvider::sharedInstance().imageForBackupPlan(planInfo))
                           .scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *header = new QHBoxLayout;
    header->addWidget(picture);
    header->addWidget(m_name, 1);

    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("changeSettingsFakeView"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);

    // The factory can fail by throwing or by returning nothing, and both end as a null m_device
    // that the test below handles.
    try {
        m_device = RVDevicesFactory::sharedInstance().instanceFromDictionary(m_deviceInfo);
    } catch (const std::exception &) {
        m_device.reset();
    }
    if (!m_device) {
        RVLOG_ERROR(QStringLiteral("Unable to create a device for info %1")
                        .arg(PlistValue::describe(RVGenericDevice::maskedSettings(m_deviceInfo))));
    } else {
        // The object is kept in a member because the interface pointer, and through it the raw
        // m_controller, are obtained from it and used long after the constructor.
        m_uiObject = m_device->deviceUI();
        if (RVDeviceUIProtocol *ui = RVDeviceUIProtocol::fromObject(m_uiObject.get()))
            m_controller = ui->changeDeviceController();
        if (m_controller) {
            // The defaults go into a copy: m_deviceInfo has to stay as stored, since validated()
            // compares the new settings with it.
            RVDictionary settings = m_deviceInfo;
            settings.insert(QStringLiteral("host"), RVBundleSettings::internetDiskHost());
            settings.insert(QStringLiteral("userDomain"), RVBundleSettings::internetDiskUserDomain());
            // The plan's own host wins over the default.
            if (m_deviceInfo.contains(QStringLiteral("host")))
                settings.insert(QStringLiteral("host"), m_deviceInfo.value(QStringLiteral("host")));
            m_controller->setDeviceSettings(settings);
            m_settingsView = m_controller->settingsView();
            if (m_settingsView) {
                holderLayout->addWidget(m_settingsView);
                // Encryption is chosen once, when the plan is made: the switch is shown, not offered.
                for (QAbstractButton *b : m_settingsView->findChildren<QAbstractButton *>(QStringLiteral("isSecure"))) {
                    b->setEnabled(false);
                    b->setToolTip(RVAppStrings::text("Encryption cannot be switched on or off for an existing backup plan."));
                }
            }
        }
    }

    // This fills m_done, which updateFlickrState() dereferences, so it has to come before the
    // photo-site block at the end.
    QDialogButtonBox *buttons = doneCancelButtons([this] { onDone(); }, [this] { onCancel(); }, &m_done);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(holder, 1);
    layout->addWidget(buttons);
    resize(560, 420);

    // The timer is only prepared here; updateFlickrState() starts it when the authorization page
    // is showing.
    m_flickrAuthorizationTimer->setInterval(3000);
    connect(m_flickrAuthorizationTimer, &QTimer::timeout, this, &RVChangeSettingsController::authorizationTimer);
    // The controller is known here only as a QObject, so its signal is looked up by name and
    // connected by string; a plug-in without that signal is simply not followed. The direct call
    // sets the button for the page already showing.
    if (QObject *flickr = flickrController()) {
        // The plug-in may move to its authorization pages later (when the site refuses the
        // plan's token): follow it.
        if (flickr->metaObject()->indexOfSignal("pageChanged(QString)") >= 0)
            connect(flickr, SIGNAL(pageChanged(QString)), this, SLOT(updateFlickrState()));
        updateFlickrState();
    }
}

// Compares the class id without regard to case, taking it from the device or, without one, from
// the stored settings. The cast goes across from the settings protocol to QObject and gives null
// when the controller is not a QObject.
QObject *RVChangeSettingsController::flickrController() const
{
    const QString classId = m_device ? m_device->classId() : PlistValue::toString(m_deviceInfo.value(QStringLiteral("classId")));
    if (!m_controller || classId.compare(flickrClassId(), Qt::CaseInsensitive) != 0)
        return nullptr;
    return dynamic_cast<QObject *>(m_controller);
}

bool RVChangeSettingsController::authorizationTimerRunning() const
{
    return m_flickrAuthorizationTimer->isActive();
}

void RVChangeSettingsController::stopAuthorizationTimer()
{
    m_flickrAuthorizationTimer->stop();
}

// Maps the plug-in's page to the button and the timer. The timer started on the authorization page
// keeps running when the plug-in moves to the completing page, so Next stays off there until
// authorizationTimer() finds a token and stops it. The properties page, or no authorization page
// at all, stops the polling and brings back the ordinary Done.
void RVChangeSettingsController::updateFlickrState()
{
    QObject *flickr = flickrController();
    if (!flickr)
        return;
    using RVPluginMessages::ask;
    if (ask(flickr, "propertiesTabSelected") || !(ask(flickr, "authorizationTabSelected") || ask(flickr, "completeAuthorizationTabSelected"))) {
        stopAuthorizationTimer();
        m_done->setText(RVAppStrings::text("Done"));
        m_done->setEnabled(!m_checking);
        return;
    }
    m_done->setText(RVAppStrings::text("Next"));
    if (ask(flickr, "authorizationTabSelected")) {
        m_done->setEnabled(false);
        if (!m_flickrAuthorizationTimer->isActive())
            m_flickrAuthorizationTimer->start();
        return;
    }
    // The complete-authorization page: Done waits until the poll finds the grant.
    m_done->setEnabled(!m_checking && !m_flickrAuthorizationTimer->isActive());
}

// A tick changes nothing while the plug-in is still on its first authorization page or has no
// token yet; the next one asks again. If the controller is not available, polling ends.
void RVChangeSettingsController::authorizationTimer()
{
    QObject *flickr = flickrController();
    if (!flickr) {
        stopAuthorizationTimer();
        return;
    }
    // canRequestToken() answers at once; without a token it asks the site in the background.
    if (RVPluginMessages::ask(flickr, "completeAuthorizationTabSelected") && RVPluginMessages::ask(flickr, "canRequestToken")) {
        m_done->setEnabled(true);
        stopAuthorizationTimer();
        RVPluginMessages::send(flickr, "disableWaitingProgress");
    }
}

void RVChangeSettingsController::setChecking(bool checking)
{
    m_checking = checking;
    m_done->setEnabled(!checking);
    if (m_settingsView)
        m_settingsView->setEnabled(!checking);
    // This comes last because the button was just switched on above, while the plug-in's current
    // page may require it to be off.
    if (!checking)
        updateFlickrState();
}

// Takes the three fixed keys from the current settings and the rest from the proposed ones. With
// isSecure true now and false proposed, the result says true.
RVDictionary RVChangeSettingsController::keepLiveKeys(const RVDictionary &current, const RVDictionary &proposed)
{
    RVDictionary out = proposed;
    // Switching encryption on or off would mix plain and ciphered copies; another kind or
    // identity would be another destination.
    for (const char *key : {"isSecure", "classId", "instanceId"}) {
        const QString k = QString::fromLatin1(key);
        // A key the plan never had must not appear either: an instanceId found only in the
        // proposed settings is removed.
        if (current.contains(k))
            out.insert(k, current.value(k));
        else
            out.remove(k);
    }
    return out;
}

// Going from 10 kept versions to 5 gives true, from 5 to 10 false. A plan that kept no versions
// before has none to lose, so any new number gives false.
bool RVChangeSettingsController::lowersVersions(const RVDictionary &current, const RVDictionary &proposed)
{
    const QString count = QStringLiteral("numberOfVersions");
    const QString keep = QStringLiteral("keepUpVersions");
    const bool keptBefore = PlistValue::toBool(current.value(keep));
    const bool keptAfter = PlistValue::toBool(proposed.value(keep));
    // Switching the keeping of versions off counts as lowering, whatever number is still stored
    // beside the switch.
    if (keptBefore && !keptAfter)
        return true;
    return keptBefore && PlistValue::toInt32(proposed.value(count)) < PlistValue::toInt32(current.value(count));
}

void RVChangeSettingsController::onDone()
{
    if (!m_device || !m_controller || m_checking || m_answered)
        return;
    if (QObject *flickr = flickrController(); flickr && RVPluginMessages::ask(flickr, "completeAuthorizationTabSelected")) {
        // This press only completes the authorization (the plug-in fetches the account in the
        // background and shows its properties page).
        RVPluginMessages::send(flickr, "leaveCompleteAuthorizationTab");
        updateFlickrState();
        return;
    }
    setChecking(true);
    m_controller->validateSettingsAsync(this, [this](bool valid) {
        // Unlock before looking at the result, so that refused settings can be corrected and tried
        // again. Cancel may have answered during the check; m_answered then keeps a valid result
        // from going further.
        setChecking(false);
        if (valid && !m_answered)
            validated();
    });
}

void RVChangeSettingsController::validated()
{
    RVPluginMessages::send(flickrController(), "refreshExistingUsersList");
    // The form is merged into the device and read back from it, so the answer is the device's full
    // settings and not just what the form returned.
    m_device->modifySettings(m_controller->deviceSettings());
    const RVDictionary newInfo = keepLiveKeys(m_deviceInfo, m_device->querySettings());
    if (!lowersVersions(m_deviceInfo, newInfo)) {
        finish(newInfo);
        return;
    }
    auto *box = new RVMessageBox(QMessageBox::Question, RVAppStrings::text("Keep fewer versions?"), QMessageBox::Ok | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("fewerVersionsAlert"));
    box->setInformativeText(RVAppStrings::text("Older versions beyond the new number are removed from the destination."));
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("Keep Fewer"));
    box->button(QMessageBox::Cancel)->setText(RVAppStrings::text("Cancel"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Anything but the Ok button leaves the sheet open and unanswered, and the next Done reads the
    // form afresh. The settings are captured by value because this runs after validated() has
    // returned.
    connect(box, &QMessageBox::finished, this, [this, box, newInfo] {
        if (box->clickedButton() == box->button(QMessageBox::Ok))
            finish(newInfo);
    });
    m_alert = box;
    box->open();
}

void RVChangeSettingsController::finish(const RVDictionary &newInfo)
{
    // Set before the callback and the close, so that windowShouldClose() does not report a cancel
    // after this answer.
    m_answered = true;
    if (m_target)
        m_target(true, newInfo);
    closeWindow();
}

void RVChangeSettingsController::onCancel()
{
    m_answered = true;
    if (m_target)
        m_target(false, {});
    closeWindow();
}

// Closing the window without Done or Cancel counts as a cancel, so the caller still gets its
// answer.
bool RVChangeSettingsController::windowShouldClose()
{
    if (!m_answered) {
        m_answered = true;
        if (m_target)
            m_target(false, {});
    }
    return true;
}

void RVChangeSettingsController::done(int result)
{
    // Stop polling first, so that no later tick asks the plug-in about a sheet that has ended.
    stopAuthorizationTimer();
    // The plug-in's controller owns its view: hand it back before the sheet goes.
    if (m_settingsView) {
        // Left as a child, the view would be deleted with the sheet although its controller owns
        // it.
        m_settingsView->hide();
        m_settingsView->setParent(nullptr);
    }
    RVWindowController::done(result);
}
