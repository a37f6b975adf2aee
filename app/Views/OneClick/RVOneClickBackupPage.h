#pragma once
// The plan set-up assistant's "oneClickBackup" page: the one-click offer
// (RVOneClickBackupViewController) for a user without plans when a drive is attached or a
// network drive of the drive maker is found. The assistant puts it first in its page order
// and starts discover() once it opens; the page shows itself when the offer has a volume to
// back up to and the user has not moved on from the welcome page meanwhile.
//
// Nothing blocks: the daemon is asked for the user's plans without waiting, attached drives
// are read from the device tree, and the network drives follow when their search has ended.

#include "app/Utils/Services/RVAttachableDevice.h"
#include "app/Utils/Services/RVNetService.h"
#include "app/Views/Setup/RVSetupAssistantPage.h"
#include "kit/info/RVBackupPlanInfo.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class RVNASDrivesBrowser;
class RVOneClickBackupViewController;
class QVBoxLayout;

class RVOneClickBackupPage : public QObject, public RVSetupAssistantPage {
    Q_OBJECT
public:
    // Where the drives come from.
    struct Discovery {
        // The attached storage devices (type 1); empty: none.
        std::function<QList<std::shared_ptr<RVAttachableDevice>>()> attachedDrives;
        // The network drive search ("local.", "_http._tcp."); none: no network drives.
        QPointer<RVNASDrivesBrowser> nasBrowser;
    };
    // The machine's device tree and the shared network drive browser.
    static Discovery systemDiscovery();

    explicit RVOneClickBackupPage(Discovery discovery);
    ~RVOneClickBackupPage() override;

    QString identifier() const override { return QStringLiteral("oneClickBackup"); }
    QWidget *widget() override;
    bool showsNavigation() const override { return false; }
    void didEnter() override;
    void assistantWillClose() override;

    // Asks the daemon for the plans; without any, looks for drives.
    void discover();
    bool isDiscovering() const { return m_discovering; }
    // The offer, once drives were found (else none).
    RVOneClickBackupViewController *offer() const { return m_offer.get(); }
    // There is an offer with a volume to back up to.
    bool hasValidOffer() const;

    // The plan that accepting the offer makes: everything the offer includes and excludes, on
    // the chosen volume (the external-disk destination). Stops the offer's counting. None when
    // there is no volume to back up to, or it is no longer there.
    std::shared_ptr<RVBackupPlanInfo> makeBackupPlan(const QString &name);

Q_SIGNALS:
    // The user accepted the offer.
    void backupAllFiles();
    // The search for drives has ended (with or without an offer).
    void discoveryFinished();

private:
    void plansAnswered(bool none);
    void setDevices(const QList<std::shared_ptr<RVAttachableDevice>> &drives,
                    const QList<std::shared_ptr<RVNetService>> &nas);
    void pageChanged(const QString &identifier);
    void offerChanged();

    Discovery m_discovery;
    QPointer<QWidget> m_view;
    QVBoxLayout *m_layout = nullptr;
    std::unique_ptr<RVOneClickBackupViewController> m_offer;
    QList<std::shared_ptr<RVAttachableDevice>> m_drives;
    bool m_discovering = false;
    bool m_mayShowItself = true; // only the welcome page was shown so far
    bool m_connected = false;
};
