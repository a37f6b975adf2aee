#pragma once
// Total, free and used bytes of a destination volume.

#include "kit/info/RVInfoObject.h"

inline constexpr char DISKSPACEINFO_TOTAL_DISK_SPACE[] = "totalDiskSpace";
inline constexpr char DISKSPACEINFO_FREE_DISK_SPACE[] = "freeDiskSpace";
inline constexpr char DISKSPACEINFO_USED_DISK_SPACE[] = "usedDiskSpace";

// Each field is a number object of bytes (unsigned 64 bits). A new record holds three zero
// numbers; one rebuilt from a dictionary keeps missing keys absent, and the getters answer a
// zero number for an absent field. The three numbers are always coded as a sequence (total,
// free, used), also in keyed archives.
class RVDiskSpaceInfo : public RVInfoObject {
public:
    RVDiskSpaceInfo();

    QString className() const override { return QStringLiteral("RVDiskSpaceInfo"); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    // The copy holds the numbers as the getters answer them; the id is not carried.
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    QVariant totalDiskSpace() const;
    QVariant freeDiskSpace() const;
    QVariant usedDiskSpace() const;
    void setTotalDiskSpace(const QVariant &v) { m_totalDiskSpace = v; }
    void setFreeDiskSpace(const QVariant &v) { m_freeDiskSpace = v; }
    void setUsedDiskSpace(const QVariant &v) { m_usedDiskSpace = v; }

    static std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo();
    static std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfoWithDictionary(const RVDictionary &dict);

private:
    QVariant m_totalDiskSpace;
    QVariant m_freeDiskSpace;
    QVariant m_usedDiskSpace;
};
