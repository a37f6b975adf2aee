#pragma once
// Records a file's changed metadata without copying it: the record is appended to the
// current version in the file's version list on the destination, and the list is written
// back. A list that cannot be read fails the operation and is left as it was. A list that is
// damaged or missing, or whose current version nothing vouches for, has no version to add to:
// the operation fails saying that the file needs storing (needsUpload), and is tried again as
// an upload. On a secure plan whose keys authenticate copies the list is checked when read and
// sealed again when written (a list changed on the destination is never sealed as the plan's).

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferOperation.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVFileMetadataInfo.h"

#include <QString>

#include <memory>
#include <optional>

class RVPlanKeys;

class RVMetadataChangedOperation : public RVTransferOperation {
public:
    static std::shared_ptr<RVMetadataChangedOperation> operation() { return std::make_shared<RVMetadataChangedOperation>(); }

    void setPath(const QString &path) { m_path = path; }
    const QString &path() const { return m_path; }
    void setDestPath(const QString &path) { m_destPath = path; }
    const QString &destPath() const { return m_destPath; }
    void setMaxVersions(uint32_t maxVersions) { m_maxVersions = maxVersions; }
    void setDeviceFileManager(std::shared_ptr<RVDeviceFileManagement> manager) { m_deviceFileManager = std::move(manager); }
    const std::shared_ptr<RVDeviceFileManagement> &deviceFileManager() const { return m_deviceFileManager; }
    void setFileMetadataInfo(std::shared_ptr<RVFileMetadataInfo> info) { m_fileMetadataInfo = std::move(info); }
    const std::shared_ptr<RVFileMetadataInfo> &fileMetadataInfo() const { return m_fileMetadataInfo; }
    // The keys of a secure plan's copies; none on a plain plan.
    void setKeys(std::shared_ptr<const RVPlanKeys> keys) { m_keys = std::move(keys); }

    void execute() override;
    void setNamesAfterFlush(bool later) override { m_namesAfterFlush = later; }
    bool hasUnnamedFiles() const override { return m_stagedList.has_value(); }
    bool nameUnnamedFiles() override;
    void abandonUnnamedFiles() override;
    uint32_t versionsCount() const { return m_versionsCount; }
    // After a failure: the file has no version to record its metadata with, and is to be
    // stored again.
    bool needsUpload() const { return m_needsUpload; }

private:
    // Whether the file's list on the destination, read afresh, ends with this record.
    bool recordOnDestination() const;

    QString m_path;
    QString m_destPath;
    uint32_t m_maxVersions = 0;
    std::shared_ptr<RVDeviceFileManagement> m_deviceFileManager;
    std::shared_ptr<RVFileMetadataInfo> m_fileMetadataInfo;
    std::shared_ptr<const RVPlanKeys> m_keys;
    uint32_t m_versionsCount = 0;
    bool m_needsUpload = false;
    bool m_namesAfterFlush = false;
    std::optional<RVFileMetaContent::StagedList> m_stagedList; // written, not named yet
};
