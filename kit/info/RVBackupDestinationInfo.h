#pragma once
// What a destination holds, as the daemon answers a client before a plan is set up or
// reattached: whether it could be connected, the plans found on it, its space, the
// permissions its device requires of a plan's creator, and the folders the client can see that
// hold a plan it may not read ("UnreadableBackupPlans", left out when there is none: older
// readers see nothing new).

#include "kit/info/RVInfoObject.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

inline constexpr char BACKUPDESTINATIONINFO_DEVICEISCONNECTED[] = "DeviceIsConnected";
inline constexpr char BACKUPDESTINATIONINFO_BACKUPPLANS[] = "BackupPlans";
inline constexpr char BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL[] = "DiskSpaceInfoIsAvail";
inline constexpr char BACKUPDESTINATIONINFO_FREEDISKSPACE[] = "FreeDiskSpace";
inline constexpr char BACKUPDESTINATIONINFO_TOTALDISKSPACE[] = "TotalDiskSpace";
inline constexpr char BACKUPDESTINATIONINFO_PERMISSIONS[] = "Permissions";
inline constexpr char BACKUPDESTINATIONINFO_UNREADABLEBACKUPPLANS[] = "UnreadableBackupPlans";

using RVBackupPlanRecordList = QList<std::shared_ptr<RVInfoObject>>;

class RVBackupDestinationInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVBackupDestinationInfo"); }

    // The plan records are rebuilt from their dictionaries with the installed record maker;
    // without one each is kept as a record that holds its dictionary unchanged.
    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    // The copy shares the plan list and does not carry the id.
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    bool deviceIsConnected() const { return m_deviceIsConnected; }
    void setDeviceIsConnected(bool v) { m_deviceIsConnected = v; }
    const std::optional<RVBackupPlanRecordList> &backupPlans() const { return m_backupPlans; }
    void setBackupPlans(const std::optional<RVBackupPlanRecordList> &v) { m_backupPlans = v; }
    bool diskSpaceInfoIsAvail() const { return m_diskSpaceInfoIsAvail; }
    void setDiskSpaceInfoIsAvail(bool v) { m_diskSpaceInfoIsAvail = v; }
    quint64 freeDiskSpace() const { return m_freeDiskSpace; }
    void setFreeDiskSpace(quint64 v) { m_freeDiskSpace = v; }
    quint64 totalDiskSpace() const { return m_totalDiskSpace; }
    void setTotalDiskSpace(quint64 v) { m_totalDiskSpace = v; }
    // Read 4, write 2, execute 1.
    qint32 permissions() const { return m_permissions; }
    void setPermissions(qint32 v) { m_permissions = v; }
    // The plan folders (paths below the destination's root) that hold a plan the client may not read.
    const QStringList &unreadableBackupPlans() const { return m_unreadableBackupPlans; }
    void setUnreadableBackupPlans(const QStringList &v) { m_unreadableBackupPlans = v; }

    static std::shared_ptr<RVBackupDestinationInfo> backupDestinationInfo();
    static std::shared_ptr<RVBackupDestinationInfo> backupDestinationInfoWithDictionary(const RVDictionary &dict);

    // Makes an empty record of the class that describes a plan found on a destination; the
    // class of those records installs it.
    static void setBackupPlanRecordMaker(std::function<std::shared_ptr<RVInfoObject>()> maker);

private:
    bool m_deviceIsConnected = false;
    std::optional<RVBackupPlanRecordList> m_backupPlans;
    bool m_diskSpaceInfoIsAvail = false;
    quint64 m_freeDiskSpace = 0;
    quint64 m_totalDiskSpace = 0;
    qint32 m_permissions = 0;
    QStringList m_unreadableBackupPlans;
};
