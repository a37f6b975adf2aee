#pragma once
// Covers files larger (or smaller) than a limit given as a decimal text and a unit.

#include "kit/Filters/RVBackupFilter.h"

inline constexpr char RVFileSizeFilter_SizeUnit_KB[] = "KB";
inline constexpr char RVFileSizeFilter_SizeUnit_MB[] = "MB";
inline constexpr char RVFileSizeFilter_SizeUnit_GB[] = "GB";

class RVFileSizeFilter : public RVBackupFilter {
public:
    RVFileSizeFilter() = default;
    ~RVFileSizeFilter() override;

    static QString classId() { return QStringLiteral("E94C2A78-D7D5-4072-9FD4-A7A400EE6AE8"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVFileSizeFilter"); }

    static std::shared_ptr<RVFileSizeFilter> fileSizeFilter();

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    // Stores both texts and derives fileSizeValue and sizeInBytes.
    void setFileSize(const QString &fileSize, const QString &sizeUnit);
    const QString &fileSize() const { return m_fileSize; }
    double fileSizeValue() const { return m_fileSizeValue; }
    const QString &sizeUnit() const { return m_sizeUnit; }
    double sizeInBytes() const { return m_sizeInBytes; }
    bool sizeIsLess() const { return m_sizeIsLess; }
    void setSizeIsLess(bool value) { m_sizeIsLess = value; }

    // The limit in bytes from fileSizeValue and sizeUnit ("KB", "MB", "GB", exact case);
    // -1 for any other unit.
    double calculateSizeInBytes() const;
    bool respectsFilter(const RVBackupFilterItem &filterItem) const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;

private:
    QString m_fileSize;
    double m_fileSizeValue = 0;
    QString m_sizeUnit;
    double m_sizeInBytes = 0;
    bool m_sizeIsLess = false;
};
