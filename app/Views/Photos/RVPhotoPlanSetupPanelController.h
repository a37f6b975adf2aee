#pragma once
// The assistant with which a user creates a photo plan: a plan whose destination is one of the
// two photo sites. A set-up assistant (RVSetupAssistantWindow) with the pages "welcome",
// "destinationSelection" (the two sites and the chosen site's settings view), "filesSelection"
// (the site's photo sources), "backupPlanName" and "congratulations". The first site's web
// authorization is followed with a 3-second poll of its settings controller; the daemon is asked
// without the window ever waiting on it.
//
// At most one assistant exists at a time (showPhotoPlanSetupCascatingRelativeTo).

#include "app/Views/Setup/RVSetupAssistantWindow.h"
#include "kit/Filters/RVBackupFilter.h"
#include "platform/values/PlistValue.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QCheckBox;
class QTimer;
class RVDeviceSettingsProtocol;
class RVDeviceUIProtocol;
class RVDevicesFactory;
class RVGenericDevice;
class RVSelectItemsForFlickrController;
class RVSelectItemsForShutterflyController;

class RVBackupPlanNamePage;
class RVCongratulationsPage;

class RVPhotoPlanSetupPanelController : public RVSetupAssistantWindow {
    Q_OBJECT
public:
    static const QString kFlickrClassId;
    static const QString kShutterflyClassId;

    // The shared assistant, made or brought to the front; `closed` runs when it closes.
    static RVPhotoPlanSetupPanelController *showPhotoPlanSetupCascatingRelativeTo(QWidget *window,
                                                                                 std::function<void()> closed = {});
    static RVPhotoPlanSetupPanelController *sharedInstance();
    // Where the destinations come from (the shared factory by default; tests give their own).
    static void setDevicesFactory(RVDevicesFactory *factory);

    explicit RVPhotoPlanSetupPanelController(QWidget *parent = nullptr);
    ~RVPhotoPlanSetupPanelController() override;

    // Back, with the first site's own first page in between.
    void onBack();
    void onHelp() override;
    // The first site's controller: the user started its web authorization.
    Q_INVOKABLE void authorizeClicked();
    // The sources chosen for the first site (each wrapped with the picture qualifier).
    void itemsToBackupWillCloseWithChanges(bool changed, const RVBackupFilterArray &newInclusions);

    QString currentPage() const { return currentPageId(); }
    QString photoPlanName() const;
    // The chosen device's settings as the daemon takes them; empty without a choice.
    RVDictionary selectedDeviceInfo();
    QString selectedDeviceClassId() const;
    // Chooses the destination of that class id (as a click in the list does).
    bool selectDevice(const QString &classId);
    QStringList offeredDeviceClassIds() const;
    RVDeviceSettingsProtocol *selectedController() const;
    // Puts `controller` in place of the plug-in's settings controller of the destination of
    // that class id (a check that never answers, in tests); false when there is no such one.
    bool setControllerForDevice(const QString &classId, RVDeviceSettingsProtocol *controller);
    bool authorizationTimerRunning() const;
    bool continueEnabled() const;
    bool backEnabled() const;
    QString continueTitle() const;
    QString congratulationText() const;
    RVSelectItemsForFlickrController *flickrSelection() const { return m_selectItemsForFlickrController; }
    RVSelectItemsForShutterflyController *shutterflySelection() const { return m_selectItemsForShutterflyController; }
    // The id of the plan the daemon accepted (empty before).
    QString addedPlanId() const { return m_addedPlanId; }
    // The last alert shown ("" when none).
    QString lastAlert() const { return m_lastAlert; }
    // The poll, as the timer runs it.
    void authorizationTimer();

Q_SIGNALS:
    // The daemon answered the plan (accepted or not); the assistant closes after it.
    void planAdded(bool accepted);

private Q_SLOTS:
    // The first site's controller changed its page (its steps run in the background).
    void updateFlickrContinue();

private:
    struct Device {
        QString classId;
        std::shared_ptr<RVGenericDevice> device;
        std::shared_ptr<QObject> uiObject;
        RVDeviceUIProtocol *ui = nullptr;
        RVDeviceSettingsProtocol *controller = nullptr; // in place of the plug-in's, when set
    };

    QWidget *makeWelcomeView();
    QWidget *makeDestinationView();
    QWidget *makeFilesView();
    void loadDevices();
    void distributedViewSelChanged();
    void willEnterFilesSelection(const QString &fromPage);
    void leaveForwardDestinationSelectionTabItem(const RVSetupAssistantPage::Proceed &proceed);
    // The plug-in's check of the settings, waited for without blocking the window; then the
    // daemon is asked.
    void validateThenConfirm(const RVSetupAssistantPage::Proceed &proceed);
    void confirmPhotoPlanDevice(const RVSetupAssistantPage::Proceed &proceed);
    void checkName(const QString &name, const RVSetupAssistantPage::Proceed &proceed);
    void leaveForwardCongratulationsTabItem();
    void windowClosing();
    void stopAuthorizationTimer();
    void showConnecting(bool on);
    // An alert sheet (texts are keys of the strings table).
    void alert(const QString &message, const QString &informative);
    bool flickrChosen() const;
    QObject *flickrController() const;
    bool flickrQuery(const char *method) const;
    void flickrCall(const char *method) const;
    const Device *selected() const;
    QString defaultPlanName() const;

    std::vector<Device> m_devices;
    int m_selectedDevice = -1;
    QListWidget *m_devicesView = nullptr;
    QWidget *m_destinationFakeView = nullptr;
    QLabel *m_deviceImage = nullptr;
    QLabel *m_deviceTitle = nullptr;
    QLabel *m_detailedDeviceDescription = nullptr;
    QLabel *m_deviceEmptyView = nullptr;
    QWidget *m_settingsHolder = nullptr;
    QPointer<QWidget> m_embeddedSettings;
    QStackedWidget *m_selectItemsToBackupTabView = nullptr;
    RVBackupPlanNamePage *m_namePage = nullptr;
    RVCongratulationsPage *m_congratulationsPage = nullptr;
    QProgressBar *m_connectingProgress = nullptr;
    QLabel *m_connectingTextField = nullptr;
    RVSelectItemsForFlickrController *m_selectItemsForFlickrController = nullptr;
    RVSelectItemsForShutterflyController *m_selectItemsForShutterflyController = nullptr;
    QTimer *m_flickrAuthorizationTimer = nullptr;
    bool m_itemsForFlickrPanelWasShown = false;
    bool m_connecting = false;
    quint64 m_deviceCheck = 0;
    QString m_addedPlanId;
    QString m_lastAlert;
    std::function<void()> m_closed;
};
