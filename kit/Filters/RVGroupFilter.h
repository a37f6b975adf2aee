#pragma once
// Combines other filters: exclusion children (isInclusion NO) can veto an item, inclusion
// children decide it, combined with AND or OR. The group's own isInclusion and isActive
// never change its verdicts.
//
// A plan is judged through one group: OR, its exclusion filters, then its inclusion filters,
// then an exclusion folder filter on each folder no plan reads: the destination's own and the
// daemon's (planFilter()).

#include "kit/Filters/RVBackupFilter.h"

class RVGroupFilter : public RVBackupFilter {
public:
    RVGroupFilter() = default;
    ~RVGroupFilter() override;

    static QString classId() { return QStringLiteral("33B5EF79-CA01-4575-9910-84887664C237"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVGroupFilter"); }

    static std::shared_ptr<RVGroupFilter> groupFilter();
    static std::shared_ptr<RVGroupFilter> groupFilterWithChildren(const RVBackupFilterArray &children);
    // The plan's group: the exclusion filters, the inclusion filters and an exclusion folder
    // filter on each of `neverRead` (empty paths skipped).
    static std::shared_ptr<RVGroupFilter> planFilter(const RVBackupFilterArray &exclusions,
                                                     const RVBackupFilterArray &inclusions,
                                                     const QStringList &neverRead);

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    // Takes the list as the children and makes the group their parent.
    void setChildren(const RVBackupFilterArray &children);
    bool isAndFilter() const { return m_isAndFilter; }
    void setIsAndFilter(bool value) { m_isAndFilter = value; }
    RVBackupFilterArray allInclusionFilters() const;
    RVBackupFilterArray allExclusionFilters() const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;

    RVFilterVerdict fileTallyAcceptsItem(const RVBackupFilterItem &filterItem) override;
    void fileTallyReset() override;
    int32_t fileTallyNoOfFiles() const override;
    int64_t fileTallyTotalSize() const override;

private:
    // Folds one inclusion answer into the running value.
    RVFilterVerdict fold(RVFilterVerdict running, RVFilterVerdict answer) const;

    bool m_isAndFilter = false;
};
