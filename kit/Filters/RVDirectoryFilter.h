#pragma once
// Covers one folder with everything inside it, less excluded sub-folders. Used as an
// exclusion filter it inverts its answers, so items inside the folder are vetoed.
//
// Paths are compared component by component with the letter-case rule of the volume that
// holds the folder (case-sensitive on ext4, xfs, btrfs, tmpfs; not on vfat and the like).

#include "kit/Filters/RVBackupFilter.h"

class RVDirectoryFilter : public RVBackupFilter {
public:
    RVDirectoryFilter() = default;
    ~RVDirectoryFilter() override;

    static QString classId() { return QStringLiteral("DE0ED1B4-22D1-404E-9898-3A77D3B3C0B7"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVDirectoryFilter"); }

    static std::shared_ptr<RVDirectoryFilter> directoryFilter();
    static std::shared_ptr<RVDirectoryFilter> directoryFilterWithDirectory(const QString &directory);
    void initWithDirectory(const QString &directory) { setDirectory(directory); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QString &directory() const { return m_directory; }
    virtual void setDirectory(const QString &directory);

    // Exclusions are stored relative to `directory` ("/Private" for
    // <directory>/Private); the list itself is returned for editing.
    QStringList &exclusions() { return m_exclusions; }
    const QStringList &exclusions() const { return m_exclusions; }
    void setExclusions(const QStringList &exclusions) { m_exclusions = exclusions; }
    void addRelativePathExclusion(const QString &relativePath) { m_exclusions.append(relativePath); }
    void removeRelativePathExclusion(const QString &relativePath) { m_exclusions.removeAll(relativePath); }
    // `absolutePath` must begin with `directory`; its remaining characters are stored.
    void addAbsolutePathExclusion(const QString &absolutePath);
    void removeAbsolutePathExclusion(const QString &absolutePath);
    void removeExclusionAtIndex(qsizetype index);

    // 1 inside the covered folder and in no exclusion, 0 inside an exclusion, -1 outside.
    RVFilterVerdict respectsFilter(const RVBackupFilterItem &filterItem) const;

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const override;
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;

    // The covered folder: `directory` here, the home folder joined with relPath for the
    // home-folder filter.
    virtual QString coveredFolder() const { return m_directory; }

protected:
    // Takes the letter-case rule of the volume holding the covered folder.
    void updateCaseRule();

private:
    RVFilterVerdict mapForFilterKind(RVFilterVerdict respects) const;

    QString m_directory;
    QStringList m_exclusions;
    bool m_caseInsensitive = false;
};
