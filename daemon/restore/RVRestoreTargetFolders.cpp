/*
 * Looks up and stores opened folders in one locked hash, where an entry kept as a target answers
 * both uses and one kept as a parent answers only parent lookups.
 */
#include "daemon/restore/RVRestoreTargetFolders.h"

#include "platform/files/RVFileDescriptor.h"

QString RVRestoreTargetFolders::key(uid_t account, const QString &folder)
{
    // The number ends at the first colon, so account 1000 and "/a" give "1000:/a", which no other
    // pair can give.
    return QString::number(account) + QLatin1Char(':') + folder;
}

std::shared_ptr<const RVFileDescriptor> RVRestoreTargetFolders::find(uid_t account, const QString &folder, Use use) const
{
    const QString k = key(account, folder);
    std::lock_guard lock(m_lock);
    const auto it = m_folders.constFind(k);
    if (it == m_folders.cend() || (use == Use::Target && !it->isTarget))
        return nullptr;
    return it->folder;
}

std::shared_ptr<const RVFileDescriptor> RVRestoreTargetFolders::keep(uid_t account, const QString &folder, Use use,
                                                                     std::shared_ptr<const RVFileDescriptor> opened)
{
    const QString k = key(account, folder);
    const bool target = use == Use::Target;
    std::lock_guard lock(m_lock);
    auto it = m_folders.find(k);
    // A target entry replaces a parent one, never the reverse.
    if (it != m_folders.end() && (it->isTarget || !target))
        return it->folder;
    m_folders.insert(k, Kept{opened, target});
    return opened;
}
