#pragma once
// Covers invisible items and everything inside dot-named folders.

#include "kit/Filters/RVBackupFilter.h"

class RVHiddenFilter : public RVBackupFilter {
public:
    RVHiddenFilter() = default;
    ~RVHiddenFilter() override;

    static QString classId() { return QStringLiteral("195B33DD-47D4-405E-B8CF-0964F378B1E6"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVHiddenFilter"); }

    static std::shared_ptr<RVHiddenFilter> hiddenFilter();

    // True for an item with the invisible bit (0x2) or with a path component of two or more
    // characters that begins with "." not followed by another ".". An item that is not
    // invisible and has no name raises the internal-consistency exception ("Invalid file name").
    bool respectsFilter(const RVBackupFilterItem &filterItem) const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
};
