#pragma once
// Progress of a plan's current transfer run: nested in the plan's live state and sent on its
// own with every file-transfer event.

#include "kit/info/RVInfoObject.h"

inline constexpr char TRANSFERINFO_TRANSFERSPEEDBPS[] = "TransferSpeedBps";
inline constexpr char TRANSFERINFO_TOTALBYTES[] = "TotalBytes";
inline constexpr char TRANSFERINFO_TRANSFERREDBYTES[] = "TransferredBytes";
inline constexpr char TRANSFERINFO_FILEPATH[] = "FilePath";
inline constexpr char TRANSFERINFO_STOREDFILESCOUNT[] = "StoredFilesCount";
inline constexpr char TRANSFERINFO_STOREDFILESBYTES[] = "StoredFilesBytes";
inline constexpr char TRANSFERINFO_PENDINGFILESCOUNT[] = "PendingFilesCount";
inline constexpr char TRANSFERINFO_PENDINGFILESBYTES[] = "PendingFilesBytes";
inline constexpr char TRANSFERINFO_TRANSFERREDFILESCOUNT[] = "TransferredFilesCount";
inline constexpr char TRANSFERINFO_TRANSFERREDFILESBYTES[] = "TransferredFilesBytes";
inline constexpr char TRANSFERINFO_TRANSFERFILESCOUNT[] = "TransferFilesCount";
inline constexpr char TRANSFERINFO_TRANSFERFILESBYTES[] = "TransferFilesBytes";

// Every field except the file path is an optional number object; a getter answers a zero
// number of the field's width (pendingFilesCount and storedFilesCount 32 bits, the rest
// 64 bits) while the field is absent. The dictionary form leaves absent fields out.
class RVTransferInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVTransferInfo"); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    QVariant transferSpeedBps() const;
    QVariant totalBytes() const;
    QVariant transferredBytes() const;
    const QString &filePath() const { return m_filePath; }
    QVariant storedFilesCount() const;
    QVariant storedFilesBytes() const;
    QVariant pendingFilesCount() const;
    QVariant pendingFilesBytes() const;
    QVariant transferredFilesCount() const;
    QVariant transferredFilesBytes() const;
    QVariant transferFilesCount() const;
    QVariant transferFilesBytes() const;

    void setTransferSpeedBps(const QVariant &v) { m_transferSpeedBps = v; }
    void setTotalBytes(const QVariant &v) { m_totalBytes = v; }
    void setTransferredBytes(const QVariant &v) { m_transferredBytes = v; }
    void setFilePath(const QString &v) { m_filePath = v; }
    void setStoredFilesCount(const QVariant &v) { m_storedFilesCount = v; }
    void setStoredFilesBytes(const QVariant &v) { m_storedFilesBytes = v; }
    void setPendingFilesCount(const QVariant &v) { m_pendingFilesCount = v; }
    void setPendingFilesBytes(const QVariant &v) { m_pendingFilesBytes = v; }
    void setTransferredFilesCount(const QVariant &v) { m_transferredFilesCount = v; }
    void setTransferredFilesBytes(const QVariant &v) { m_transferredFilesBytes = v; }
    void setTransferFilesCount(const QVariant &v) { m_transferFilesCount = v; }
    void setTransferFilesBytes(const QVariant &v) { m_transferFilesBytes = v; }

    static std::shared_ptr<RVTransferInfo> transferInfo();
    static std::shared_ptr<RVTransferInfo> transferInfoWithDictionary(const RVDictionary &dict);

private:
    // Every field with its key, in the order of the archive (see RVInfoFields).
    template <class Self, class Visit>
    static void fields(Self &self, Visit &&visit);

    QVariant m_transferSpeedBps;
    QVariant m_totalBytes;
    QVariant m_transferredBytes;
    QString m_filePath;
    QVariant m_storedFilesCount;
    QVariant m_storedFilesBytes;
    QVariant m_pendingFilesCount;
    QVariant m_pendingFilesBytes;
    QVariant m_transferredFilesCount;
    QVariant m_transferredFilesBytes;
    QVariant m_transferFilesCount;
    QVariant m_transferFilesBytes;
};
