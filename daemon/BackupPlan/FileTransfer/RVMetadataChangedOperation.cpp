#include "daemon/BackupPlan/FileTransfer/RVMetadataChangedOperation.h"

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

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
        auto listGuard = list->lockList();
        // A damaged list is never rewritten from an empty one: that would drop its versions.
        list->read();
        list->addMetadata(m_fileMetadataInfo);
        list->write();
        m_versionsCount = uint32_t(list->versions().size());
        setState(RVTransferStateSucceeded);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        if (e.errorInfo())
            setErrorInfo(std::make_shared<RVErrorInfo>(*e.errorInfo()));
        setState(RVTransferStateFailed);
    }
}
