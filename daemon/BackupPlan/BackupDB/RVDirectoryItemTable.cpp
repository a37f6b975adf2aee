/*
 * Creates folder item tables, accepting just the three exact kind strings.
 */
#include "daemon/BackupPlan/BackupDB/RVDirectoryItemTable.h"

namespace {
bool knownKind(const QString &type)
{
    return type == QLatin1String(RVFSItemTableTypeBackup) || type == QLatin1String(RVFSItemTableTypeAux)
           || type == QLatin1String(RVFSItemTableTypeDeleted);
}
} // namespace

std::shared_ptr<RVDirectoryItemTable> RVDirectoryItemTable::initWithName(const QString &name, const QString &type)
{
    if (!knownKind(type))
        return nullptr;
    // Plain new is used because the inherited constructor is protected, which std::make_shared
    // could not call.
    return std::shared_ptr<RVDirectoryItemTable>(new RVDirectoryItemTable(name, type));
}
