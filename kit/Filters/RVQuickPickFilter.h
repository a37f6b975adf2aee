#pragma once
// A quick pick: a dictionary read from a quick-pick file, turned into a tree of group,
// folder, file-name and qualifier filters that answers for it.
//
// Tree: an OR group of node groups, one per entry of the node list (RVQuickPick_Nodes). A node group is
// an inclusion when its "Operation" is "Include" (any letter case). Its "Graft Paths" give
// inclusion path filters; its "Prune Paths" give exclusion path filters, which the node group
// asks first, so a pruned path is left out of what the node covers. With a "Qualifier", the
// graft filters form an OR group that is ANDed with a qualifier filter.
// Path filters are decided by what exists when the tree is built: a folder gives a folder
// filter, another item a file-name filter, nothing both.

#include "kit/Filters/RVBackupFilter.h"

class RVGroupFilter;

// The keys of a quick-pick file, as the files carry them.
inline constexpr char RVQuickPick_Name[] = "Name";
inline constexpr char RVQuickPick_Description[] = "Description";
inline constexpr char RVQuickPick_Nodes[] = "Node Specifications";
inline constexpr char RVQuickPick_Operation[] = "Operation";
inline constexpr char RVQuickPick_IncludeOperation[] = "Include";
inline constexpr char RVQuickPick_ExcludeOperation[] = "Exclude";
inline constexpr char RVQuickPick_IncludedPaths[] = "Graft Paths";
inline constexpr char RVQuickPick_ExcludedPaths[] = "Prune Paths";
inline constexpr char RVQuickPick_Qualifier[] = "Qualifier";
inline constexpr char RVQuickPick_Pattern[] = "pattern";

class RVQuickPickFilter : public RVBackupFilter {
public:
    RVQuickPickFilter() = default;
    ~RVQuickPickFilter() override;

    static QString classId() { return QStringLiteral("893BF777-F4BD-4C19-8BD7-97EEC335EC60"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVQuickPickFilter"); }

    static std::shared_ptr<RVQuickPickFilter> quickPickFilter();

    // A dictionary without "quickPickInfo" (found ignoring case) raises.
    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const RVDictionary &quickPickInfo() const { return m_quickPickInfo; }
    // Keeps the dictionary, takes "Name" and "Description" when present and rebuilds the tree.
    // A value that is not a dictionary raises "quickPickInfo != nil"; a node that is not a
    // dictionary "quickPickProps != nil"; a node without "Operation" "Operation is nil"; a path
    // entry without "pattern" "path != nil" (all the internal-consistency exception); a
    // qualifier that does not parse raises kRVInvalidQualifierException. On any of these the
    // filter is left as it was.
    void setQuickPickInfo(const QVariant &quickPickInfo);
    void setQuickPickInfo(const RVDictionary &quickPickInfo) { setQuickPickInfo(QVariant(quickPickInfo)); }
    // The tree; null while no dictionary is set.
    const std::shared_ptr<RVGroupFilter> &groupFilterForQuickPick() const { return m_group; }

    // The path filters for one path, each with the given inclusion flag.
    static RVBackupFilterArray createPathFiltersForPath(const QString &path, bool inclusion);

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;
    void fileTallyReset() override;

private:
    RVDictionary m_quickPickInfo;
    std::shared_ptr<RVGroupFilter> m_group;
};
