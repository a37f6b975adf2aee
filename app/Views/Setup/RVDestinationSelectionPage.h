#pragma once
// The "destinationSelection" page of an assistant: every installed destination kind that the
// assistant offers, in a grid of icons, the chosen kind's settings view from its set-up
// plug-in, and Continue checks the settings, asks the daemon whether the destination can be
// reached and written (without blocking the window), and asks for an encryption password when
// the destination is secure.
//
// Which kinds are offered is the assistant's choice (`offers`); for file plans it is
// filePlanKinds(). The photo-plan assistant offers its own.

#include "app/Views/Setup/RVSetupAssistantPage.h"
#include "kit/info/RVBackupDestinationInfo.h"
#include "platform/values/PlistValue.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QWidget;
class RVDeviceSettingsProtocol;
class RVDeviceUIProtocol;
class RVGenericDevice;

class RVDestinationSelectionPage : public RVSetupAssistantPage {
public:
    using KindFilter = std::function<bool(const QString &classId)>;
    // Checks the assistant makes before the daemon is asked; an empty answer lets it go on,
    // else the answer is the alert's message and informative text.
    using Precheck = std::function<QStringList(const RVDictionary &deviceInfo)>;

    // The destination class ids a file plan may use: every kind but the photo sites and the
    // hidden kind; the FTP kind only when `showFTPDevice` is true.
    static KindFilter filePlanKinds(bool showFTPDevice);
    // The user default "showFTPDevice" of the application.
    static bool showFTPDeviceDefault();

    explicit RVDestinationSelectionPage(KindFilter offers, QStringList deviceClassIds = {});
    ~RVDestinationSelectionPage() override;

    QString identifier() const override { return QStringLiteral("destinationSelection"); }
    QWidget *widget() override;
    void leaveForward(Proceed proceed) override;
    void assistantWillClose() override;

    void setPrecheck(Precheck precheck) { m_precheck = std::move(precheck); }
    // Called once the daemon answered that the destination can be used (before the password).
    void setDestinationConfirmed(std::function<void(const RVBackupDestinationInfo &info)> hook)
    {
        m_confirmed = std::move(hook);
    }

    // The offered kinds, in display order (by rank, then name).
    int deviceCount() const { return int(m_devices.size()); }
    QString deviceClassIdAt(int index) const;
    QString deviceNameAt(int index) const;
    bool selectDevice(int index);
    int selectedIndex() const { return m_selected; }
    // The settings controller of the chosen kind, or none.
    RVDeviceSettingsProtocol *selectedController() const;
    // Offers `controller` (kept by the caller) for the kind at `index` in place of its
    // plug-in's; before that kind is chosen.
    void setControllerAt(int index, RVDeviceSettingsProtocol *controller);
    // The chosen destination's settings dictionary, computed afresh from its controller.
    RVDictionary selectedDeviceInfo() const;
    // The daemon's last answer for the chosen destination, if any.
    const std::shared_ptr<RVBackupDestinationInfo> &backupDestinationInfo() const { return m_destinationInfo; }
    // Names of the plans the daemon found on the destination.
    QStringList planNamesOnDestination() const;
    // The encryption password's digest given for a secure destination.
    QByteArray password() const { return m_password; }
    bool isConnecting() const { return m_connecting; }

    QListWidget *devicesView() const { return m_grid; }
    // How long the daemon may take to reach a destination.
    static int destinationQueryTimeout() { return 120000; }

private:
    struct Offered {
        std::shared_ptr<RVGenericDevice> device;
        std::shared_ptr<QObject> uiObject;
        RVDeviceUIProtocol *ui = nullptr;
        RVDeviceSettingsProtocol *controller = nullptr;
    };

    void build();
    void onSelectionChanged();
    void setConnecting(bool connecting);
    // After the plug-in's check: the assistant's own checks, then the daemon's answer.
    void queryDestination(const Proceed &proceed);
    void destinationAnswered(const QVariant &answer, bool ok, const Proceed &proceed);
    void detachSettingsView();

    KindFilter m_offers;
    QStringList m_classIds;
    Precheck m_precheck;
    std::function<void(const RVBackupDestinationInfo &)> m_confirmed;
    std::vector<Offered> m_devices;
    int m_selected = -1;
    bool m_connecting = false;
    quint64 m_query = 0;
    std::shared_ptr<RVBackupDestinationInfo> m_destinationInfo;
    QByteArray m_password;

    QPointer<QWidget> m_view;
    QListWidget *m_grid = nullptr;
    QStackedWidget *m_holder = nullptr;
    QWidget *m_emptyView = nullptr;
    QWidget *m_settingsHolder = nullptr;
    QPointer<QWidget> m_shownSettingsView;
    QLabel *m_deviceImage = nullptr;
    QLabel *m_deviceTitle = nullptr;
    QLabel *m_deviceDescription = nullptr;
    QLabel *m_connectingText = nullptr;
    QProgressBar *m_connectingProgress = nullptr;
};
