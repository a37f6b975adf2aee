#pragma once
// One backup plan at run time: its definition (name, owner, destination device, filters,
// password digest, steering flags), its live properties, and its life cycle: start, stop,
// pause and resume answered through the local notifications "Paused" and "Resumed", modify,
// verify, free space of its destination.
//
// The plan's working parts (catalog, scanner, transfer thread) plug in through the protected
// component hooks: startComponents / stopComponents, requestComponentsPause /
// requestComponentsResume, which answer whether the parts are already paused or running; parts
// that stop or run again later call componentsPaused() / componentsResumed() once.

#include "daemon/RVWatchedPlan.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class RVClientProxy;
class RVGenericDevice;
class RVMasterDBManager;

inline constexpr char RVBackupPlanPausedNotification[] = "Paused";
inline constexpr char RVBackupPlanResumedNotification[] = "Resumed";

class RVBackupPlan : public RVWatchedPlan, public std::enable_shared_from_this<RVBackupPlan> {
public:
    enum PauseState : quint32 { Running = 0, Paused = 2 };

    RVBackupPlan();
    ~RVBackupPlan() override;
    RVBackupPlan(const RVBackupPlan &) = delete;
    RVBackupPlan &operator=(const RVBackupPlan &) = delete;

    static std::shared_ptr<RVBackupPlan> backupPlan() { return std::make_shared<RVBackupPlan>(); }

    // Takes the definition's values; a plain password is kept only as its digest.
    void initWithInfo(const RVBackupPlanInfo &info);

    // --- definition
    QString id() const;
    void setId(const QString &id);
    QString name() const;
    void setName(const QString &name);
    quint32 uid() const;
    void setUID(quint32 uid);
    quint32 gid() const;
    void setGID(quint32 gid);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &date);
    // The destination's settings dictionary: the live device's settings when there is a device.
    RVDictionary deviceSettings() const;
    // Keeps the settings and makes the device from them through the device factory (no device
    // when no loaded class reads them).
    void setDeviceSettings(const RVDictionary &settings);
    std::shared_ptr<RVGenericDevice> device() const;
    std::optional<RVBackupFilterList> inclusionFilters() const;
    void setInclusionFilters(const std::optional<RVBackupFilterList> &filters);
    std::optional<RVBackupFilterList> exclusionFilters() const;
    void setExclusionFilters(const std::optional<RVBackupFilterList> &filters);
    QByteArray hashedPassword() const;
    void setHashedPassword(const QByteArray &digest);
    bool needsReattach() const;
    void setNeedsReattach(bool value);
    bool needsFullScan() const;
    void setNeedsFullScan(bool value);
    bool isInconsistentBackup() const;
    void setIsInconsistentBackup(bool value);

    // The definition as a record (password digest included: mask it before it leaves the daemon).
    std::shared_ptr<RVBackupPlanInfo> info() const;
    std::shared_ptr<RVBackupPlanProperties> properties() const;

    // --- life cycle
    void setClientProxy(RVClientProxy *proxy);
    // Where the plan writes its own row when a stored value changes (none: not stored).
    void setMasterDB(RVMasterDBManager *masterDB);
    quint32 pauseState() const;
    void setPauseState(quint32 state);

    // Starts the plan; false when it cannot run (no id, no destination settings, or a part
    // failed). A new plan tells its owner's clients whether it started.
    bool start(bool newPlan);
    void stop();
    bool isRunning() const { return m_running.load(); }

    // Asks the parts to pause or resume; "Paused" / "Resumed" follow once they have.
    void pause();
    void resume();
    // The backup manager's acknowledgement of a finished pause / resume.
    void pausedNotif();
    void resumedNotif();

    // A changed definition: with changeSettings the destination's settings, else the filters
    // (and a full scan). Tells the owner's clients.
    void modify(const RVBackupPlanInfo &info, bool changeSettings);
    void verify();

    void updateDeviceFreeSpace();
    quint64 deviceFreeSpace() const;

    quint32 numberOfFailedFilesNoRetry();
    // Path -> error record in dictionary form.
    RVDictionary queryFailedTransfers();

    // File-system events: a folder that changed (maybe outside the plan), lost events, and the
    // folders the plan wants watched.
    void detectedChangesAtPath(const QString &path) override;
    void scheduleFullScan() override;
    QStringList rootDirectories() const override;
    void restoreWillBegin();
    void restoreCompleted();
    void setSnapshots(const RVArray &snapshots);

    // Sends the current properties to the owner's clients.
    void sendProperties();

protected:
    virtual bool startComponents(bool newPlan);
    virtual void stopComponents();
    // True when the parts are paused (resp. running) already.
    virtual bool requestComponentsPause();
    virtual bool requestComponentsResume();
    void componentsPaused();
    void componentsResumed();
    void storeInMasterDB();

    RVClientProxy *clientProxy() const { return m_clientProxy; }

private:
    mutable std::recursive_mutex m_mutex;
    QString m_id;
    QString m_name;
    quint32 m_uid = 0;
    quint32 m_gid = 0;
    QDateTime m_creationDate;
    RVDictionary m_deviceSettings;
    std::shared_ptr<RVGenericDevice> m_device;
    std::optional<RVBackupFilterList> m_inclusionFilters;
    std::optional<RVBackupFilterList> m_exclusionFilters;
    QByteArray m_hashedPassword;
    bool m_needsReattach = false;
    bool m_needsFullScan = false;
    bool m_isInconsistentBackup = false;
    RVArray m_snapshots;
    std::shared_ptr<RVBackupPlanProperties> m_properties;

    RVClientProxy *m_clientProxy = nullptr;
    RVMasterDBManager *m_masterDB = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<quint32> m_pauseState{Running};
    std::atomic<quint64> m_deviceFreeSpace{~quint64(0)};
    std::atomic<int> m_restoresRunning{0};
};
