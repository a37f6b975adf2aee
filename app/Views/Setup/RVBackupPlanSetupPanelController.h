#pragma once
// The plan set-up assistant: welcome, destination, what to back up, the plan's name and a
// closing page; Done hands the new plan to the daemon and waits for its answer, so that a
// refusal is shown on the assistant instead of being lost. At most one exists at a time.
//
// The opener answers the checks the assistant cannot make alone (the names of the user's
// plans, whether a destination overlaps another plan's) and is told when it closes.

#include "app/Views/OneClick/RVOneClickBackupPage.h"
#include "app/Views/Setup/RVSetupAssistantWindow.h"
#include "kit/Filters/RVBackupFilter.h"
#include "platform/values/PlistValue.h"

#include <functional>
#include <optional>

class RVBackupPlanNamePage;
class RVCongratulationsPage;
class RVDestinationSelectionPage;
class RVFilesSelectionPage;
class RVSelectItemsToBackupController;

class RVBackupPlanSetupPanelController : public RVSetupAssistantWindow {
    Q_OBJECT
public:
    // How long adding a plan may take the daemon before the assistant asks whether it did
    // (tests shorten it to take that road).
    static inline int addPlanTimeoutMs = 60000;
    struct Target {
        // Names of the plans the user has now.
        std::function<QStringList()> planNames;
        // True when a destination (device settings) overlaps the destination of a plan.
        std::function<bool(const RVDictionary &deviceInfo)> destinationOverlaps;
        // backupPlanSetupPanel:willCloseWithFirstTimeSeen:
        std::function<void(bool firstTimeSeen)> willClose;
        // Where the one-click offer looks for drives; none: this machine's.
        std::optional<RVOneClickBackupPage::Discovery> oneClick;
    };

    // Brings the open assistant forward, or makes one and shows it cascading from `window`.
    static RVBackupPlanSetupPanelController *showBackupPlanSetupCascadingRelativeTo(QWidget *window, Target target);
    // The open assistant, or none.
    static RVBackupPlanSetupPanelController *sharedAssistant();

    explicit RVBackupPlanSetupPanelController(Target target, QWidget *parent = nullptr);
    ~RVBackupPlanSetupPanelController() override;

    QString backupPlanName() const;
    RVDictionary selectedDeviceInfo() const;
    RVDestinationSelectionPage *destinationPage() const { return m_destination; }
    RVFilesSelectionPage *filesPage() const { return m_files; }
    RVBackupPlanNamePage *namePage() const { return m_name; }
    RVOneClickBackupPage *oneClickPage() const { return m_oneClick; }
    RVCongratulationsPage *congratulationsPage() const { return m_congratulations; }
    RVSelectItemsToBackupController *selectItemsToBackupController() const;

    // The plan built on Done (dictionary form), for the log and for tests.
    RVDictionary lastPlanSent() const { return m_lastPlan; }

    void onHelp() override;

    // "%1's Backup" with the login name.
    static QString defaultPlanName();

Q_SIGNALS:
    // The daemon took the plan.
    void backupPlanAdded(const QString &planId);

protected:
    void done(int result) override;

private:
    void checkName(const QString &name, const std::function<void(const QString &)> &proceed);
    void addBackupPlan(const std::function<void(const QString &)> &proceed);
    void oneClickBackupAllFiles();
    // Hands the plan to the daemon and closes once it took it; a refusal is shown.
    void sendBackupPlan(const std::shared_ptr<RVBackupPlanInfo> &info);
    void connectionToRavlodDidDie();

    Target m_target;
    RVDestinationSelectionPage *m_destination = nullptr;
    RVFilesSelectionPage *m_files = nullptr;
    RVBackupPlanNamePage *m_name = nullptr;
    RVOneClickBackupPage *m_oneClick = nullptr;
    RVCongratulationsPage *m_congratulations = nullptr;
    RVDictionary m_lastPlan;
    bool m_adding = false;
};
