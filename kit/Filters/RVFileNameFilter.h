#pragma once
// Covers one file by its full path (letter case counts).

#include "kit/Filters/RVBackupFilter.h"

class RVFileNameFilter : public RVBackupFilter {
public:
    RVFileNameFilter() = default;
    ~RVFileNameFilter() override;

    static QString classId() { return QStringLiteral("42E44EED-7942-487C-BD24-052B6F700372"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVFileNameFilter"); }

    static std::shared_ptr<RVFileNameFilter> fileNameFilter();
    static std::shared_ptr<RVFileNameFilter> fileNameFilterWithFileName(const QString &fileName);
    void initWithFileName(const QString &fileName) { setFileName(fileName); }

    // A dictionary without "fileName" raises the internal-consistency exception.
    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QString &fileName() const { return m_fileName; }
    // Setting no path (a null string) raises the internal-consistency exception.
    void setFileName(const QString &fileName);

    // 1 when something that is not a folder exists at fileName, else 0.
    int32_t noOfFiles() const;
    // The size of that file (a symbolic link followed) when noOfFiles is 1, else 0.
    int64_t totalSize() const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;

private:
    QString m_fileName;
    bool m_caseInsensitive = false;
};
