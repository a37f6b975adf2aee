#pragma once
// A plan's live state as the daemon reports it to its clients.

#include "kit/info/RVTransferInfo.h"

#include <QDateTime>

inline constexpr char BACKUPPLANPROPERTIES_CREATIONDATE[] = "CreationDate";
inline constexpr char BACKUPPLANPROPERTIES_LASTUPDATETIME[] = "LastUpdateTime";
inline constexpr char BACKUPPLANPROPERTIES_SCANNEDFILES[] = "ScannedFiles";
inline constexpr char BACKUPPLANPROPERTIES_PENDINGFILESCOUNT[] = "PendingFilesCount";
inline constexpr char BACKUPPLANPROPERTIES_PENDINGFILESBYTES[] = "PendingFilesBytes";
inline constexpr char BACKUPPLANPROPERTIES_STOREDFILESCOUNT[] = "StoredFilesCount";
inline constexpr char BACKUPPLANPROPERTIES_STOREDFILESBYTES[] = "StoredFilesBytes";
inline constexpr char BACKUPPLANPROPERTIES_DEVICEFREESPACE[] = "DeviceFreeSpace";
inline constexpr char BACKUPPLANPROPERTIES_SCANSTATE[] = "ScanState";
inline constexpr char BACKUPPLANPROPERTIES_BACKUPSTATE[] = "BackupState";
inline constexpr char BACKUPPLANPROPERTIES_PAUSESTATE[] = "PauseState";
inline constexpr char BACKUPPLANPROPERTIES_TRANSFERINFO[] = "TransferInfo";
inline constexpr char BACKUPPLANPROPERTIES_CONNECTED[] = "Connected";
inline constexpr char BACKUPPLANPROPERTIES_BACKUPPLANERRORS[] = "BackupPlanErrors";
inline constexpr char BACKUPPLANPROPERTIES_REATTACHINPROGRESS[] = "ReattachInProgress";
inline constexpr char BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP[] = "IsInconsistentBackup";
// Files whose last transfer failed and that are not stored since; in the dictionary form only,
// and only when there are any.
inline constexpr char BACKUPPLANPROPERTIES_FAILEDFILESCOUNT[] = "FailedFilesCount";
// Folders with changes that wait to be looked at while the plan is paused; in the dictionary
// form only, and only when there are any.
inline constexpr char BACKUPPLANPROPERTIES_WAITINGFOLDERS[] = "WaitingFolders";

class RVBackupPlanProperties : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVBackupPlanProperties"); }

    // Rebuilding always yields a transfer record, an empty one when the key is missing.
    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    // The copy shares the transfer record.
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QDateTime &creationDate() const { return m_creationDate; }
    void setCreationDate(const QDateTime &v) { m_creationDate = v; }
    const QDateTime &lastUpdateTime() const { return m_lastUpdateTime; }
    void setLastUpdateTime(const QDateTime &v) { m_lastUpdateTime = v; }
    quint32 scannedFiles() const { return m_scannedFiles; }
    void setScannedFiles(quint32 v) { m_scannedFiles = v; }
    quint32 pendingFilesCount() const { return m_pendingFilesCount; }
    void setPendingFilesCount(quint32 v) { m_pendingFilesCount = v; }
    quint64 pendingFilesBytes() const { return m_pendingFilesBytes; }
    void setPendingFilesBytes(quint64 v) { m_pendingFilesBytes = v; }
    quint32 storedFilesCount() const { return m_storedFilesCount; }
    void setStoredFilesCount(quint32 v) { m_storedFilesCount = v; }
    quint64 storedFilesBytes() const { return m_storedFilesBytes; }
    void setStoredFilesBytes(quint64 v) { m_storedFilesBytes = v; }
    quint64 deviceFreeSpace() const { return m_deviceFreeSpace; }
    void setDeviceFreeSpace(quint64 v) { m_deviceFreeSpace = v; }
    // 0 no full scan, 1 full scan running, 2 full scan results being written.
    quint32 scanState() const { return m_scanState; }
    void setScanState(quint32 v) { m_scanState = v; }
    // 0 first complete backup not finished, 1 transfer run in progress, 2 everything backed up.
    quint32 backupState() const { return m_backupState; }
    void setBackupState(quint32 v) { m_backupState = v; }
    // 0 running, 2 paused.
    quint32 pauseState() const { return m_pauseState; }
    void setPauseState(quint32 v) { m_pauseState = v; }
    const std::shared_ptr<RVTransferInfo> &transferInfo() const { return m_transferInfo; }
    void setTransferInfo(const std::shared_ptr<RVTransferInfo> &v) { m_transferInfo = v; }
    bool connected() const { return m_connected; }
    void setConnected(bool v) { m_connected = v; }
    quint32 backupPlanErrors() const { return m_backupPlanErrors; }
    void setBackupPlanErrors(quint32 v) { m_backupPlanErrors = v; }
    bool reattachInProgress() const { return m_reattachInProgress; }
    void setReattachInProgress(bool v) { m_reattachInProgress = v; }
    bool isInconsistentBackup() const { return m_isInconsistentBackup; }
    void setIsInconsistentBackup(bool v) { m_isInconsistentBackup = v; }
    quint32 failedFilesCount() const { return m_failedFilesCount; }
    void setFailedFilesCount(quint32 v) { m_failedFilesCount = v; }
    quint32 waitingFolders() const { return m_waitingFolders; }
    void setWaitingFolders(quint32 v) { m_waitingFolders = v; }

private:
    QDateTime m_creationDate;
    QDateTime m_lastUpdateTime;
    quint32 m_scannedFiles = 0;
    quint32 m_pendingFilesCount = 0;
    quint64 m_pendingFilesBytes = 0;
    quint32 m_storedFilesCount = 0;
    quint64 m_storedFilesBytes = 0;
    quint64 m_deviceFreeSpace = 0;
    quint32 m_scanState = 0;
    quint32 m_backupState = 0;
    quint32 m_pauseState = 0;
    std::shared_ptr<RVTransferInfo> m_transferInfo;
    bool m_connected = false;
    quint32 m_backupPlanErrors = 0;
    bool m_reattachInProgress = false;
    bool m_isInconsistentBackup = false;
    quint32 m_failedFilesCount = 0;
    quint32 m_waitingFolders = 0;
};
