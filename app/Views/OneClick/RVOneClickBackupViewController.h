#pragma once
// The one-click offer of the plan set-up assistant: back up everything (one smart pick, two
// exclusions) to the attached or network volume with the most free space, showing the size to
// back up while it is counted. The assistant places view(), calls start() when the page is
// shown and stop() when it leaves it, and hears which button was pressed.
//
// Only a writable volume that tells its free space (more than none) can be the destination:
// without one, hasValidMountedVolumes() is false and the accept button stays disabled, so a
// plan is never made with an empty destination.

#include "app/Utils/Services/RVAttachableDevice.h"
#include "app/Utils/Services/RVNetService.h"
#include "kit/Filters/RVBackupFilter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
class RVOneClickExclusionsController;

class RVOneClickBackupViewController : public QObject {
    Q_OBJECT
public:
    // What counts the size of the selection while the page is shown: it sets the inclusions'
    // file-tally totals as it goes.
    class Tally {
    public:
        virtual ~Tally() = default;
        // Folders never counted (the destination's), set before the inclusions.
        virtual void setSkippedFolders(const QStringList &folders) { (void)folders; }
        virtual void setInclusions(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions) = 0;
        virtual bool isScanning() const = 0;
        virtual void stopAllTallyJobs() = 0;
    };
    using TallyMaker = std::function<std::unique_ptr<Tally>()>;
    // The file tally of the plan assistant unless another is installed here; an empty maker
    // puts that one back.
    static void setTallyMaker(TallyMaker maker);

    RVOneClickBackupViewController(const QList<std::shared_ptr<RVAttachableDevice>> &connectedDevices,
                                   const QList<std::shared_ptr<RVNetService>> &NASDevices, QObject *parent = nullptr);
    ~RVOneClickBackupViewController() override;

    QWidget *view() const { return m_view; }
    bool hasValidMountedVolumes() const;
    void start();
    void stop();

    RVBackupFilterArray inclusions() const { return m_inclusions; }
    // Another selection than the default one (before start()).
    void setInclusions(const RVBackupFilterArray &filters) { m_inclusions = filters; }
    void setExclusions(const RVBackupFilterArray &filters) { m_exclusions = filters; }
    RVBackupFilterArray exclusions() const { return m_exclusions; }
    QString destinationMountPath() const { return m_destinationMountPath; }
    quint64 destinationFreeSpace() const { return m_destinationFreeSpace; }
    bool destinationIsNetworkDrive() const { return m_destinationIsNetwork; }

    // The candidates: the volumes of each attached drive in order, then those of each network
    // drive.
    RVArray destinationMountedVolumes() const;
    // The first candidate with the strictly largest free space; empty (0) when none qualifies.
    static RVDictionary maxFreeSpaceFromMountedVolumes(const RVArray &volumes, quint64 *freeSpace);

    // The default selection, from the resources "SmartPicks" and "Exclusions" (property lists
    // with a "filters" array) of `resourceFolder` (empty: the application's).
    static RVBackupFilterPtr filterByInstanceId(const QString &instanceId, const QString &resourceName,
                                                const QString &resourceFolder = QString());
    static RVBackupFilterArray defaultInclusions(const QString &resourceFolder = QString());
    static RVBackupFilterArray defaultExclusions(const QString &resourceFolder = QString());

    QPushButton *backupAllFilesButton() const { return m_backupAll; }
    QPushButton *customizeBackupButton() const { return m_customize; }
    QLabel *sourceSizeText() const { return m_sourceSizeText; }
    QLabel *destinationFreeSpaceText() const { return m_destinationFreeSpaceText; }
    QLabel *infoTextField() const { return m_info; }
    QLabel *scanningText() const { return m_scanningText; }
    bool isScanAnimationRunning() const { return m_isScanAnimationRunning; }

    // The link of the explanation: opens the exclusions sheet on the page's window.
    RVOneClickExclusionsController *textFieldClickedOnLink();
    // One refresh of the size text (the 2-second timer's tick).
    void statisticsUpdateTimer();

Q_SIGNALS:
    void oneClickBackupAllFiles();
    void oneClickCustomizeBackup();

private:
    quint64 sourceSize() const;
    void updateSourceSizeText();

    QList<std::shared_ptr<RVAttachableDevice>> m_connectedDevices;
    QList<std::shared_ptr<RVNetService>> m_NASDevices;
    RVBackupFilterArray m_inclusions;
    RVBackupFilterArray m_exclusions;
    QString m_destinationMountPath;
    quint64 m_destinationFreeSpace = 0;
    bool m_destinationIsNetwork = false;
    std::unique_ptr<Tally> m_fileTally;
    QTimer *m_statisticsUpdateTimer = nullptr;
    bool m_isScanAnimationRunning = false;

    QPointer<QWidget> m_view;
    QLabel *m_sourceImage;
    QLabel *m_destinationImage;
    QLabel *m_sourceSizeText;
    QLabel *m_destinationFreeSpaceText;
    QLabel *m_info;
    QLabel *m_scanningText;
    QProgressBar *m_scanningProgress;
    QPushButton *m_backupAll;
    QPushButton *m_customize;
};
