#pragma once
// Covers files by extension, file type or creator code. A file inside a package is judged
// as the package folder.

#include "kit/Filters/RVBackupFilter.h"

#include <QList>

#include <optional>

class RVFileCategoryFilter : public RVBackupFilter {
public:
    RVFileCategoryFilter() = default;
    ~RVFileCategoryFilter() override;

    static QString classId() { return QStringLiteral("3A3AFB63-1FD5-4F72-BCB6-CF06201F49D4"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVFileCategoryFilter"); }

    static std::shared_ptr<RVFileCategoryFilter> fileCategoryFilter();

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    // Extensions without the dot, in lower case; absent when not set.
    const std::optional<QStringList> &extensions() const { return m_extensions; }
    void setExtensions(const std::optional<QStringList> &value) { m_extensions = value; }
    const std::optional<QList<quint32>> &fileTypes() const { return m_fileTypes; }
    void setFileTypes(const std::optional<QList<quint32>> &value) { m_fileTypes = value; }
    // 0: no creator rule.
    quint32 creatorCode() const { return m_creatorCode; }
    void setCreatorCode(quint32 value) { m_creatorCode = value; }

    // True when the (already chosen) judged item matches the rule.
    bool respectsFilter(const RVBackupFilterItem &filterItem) const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;

private:
    std::optional<QStringList> m_extensions;
    std::optional<QList<quint32>> m_fileTypes;
    quint32 m_creatorCode = 0;
};
