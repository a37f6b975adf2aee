#pragma once
// The sheet that changes the destination settings of an existing plan: the set-up plug-in's
// view for existing plans, checked by the plug-in and merged into a device made from the
// plan's settings. What would damage the plan's backups is not changed here: the kind and the
// encryption of a live plan stay as they are, and fewer kept versions are asked about first.

#include "app/Views/RVWindowController.h"
#include "platform/values/PlistValue.h"

#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
#include <QMessageBox>
class QPushButton;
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

    // The settings to send: `proposed` with the keys a live plan keeps from `current`.
    static RVDictionary keepLiveKeys(const RVDictionary &current, const RVDictionary &proposed);
    // Whether `proposed` keeps fewer older versions than `current`.
    static bool lowersVersions(const RVDictionary &current, const RVDictionary &proposed);

protected:
    bool windowShouldClose() override;
    void done(int result) override;

private:
    RVChangeSettingsController(const RVDictionary &planInfo, QWidget *window, Target target);
    void finish(const RVDictionary &newInfo);

    RVDictionary m_planInfo;
    RVDictionary m_deviceInfo;
    Target m_target;
    bool m_answered = false;
    std::shared_ptr<RVGenericDevice> m_device;
    std::shared_ptr<QObject> m_uiObject;
    RVDeviceSettingsProtocol *m_controller = nullptr;
    QPointer<QWidget> m_settingsView;
    QLabel *m_name;
    QPushButton *m_done;
    QPointer<QMessageBox> m_alert;
};
