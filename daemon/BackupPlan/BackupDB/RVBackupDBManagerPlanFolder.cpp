// The plan folder the catalog's records describe. What the catalog counts as stored is stored in
// that folder only: another folder found at its name later (swapped in by someone, or the real
// one moved away and back) is told apart by this record.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"

#include "platform/sqlite/RVSQLDatabase.h"

namespace {

const QString kPlanFolder = QStringLiteral("PlanFolder");

} // namespace

std::optional<RVFolderIdentity> RVBackupDBManager::planFolderIdentity()
{
    std::optional<RVFolderIdentity> identity;
    writeOperation([&] {
        if (!m_db->tableExists(kPlanFolder))
            return;
        RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT Path, Device, Inode, FileSystem FROM %1 LIMIT 1").arg(kPlanFolder));
        if (!cursor.next() || cursor.hasError())
            return;
        const RVSQLRow &row = cursor.row();
        RVFolderIdentity found;
        found.path = row.value(QStringLiteral("Path")).toString();
        found.device = uint64_t(row.int64Value(QStringLiteral("Device")));
        found.inode = uint64_t(row.int64Value(QStringLiteral("Inode")));
        found.fileSystem = uint64_t(row.int64Value(QStringLiteral("FileSystem")));
        identity = found;
    });
    return identity;
}

void RVBackupDBManager::setPlanFolderIdentity(const RVFolderIdentity &identity)
{
    writeOperation([&] {
        if (!m_db->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Path TEXT NOT NULL, Device INTEGER NOT NULL, "
                                          "Inode INTEGER NOT NULL, FileSystem INTEGER NOT NULL)")
                               .arg(kPlanFolder))
            || !m_db->execute(QStringLiteral("DELETE FROM %1").arg(kPlanFolder))
            || !m_db->execute(QStringLiteral("INSERT INTO %1 (Path, Device, Inode, FileSystem) VALUES (?, ?, ?, ?)").arg(kPlanFolder),
                              {identity.path, qint64(identity.device), qint64(identity.inode), qint64(identity.fileSystem)}))
            raise(QStringLiteral("Store of the plan folder failed. Reason: %1").arg(m_db->lastError()));
    });
}
