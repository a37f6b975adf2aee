#pragma once
// Small helpers shared by the filter tests.

#include "kit/Filters/RVBackupFilter.h"

#include <QString>

#include <memory>

namespace FilterTest {

// An item for a full path: the parent folder and the last component.
inline RVBackupFilterItem file(const QString &fullPath, uint64_t size = 0)
{
    const qsizetype slash = fullPath.lastIndexOf(QLatin1Char('/'));
    return RVBackupFilterItem::fileItem(slash == 0 ? QStringLiteral("/") : fullPath.left(slash),
                                        fullPath.mid(slash + 1), size);
}

inline RVBackupFilterItem folder(const QString &fullPath)
{
    const qsizetype slash = fullPath.lastIndexOf(QLatin1Char('/'));
    return RVBackupFilterItem::folderItem(slash == 0 ? QStringLiteral("/") : fullPath.left(slash),
                                          fullPath.mid(slash + 1));
}

// A filter that answers fixed verdicts and counts how often it was asked.
class FixedFilter : public RVBackupFilter {
public:
    FixedFilter(RVFilterVerdict fileVerdict, RVFilterVerdict folderVerdict, bool inclusion)
        : m_file(fileVerdict), m_folder(folderVerdict)
    {
        setIsInclusion(inclusion);
    }
    static std::shared_ptr<FixedFilter> make(RVFilterVerdict verdict, bool inclusion = true)
    {
        return std::make_shared<FixedFilter>(verdict, verdict, inclusion);
    }

    RVFilterVerdict acceptsItem(const RVBackupFilterItem &) const override
    {
        ++asked;
        return m_file;
    }
    RVFilterVerdict mayScanFolder(const RVBackupFilterItem &, bool) const override
    {
        ++asked;
        return m_folder;
    }
    QStringList rootDirectories() const override { return roots; }

    mutable int asked = 0;
    QStringList roots;

private:
    RVFilterVerdict m_file;
    RVFilterVerdict m_folder;
};

} // namespace FilterTest
