#include "daemon/BackupPlan/FileTransfer/RVMetadataChangedOperation.h"

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <utility>

void RVMetadataChangedOperation::execute()
{
    if (state() != RVTransferStateNew)
        return;
    setState(RVTransferStateTransferring);
    try {
        if (!m_deviceFileManager || !m_fileMetadataInfo)
            RVException::raise_errInfo_reason(QLatin1String(kRVMetadataFileUpdateException),
                                              RVErrorInfo::errorInfoWithPath(m_destPath, QStringLiteral("Cannot create property list file")),
                                              QStringLiteral("No destination or no metadata record"));
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(m_deviceFileManager);
        list->setPath(m_destPath);
        list->setMaxVersions(m_maxVersions);
        list->setKeys(m_keys);
        auto listGuard = list->lockList();
        // A damaged list is never rewritten from an empty one: that would drop its versions.
        // It is the upload that stores the file again which sets it aside.
        try {
            list->read();
        } catch (const RVException &) {
            m_needsUpload = list->lastReadFoundDamage();
            throw;
        }
        if (!list->hasVersions() || list->lastVersionIsUnverified()) {
            m_needsUpload = true;
            RVException::raise_errInfo_reason(QLatin1String(kRVMetadataFileUpdateException),
                                              RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("The file has no stored version; it is stored again")),
                                              QStringLiteral("No version of %1 to record its metadata with").arg(m_destPath));
        }
        list->addMetadata(m_fileMetadataInfo);
        if (m_namesAfterFlush) {
            m_stagedList = list->stage(); // named once the batch's flush made it durable
        } else {
            try {
                list->write();
            } catch (const RVException &) {
                // A write whose answer was lost may have stored the list all the same: a list read
                // afresh that holds the record says so (and the record is not added twice later).
                if (!recordOnDestination())
                    throw;
                RVLOG_WARN(QStringLiteral("The version list of %1 was written although its answer was lost").arg(m_destPath));
            }
        }
        m_versionsCount = uint32_t(list->versions().size());
        setState(RVTransferStateSucceeded);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        if (e.errorInfo())
            setErrorInfo(std::make_shared<RVErrorInfo>(*e.errorInfo()));
        // Tried again as an upload as soon as uploads go on, not after a failure's delay.
        setFailedTransiently(m_needsUpload);
        setState(RVTransferStateFailed);
    }
}

bool RVMetadataChangedOperation::recordOnDestination() const
{
    auto list = RVFileMetaContent::fileMetaContent();
    list->setDeviceFileManager(m_deviceFileManager);
    list->setPath(m_destPath);
    try {
        list->read();
    } catch (const RVException &) {
        return false;
    }
    const auto last = list->lastVersion();
    if (!last || !last->metadata() || last->metadata()->isEmpty())
        return false;
    const auto &record = last->metadata()->last();
    return record && record->id() == m_fileMetadataInfo->id();
}

bool RVMetadataChangedOperation::nameUnnamedFiles()
{
    if (!m_stagedList)
        return true;
    return RVFileMetaContent::commitStagedList(m_deviceFileManager, m_destPath, *std::exchange(m_stagedList, std::nullopt));
}

void RVMetadataChangedOperation::abandonUnnamedFiles()
{
    if (!m_stagedList)
        return;
    RVFileMetaContent::abandonStagedList(m_deviceFileManager, m_destPath, *std::exchange(m_stagedList, std::nullopt));
}
