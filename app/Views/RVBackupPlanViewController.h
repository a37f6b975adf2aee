#pragma once
// One plan's row in the main window: its destination picture, the status line (with the
// failed-files link), progress of the file in transfer, stored, pending and free figures and
// the last update. The main window feeds it the plan's record, its live state and the
// daemon's events for the plan; the row answers with what the user does.

#include "app/Core/RVTransferProgress.h"
#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>

class QLabel;
class QProgressBar;
class QTimer;
class RVHeaderContainerView;

class RVBackupPlanViewController : public QObject {
    Q_OBJECT
public:
    explicit RVBackupPlanViewController(QObject *parent = nullptr);
    ~RVBackupPlanViewController() override;

    // The row's view (owned by whoever places it).
    QWidget *backupPlanView() const;

    void updateBackupPlanInfo(const RVDictionary &info);
    void updateBackupPlanProperties(const RVDictionary &properties);
    void fileTransferNotification(const RVDictionary &transferInfo);
    void deviceFreeSpace(quint64 bytes);
    void backupFailedNoRetryNotification();
    // Stops the refresh timer; the row takes no more events.
    void backupPlanWillBeRemoved();
    // White texts for the selected row, black otherwise.
    void changeTextFieldColors(bool selected);
    // Whether the daemon is ready (the interrupted-backup notice waits for it).
    void setRavlodInitialized(bool on) { m_ravlodInitialized = on; }

    bool deviceIsConnected() const { return m_deviceIsConnected; }
    const RVDictionary &backupPlanInfo() const { return m_info; }
    const RVDictionary &backupPlanProperties() const { return m_properties; }
    QString backupPlanId() const;
    QString backupPlanName() const;
    RVDictionary backupPlanDeviceInfo() const;

    // The clock the last-update text is measured against (tests move it).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // Checks whether the day changed (run every 5 s by the row's timer).
    void refreshLastUpdateTimer();

    // The row's labels, for its users and tests.
    QLabel *statusLabel() const { return m_backupStatus; }
    QLabel *transferringLabel() const { return m_transferring; }
    QLabel *timeSizeLabel() const { return m_timeSizeStatus; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *storedLabel() const { return m_itemsStored; }
    QLabel *pendingLabel() const { return m_itemsPending; }
    QLabel *freeLabel() const { return m_destinationDiskFree; }
    QLabel *lastUpdateLabel() const { return m_lastUpdateTime; }
    QLabel *pictureLabel() const { return m_destinationPicture; }
    QProgressBar *scanIndicator() const { return m_scanIndicator; }
    bool showsDisconnectedPicture() const { return m_showsDisconnected; }

    // The daemon was asked to verify the plan: the status line says so until the full scan that
    // verifies it has run, then verificationFinished tells what it left to back up.
    void verificationAsked();
    // The daemon did not take the request: the status line is the plan's again.
    void verificationRefused();
    bool isVerifying() const { return m_verify != Verify::None; }
    // A row made again for the same plan (the list rebuilt) goes on with the verification the
    // old row was following.
    void continueVerificationOf(const RVBackupPlanViewController &old);

    // "InterruptedBackups.plist": the plans whose verification notice was shown.
    static QString interruptedBackupsPath();

Q_SIGNALS:
    void deviceConnectionStateChanged(bool isConnected);
    void showLogRequested(const QString &planId);
    void verifyRequested(const QString &planId);
    // A verification asked for ended; `pendingFiles` files are waiting to be backed up.
    void verificationFinished(const QString &planId, quint64 pendingFiles);

private:
    void setDeviceImage(const QImage &image);
    void updateControlsForProperties(const RVDictionary &properties);
    void showFailedFilesForm();
    // The status line while a verification asked for scans: "Verifying..." for "Scanning...".
    QString verifyingText(const QString &line) const;
    // "Backup completed", with the plan's notice when it has one.
    QString completedText() const;
    void onLinkActivated(const QString &link);
    void setLastUpdateText();
    void setInconsistentAlertWasDisplayed(bool shown);
    bool inconsistentAlertWasDisplayedInFile() const;
    void showInconsistentAlert();
    QColor textColor() const;

    QPointer<RVHeaderContainerView> m_header;
    QWidget *m_view = nullptr;
    QLabel *m_destinationPicture = nullptr;
    QLabel *m_computerPicture = nullptr;
    QLabel *m_arrow = nullptr;
    QLabel *m_backupStatus = nullptr;
    QLabel *m_transferring = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_timeSizeStatus = nullptr;
    QLabel *m_itemsStored = nullptr;
    QLabel *m_itemsPending = nullptr;
    QLabel *m_destinationDiskFree = nullptr;
    QLabel *m_lastUpdateTime = nullptr;
    QProgressBar *m_scanIndicator = nullptr;
    QTimer *m_refreshTimer = nullptr;

    RVDictionary m_info;
    RVDictionary m_properties;
    quint64 m_backupState = 0;
    bool m_dontRetryItemsAvailable = false;
    RVTransferProgress m_transferProgress; // of the pass under way
    bool m_freeSpaceKnown = true;          // the destination is there to be measured
    enum class Verify { None, Asked, Scanning };
    Verify m_verify = Verify::None;
    QString m_notice; // the text of the plan's notice bits, shown with its status line
    QImage m_deviceImageNormal;
    QImage m_deviceImageDisconnected;
    QDateTime m_lastUpdate;
    qint64 m_checkedDay = 0;
    bool m_deviceIsConnected = true;
    bool m_showsDisconnected = false;
    bool m_firstUpdateBackupPlanInfo = true;
    bool m_inconsistentAlertWasDisplayed = false;
    bool m_ravlodInitialized = false;
    bool m_selected = false;
    bool m_removed = false;
    std::function<QDateTime()> m_clock;
};
