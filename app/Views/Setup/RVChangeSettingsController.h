#pragma once
// The sheet that changes the destination settings of an existing plan: the set-up plug-in's
// view for existing plans, checked by the plug-in and merged into a device made from the
// plan's settings. What would damage the plan's backups is not changed here: the kind and the
// encryption of a live plan stay as they are, and fewer kept versions are asked about first.
//
// The plug-in's check may look at the destination: the sheet waits for it locked (Done off),
// the window going on. For a plan on the first photo site whose authorization must be given
// again, Done reads "Next" and stays off while the site's sign-in is pending; a timer asks the
// plug-in every 3 seconds whether the grant has come (the plug-in asks the site in the
// background), the first press then completes the authorization and the next one closes.

#include "app/Views/RVWindowController.h"
#include "platform/values/PlistValue.h"

#include <QPointer>

#include <functional>
#include <memory>

#include <QMessageBox>

class QLabel;
class QPushButton;
class QTimer;
class RVDeviceSettingsProtocol;
class RVGenericDevice;

class RVChangeSettingsController : public RVWindowController {
    Q_OBJECT
public:
    // changeSettingsWillCloseWithChanges:newDeviceInfo:
    using Target = std::function<void(bool changes, const RVDictionary &newDeviceInfo)>;

    // `planInfo` is the plan's record (its "Name" and "DeviceInfo").
    static RVChangeSettingsController *changeSettingsForBackupPlan(const RVDictionary &planInfo, QWidget *window, Target target);

    void onDone();
    void onCancel();

    RVDeviceSettingsProtocol *changeController() const { return m_controller; }
    QPushButton *doneButton() const { return m_done; }
    QLabel *backupNameTextField() const { return m_name; }
    QMessageBox *alert() const { return m_alert; }
    bool hasDevice() const { return bool(m_device); }
    // A check of the plug-in is under way.
    bool isChecking() const { return m_checking; }
    bool authorizationTimerRunning() const;
    static QString flickrClassId() { return QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711"); }

    // The settings to send: `proposed` with the keys a live plan keeps from `current`.
    static RVDictionary keepLiveKeys(const RVDictionary &current, const RVDictionary &proposed);
    // Whether `proposed` keeps fewer older versions than `current`.
    static bool lowersVersions(const RVDictionary &current, const RVDictionary &proposed);

protected:
    bool windowShouldClose() override;
    void done(int result) override;

private Q_SLOTS:
    // Follows the photo site plug-in's pages: Done's title and state, the timer.
    void updateFlickrState();

private:
    RVChangeSettingsController(const RVDictionary &planInfo, QWidget *window, Target target);
    void validated();
    void finish(const RVDictionary &newInfo);
    void setChecking(bool checking);
    // The plug-in's controller when the plan is on the first photo site, else none.
    QObject *flickrController() const;
    void authorizationTimer();
    void stopAuthorizationTimer();

    RVDictionary m_planInfo;
    RVDictionary m_deviceInfo;
    Target m_target;
    bool m_answered = false;
    std::shared_ptr<RVGenericDevice> m_device;
    std::shared_ptr<QObject> m_uiObject;
    RVDeviceSettingsProtocol *m_controller = nullptr;
    QPointer<QWidget> m_settingsView;
    QLabel *m_name;
    QPushButton *m_done = nullptr;
    QPointer<QMessageBox> m_alert;
    QTimer *m_flickrAuthorizationTimer;
    bool m_checking = false;
};
